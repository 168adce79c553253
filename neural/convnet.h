#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "neural/activations.h"
#include "neural/block_slices.h"
#include "neural/conv.h"
#include "neural/dsp.h"
#include "neural/model_config.h"
#include "neural/model_cost.h"

namespace neural
{
namespace convnet
{

/// Inference-time batch normalisation folded into one scale and offset per channel:
/// y = x * weight / sqrt(epsilon + variance) + (bias - scale * mean).
/// Trap: the weights list stores mean, variance, weight and bias per channel, then a single epsilon.
class BatchNorm
{
public:
    BatchNorm() = default;
    BatchNorm(int dim, std::vector<float>::iterator& weights);

    /// Replaces columns i_start..i_end-1 of x in place. Real-time safe.
    void process_(Eigen::MatrixXf& x, long i_start, long i_end) const;

    /// Values one normalisation of `dim` channels reads.
    static std::int64_t num_weights(int dim) { return 4 * std::int64_t{dim} + 1; }

private:
    Eigen::VectorXf _scale;
    Eigen::VectorXf _loc;
};

/// One ConvNet block: a dilated causal convolution of kernel size 2, an optional batch normalisation and an
/// activation, keeping its own input history inside the convolution.
/// Trap: with batch normalisation the convolution has no bias, which changes how many weights it reads.
class ConvNetBlock
{
public:
    /// Sizes the block and reads its weights; the caller has checked that the list holds them.
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation, int groups,
                      std::vector<float>::iterator& weights);
    /// Values one block reads (the convolution's taps and bias, or taps and normalisation).
    static std::int64_t num_weights(int in_channels, int out_channels, bool batchnorm, int groups);
    /// Clears the history and sizes the output for blocks of up to `max_buffer_size` frames. Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    long get_out_channels() const;
    /// Runs the first `num_frames` input columns; the result is GetOutput(num_frames).
    void Process(const Eigen::MatrixXf& input, int num_frames);
    Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> GetOutput(int num_frames)
    {
        return _output.leftCols(num_frames);
    }
    /// The same chain over columns i_start..i_end-1 of whole matrices, through temporary copies. Allocates.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end);

private:
    Conv1D _conv;
    BatchNorm _batch_norm;
    bool _do_batchnorm = false;
    std::shared_ptr<activations::Activation> _activation;
    Eigen::MatrixXf _output;
};

/// The linear map from the last block's channels to the model's outputs.
class _Head
{
public:
    _Head() = default;
    /// Reads the weight matrix row by row, then the bias.
    _Head(int channels, int out_channels, std::vector<float>::iterator& weights);
    /// `output` becomes weight x columns i_start..i_end-1 of `input`, plus the bias. Allocates when the
    /// column count changes.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const;

private:
    Eigen::MatrixXf _weight;
    Eigen::VectorXf _bias;
};

/// A stack of dilated causal convolution blocks (kernel size 2) followed by a linear head.
/// Trap: `process` allocates on every call (block inputs, head output) and is not meant for a strict
/// real-time path; a block longer than the size last given to SetMaxBufferSize resizes the blocks first,
/// which clears their histories (up to limits::kReferenceBlock frames; longer blocks run in slices).
class ConvNet : public Buffer
{
public:
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
            bool batchnorm, const activations::ActivationConfig& activation, std::vector<float>& weights,
            double expected_sample_rate, int groups);

    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    /// Sizes the blocks, the input history and the last block's values for blocks of up to
    /// `max_buffer_size` frames, at most limits::kReferenceBlock. Allocates.
    void SetMaxBufferSize(int max_buffer_size) override;
    std::int64_t GetMemoryBytes() const override { return _cost.memory_bytes; }
    /// Every block's product as it runs (dense, whatever the groups), its activation and element-wise passes,
    /// the head, and a layer's charge for every block and the head.
    std::int64_t GetOperationsPerSample() const override { return _cost.operations; }
    /// What a ConvNet of this shape costs (neural/model_cost.h); the groups must divide the channel counts.
    static Cost cost(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                     bool batchnorm, const activations::ActivationConfig& activation, int groups);

protected:
    void _update_buffers_(double** input, int num_frames) override;
    void _rewind_buffers_() override;

private:
    /// One block of at most the frames the block outputs hold.
    void _process_block(double** input, double** output, int num_frames);
    /// The last block's values, one column per history sample, sized with the history.
    void _size_block_values();

    std::vector<ConvNetBlock> _blocks;
    std::vector<Eigen::MatrixXf> _block_vals;
    Eigen::MatrixXf _head_output;
    _Head _head;
    int _prewarm_samples = 0;
    Cost _cost;
    BlockSlicer _slicer;
};

struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

ConvNetConfig parse_config_json(const nlohmann::json& config);
/// The parser registered for "ConvNet"; the sample rate is not used.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace convnet
} // namespace neural
