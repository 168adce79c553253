#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "neural/block_slices.h"
#include "neural/dsp.h"
#include "neural/model_config.h"
#include "neural/model_cost.h"

namespace neural
{

struct LinearFFTState;

enum class LinearImplementation : std::int32_t
{
    Auto = 0,
    Direct = 1,
    FFT = 2,
};

/// FIR model: every processed channel (min(in, out)) is its input convolved with one kernel, plus a bias.
/// Tap k multiplies the input k frames back. Runs as a direct dot product or as a zero-latency uniformly
/// partitioned FFT convolution; both give the same output up to float rounding.
/// Trap: the implementation is chosen again, and the FFT state rebuilt from zero, by every SetMaxBufferSize
/// (so by every Reset): tail contributions of samples received before it are dropped, while the direct
/// head still reads the history.
class Linear : public Buffer
{
public:
    Linear(int in_channels, int out_channels, int receptive_field, bool bias,
           const std::vector<float>& weights, double expected_sample_rate,
           LinearImplementation implementation);
    ~Linear() override;

    /// Real-time safe: allocates only when the base grows its history for a longer block than ever before,
    /// up to limits::kReferenceBlock frames; a longer block runs in slices of that many.
    void process(double** input, double** output, int num_frames) override;
    /// Sizes the input history for blocks of up to `max_buffer_size` frames, at most
    /// limits::kReferenceBlock (keeping its recent samples), chooses the implementation again and rebuilds
    /// the FFT state. Allocates.
    void SetMaxBufferSize(int max_buffer_size) override;

    LinearImplementation GetImplementation() const { return _implementation; }
    /// Every processed channel's taps as the direct form runs them, or the partitioned form's head taps,
    /// spectrum products and transforms, and one layer's charge.
    std::int64_t GetOperationsPerSample() const override { return _cost.operations; }
    std::int64_t GetMemoryBytes() const override { return _cost.memory_bytes; }
    /// What a model of this shape costs (neural/model_cost.h); nothing is built.
    static Cost cost(int in_channels, int out_channels, int receptive_field,
                     LinearImplementation implementation);
    /// `Direct` or `FFT`, never `Auto`.
    LinearImplementation GetActiveImplementation() const { return _active_implementation; }
    /// Present exactly while the active implementation is `FFT`.
    const LinearFFTState* GetFFTState() const { return _fft_state.get(); }

protected:
    void _process_direct(double** input, double** output, int num_frames);
    void _process_fft(double** input, double** output, int num_frames);
    void _configure_implementation();
    void _configure_fft_state();
    void _run_fft_block(int channel);

private:
    Eigen::VectorXf _kernel_reversed;
    Eigen::VectorXf _head_kernel;
    float _bias = 0.0f;
    std::vector<float> _kernel;
    LinearImplementation _implementation;
    LinearImplementation _active_implementation = LinearImplementation::Direct;
    std::unique_ptr<LinearFFTState> _fft_state;
    Cost _cost;
    BlockSlicer _slicer;
};

namespace linear
{

struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

/// Lower-cases the name; accepts auto, direct/legacy/old and fft/partitioned_fft/partitioned-fft.
LinearImplementation parse_implementation(const std::string& name);
std::string implementation_to_string(LinearImplementation implementation);

LinearConfig parse_config_json(const nlohmann::json& config);
/// The parser registered for "Linear"; the sample rate is not used.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace linear

} // namespace neural
