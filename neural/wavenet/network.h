#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "neural/activations.h"
#include "neural/block_slices.h"
#include "neural/conv.h"
#include "neural/dsp.h"
#include "neural/model_cost.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/layer.h"

namespace neural
{
namespace wavenet
{
namespace detail
{

/// A stack of residual layers between an input rechannel and a head rechannel; the head rechannel turns
/// the running sum of the layers' head outputs into the array's head output.
/// Trap: the head sum starts from whatever the caller put in `_head_inputs` (zero for the first array, the
/// previous array's head output for the others), so the chained `Process` form must be used after array 0.
class LayerArray
{
public:
    explicit LayerArray(const LayerArrayParams& params);
    LayerArray(LayerArray&&) = default;
    LayerArray& operator=(LayerArray&&) = delete;
    LayerArray(const LayerArray&) = delete;
    ~LayerArray() = default;

    /// Sizes every buffer for blocks of up to `max_buffer_size` frames; clears the convolution histories.
    void SetMaxBufferSize(int max_buffer_size);
    void set_weights_(std::vector<float>::iterator& weights);
    /// Number of weights `set_weights_` of an array built from `params` reads; refuses what its layers'
    /// constructors refuse, in the same order, and builds nothing.
    static std::int64_t num_weights(const LayerArrayParams& params);
    /// What an array built from `params` holds and costs a frame (neural/model_cost.h); `params` must have
    /// passed num_weights.
    static Cost cost(const LayerArrayParams& params);

    /// First array: the head sum starts at zero. Real-time safe.
    void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);
    /// Later arrays: the head sum starts from `head_inputs` (the previous array's head output).
    void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition,
                 const Eigen::MatrixXf& head_inputs, int num_frames);
    void ProcessInner(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);

    Eigen::MatrixXf& GetHeadOutputs() { return _head_rechannel.GetOutput(); }
    const Eigen::MatrixXf& GetHeadOutputs() const { return _head_rechannel.GetOutput(); }
    const Eigen::MatrixXf& GetLayerOutputs() const { return _layer_outputs; }

    long _get_channels() const { return _layers.empty() ? 0 : _layers.front().get_channels(); }
    int get_receptive_field() const;

private:
    /// The layers and the head rechannel; the head sum starts at zero or from `_head_inputs`.
    void _process_layers(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames,
                         bool head_sum_from_zero);

    Conv1x1 _rechannel;
    std::vector<Layer> _layers;
    Eigen::MatrixXf _layer_outputs;
    Eigen::MatrixXf _head_inputs;
    Conv1D _head_rechannel;
    int _head_input_channels;
};

/// The post-stack head: each step activates its input in place, then convolves it.
/// Trap: the activation runs over the input matrix itself, so the caller's matrix is overwritten.
class Head
{
public:
    explicit Head(const HeadParams& params);

    void SetMaxBufferSize(int max_buffer_size);
    void set_weights_(std::vector<float>::iterator& weights);
    /// Number of weights `set_weights_` of a head built from `params` reads; refuses what the constructor
    /// refuses, in the same order, and builds nothing.
    static std::int64_t num_weights(const HeadParams& params);
    /// What a head built from `params` holds and costs a frame (neural/model_cost.h).
    static Cost cost(const HeadParams& params);
    int receptive_field() const;

    /// Runs the chain on the first `num_frames` columns of `input` (exactly `_in_channels` rows).
    void process(Eigen::MatrixXf& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _convs.back().GetOutput(); }
    int get_in_channels() const { return _in_channels; }

private:
    std::vector<Conv1D> _convs;
    std::vector<std::shared_ptr<activations::Activation>> _activations;
    int _in_channels;
    [[maybe_unused]] int _out_channels;
};

} // namespace detail

/// The general WaveNet: optional condition model, layer arrays in sequence, output scale and optional
/// post-stack head, over single-precision blocks converted from and to the double interface.
/// Trap: the scale is the last weight of the weight list, not the configuration's `head_scale`; with a
/// post-stack head it scales the head's input, not its output.
class WaveNet : public DSP
{
public:
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
            bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
            std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);
    ~WaveNet() override = default;

    /// Real-time safe for blocks within the prepared size; a longer block resizes (allocates, clears
    /// history) up to limits::kReferenceBlock frames, and a block longer than that runs in slices of it.
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetPrewarmOnReset(bool prewarm_on_reset) override;
    /// The network's and the condition model's.
    std::int64_t GetMemoryBytes() const override;
    /// Every product as it runs (dense, whatever the groups; per-channel at their own rate), every activated
    /// value by its function, the element-wise passes and FiLMs of the layers, a layer's charge for every
    /// layer, layer array and post-stack head convolution, and the condition model's operations.
    std::int64_t GetOperationsPerSample() const override;
    /// Sizes and writes every block buffer for blocks of up to `max_buffer_size` frames, at most
    /// limits::kReferenceBlock, so that the first block maps no new memory.
    void SetMaxBufferSize(int max_buffer_size) override;

    void set_weights_(std::vector<float>& weights);

protected:
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(double** input, int num_frames);
    virtual int _get_condition_dim() const { return in_channels; }

private:
    /// One block of at most the frames the block buffers hold.
    void _process_block(double** input, double** output, int num_frames);
    void _check_dimensions(const std::vector<LayerArrayParams>& params) const;
    /// Refuses a weight list whose length differs from `_num_weights`, before anything reads it.
    void _check_weight_count(std::size_t provided) const;

    Eigen::MatrixXf _condition_input;
    Eigen::MatrixXf _condition_output;
    std::unique_ptr<DSP> _condition_dsp;
    std::vector<std::vector<double>> _condition_input_buffers;
    std::vector<std::vector<double>> _condition_output_buffers;
    std::vector<double*> _condition_input_pointers;
    std::vector<double*> _condition_output_pointers;
    std::vector<detail::LayerArray> _layer_arrays;
    float _head_scale;
    std::unique_ptr<detail::Head> _head;
    Eigen::MatrixXf _head_input;
    int _prewarm_samples = 0;
    /// The weights the network reads, the head scale included; counted before anything is built.
    std::int64_t _num_weights = 0;
    /// The network's own cost, without the condition model's.
    Cost _own_cost;
    BlockSlicer _slicer;
};

} // namespace wavenet
} // namespace neural
