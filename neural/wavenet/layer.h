#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "neural/activations.h"
#include "neural/conv.h"
#include "neural/wavenet/config.h"

namespace neural
{

/// Feature-wise modulation: out = x * scale (+ shift), with scale and shift computed per frame from the
/// conditioning signal by a 1x1 convolution (scale rows first, then shift rows).
/// Trap: only the first `dim` rows of the signal take part; `Process_` writes back over exactly those.
class FiLM
{
public:
    FiLM(int condition_size, int dim, bool shift, int groups);

    /// Sizes and zeroes the conditioning convolution and the output for blocks of up to `max_buffer_size`.
    /// Allocates. Without `with_output` no output is kept: only Process_ and Modulate, which write into the
    /// caller's signal, may run.
    void SetMaxBufferSize(int max_buffer_size, bool with_output = true);
    void set_weights_(std::vector<float>::iterator& weights);
    /// Weights a FiLM of this shape reads; refuses the group count as the constructor does.
    static std::int64_t num_weights(int condition_size, int dim, bool shift, int groups);
    /// What a FiLM of this shape holds and costs a frame (neural/model_cost.h).
    static Cost cost(int condition_size, int dim, bool shift, int groups, bool with_output);

    /// Leaves the modulated first `num_frames` columns of `input` in the output. Real-time safe.
    void Process(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                 const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition, int num_frames);
    /// Modulates `input` in place. Real-time safe.
    void Process_(Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> input,
                  const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                  int num_frames);
    /// Modulates the first `dim` rows of `num_frames` frames at `input`, `input_stride` floats apart, into
    /// `output`, `output_stride` floats apart (it may be `input`: in place). Real-time safe.
    void Modulate(const float* input, long input_stride,
                  const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition, int num_frames,
                  float* output, long output_stride);

    Eigen::MatrixXf& GetOutput() { return _output; }
    const Eigen::MatrixXf& GetOutput() const { return _output; }

private:
    /// With a one-channel condition: scale and shift computed per value as the product would, from these.
    void _modulate_by_one_channel(const float* input, long input_stride, const float* condition,
                                  long condition_stride, int num_frames, float* output,
                                  long output_stride) const;

    Conv1x1 _cond_to_scale_shift;
    Eigen::MatrixXf _output;
    bool _do_shift;
    int _dim;
    /// A one-channel condition's mix, each row's gain then each row's bias (empty for a wider condition).
    std::vector<float> _one_channel_mix;
};

namespace gating_activations
{

/// out = act(top) * gate(bottom), column by column, for an input whose rows are a top and a bottom half.
/// Trap: each column is read completely before it is written, so `output` may be the input's top half;
/// activations see one column at a time, so a per-row activation (PReLU) keys its slopes to channels.
class GatingActivation
{
public:
    GatingActivation(std::shared_ptr<activations::Activation> input_activation,
                     std::shared_ptr<activations::Activation> gating_activation, int num_channels);

    /// The same over `num_frames` columns of 2 `num_channels` rows at `input`, `input_stride` floats apart,
    /// into `num_channels` rows at `output`, `output_stride` apart (it may be the input's top half): each
    /// half activated in runs of whole columns, as the block activations do it, with the same results as
    /// `apply`. Real-time safe.
    void apply_block(const float* input, long input_stride, float* output, long output_stride,
                     int num_frames);
    /// Floats of the block form's buffer: both halves of up to block_columns() columns.
    static std::int64_t block_floats(int num_channels);

    /// Real-time safe: the column buffers are sized by the constructor.
    template <typename InputT, typename OutputT>
    void apply(const Eigen::MatrixBase<InputT>& input, OutputT&& output)
    {
        if(input.cols() < 1)
            return;
        if(input_buffer.rows() != num_channels || input_buffer.cols() != 1)
            input_buffer.resize(num_channels, 1);
        if(gating_buffer.rows() != num_channels || gating_buffer.cols() != 1)
            gating_buffer.resize(num_channels, 1);
        for(Eigen::Index t = 0; t < input.cols(); ++t)
        {
            input_buffer = input.col(t).head(num_channels);
            input_activation->apply(input_buffer);
            gating_buffer = input.col(t).segment(num_channels, num_channels);
            gating_activation->apply(gating_buffer);
            output.col(t) = input_buffer.cwiseProduct(gating_buffer);
        }
    }

private:
    std::shared_ptr<activations::Activation> input_activation;
    std::shared_ptr<activations::Activation> gating_activation;
    int num_channels;
    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf gating_buffer;
    /// Both halves of a run of columns, each half's columns one after another.
    std::vector<float> block_buffer;
    /// An activation whose result depends on the row (PReLU's slopes): the block form goes column by column.
    bool by_column;
};

/// out = alpha * act(top) + (1 - alpha) * top with alpha = blend(bottom), column by column.
/// Trap: as with the gated form, `output` may alias the input's top half.
class BlendingActivation
{
public:
    BlendingActivation(std::shared_ptr<activations::Activation> input_activation,
                       std::shared_ptr<activations::Activation> blending_activation, int num_channels);

    /// The block form, as GatingActivation's. Real-time safe.
    void apply_block(const float* input, long input_stride, float* output, long output_stride,
                     int num_frames);

    /// Real-time safe: the column buffers are sized by the constructor.
    template <typename InputT, typename OutputT>
    void apply(const Eigen::MatrixBase<InputT>& input, OutputT&& output)
    {
        if(input.cols() < 1)
            return;
        for(Eigen::MatrixXf* buffer : {&input_buffer, &activated_buffer, &alpha_buffer})
            if(buffer->rows() != num_channels || buffer->cols() != 1)
                buffer->resize(num_channels, 1);
        for(Eigen::Index t = 0; t < input.cols(); ++t)
        {
            input_buffer = input.col(t).head(num_channels);
            activated_buffer = input_buffer;
            input_activation->apply(activated_buffer);
            alpha_buffer = input.col(t).segment(num_channels, num_channels);
            blending_activation->apply(alpha_buffer);
            output.col(t) = alpha_buffer.cwiseProduct(activated_buffer) +
                            (1.0f - alpha_buffer.array()).matrix().cwiseProduct(input_buffer);
        }
    }

private:
    std::shared_ptr<activations::Activation> input_activation;
    std::shared_ptr<activations::Activation> blending_activation;
    int num_channels;
    Eigen::MatrixXf input_buffer;
    Eigen::MatrixXf activated_buffer;
    Eigen::MatrixXf alpha_buffer;
    /// The activated top half and alpha of a run of columns, as GatingActivation's.
    std::vector<float> block_buffer;
    bool by_column;
};

} // namespace gating_activations

namespace wavenet
{
namespace detail
{

/// One residual layer: dilated convolution of the input plus a 1x1 mix of the condition, activated
/// (plainly, gated or blended), giving a residual output (input + 1x1 of the activation) and a head output
/// (the activation, or a 1x1 of it). Up to eight FiLMs modulate fixed points of that path.
/// Trap: the head output is not kept: each block adds it straight to the caller's head sum.
class Layer
{
public:
    explicit Layer(const LayerParams& params);
    Layer(Layer&&) = default;
    Layer& operator=(Layer&&) = delete;
    Layer(const Layer&) = delete;
    ~Layer() = default;

    /// Sizes and zeroes every buffer for blocks of up to `max_buffer_size` frames, the history included.
    /// Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    void set_weights_(std::vector<float>::iterator& weights);
    /// Number of weights `set_weights_` of a layer built from `params` reads. Refuses what the constructor
    /// refuses, in the same order, except a gated or blended layer without channels; builds nothing.
    static std::int64_t num_weights(const LayerParams& params);
    /// What a layer built from `params` holds and costs a frame (neural/model_cost.h); `params` must have
    /// passed num_weights.
    static Cost cost(const LayerParams& params);

    /// Where the caller should put this layer's next input block of `num_frames` frames (channels floats per
    /// frame, one frame after another): straight into the convolution's history when the convolution reads
    /// the input itself, so that Process need not copy it there. Rewinds that history when needed; calling
    /// it again before Process returns the same place. Real-time safe.
    float* InputTarget(int num_frames);
    /// Processes `num_frames` frames of the input (channels floats each, frame t at input + t x
    /// input_stride; it may be InputTarget's block) and of the condition, and writes the signal for the
    /// next layer (input + 1x1 of the activation) to `next`, frame t at next + t x next_stride. `next` must
    /// not overlap the input. The head output goes into `head_sum` (its rows per frame, frames packed):
    /// added to it, or written over it when `head_sum_started` is false. Real-time safe.
    void Process(const float* input, long input_stride, const Eigen::MatrixXf& condition, int num_frames,
                 float* next, long next_stride, float* head_sum, bool head_sum_started);

    long get_channels() const { return _conv.get_in_channels(); }
    long get_kernel_size() const { return _conv.get_kernel_size(); }
    int get_dilation() const { return _conv.get_dilation(); }

private:
    /// The eight FiLM members in their fixed order, which is also their weight order.
    std::array<std::unique_ptr<FiLM>*, 8> _films();
    /// z = conv(input) + mixin(condition), the post-convolution and post-mixin FiLMs between.
    void _sum_conv_and_mixin(const Eigen::MatrixXf& mixin_input, const Eigen::MatrixXf& condition,
                             int num_frames, float* head_sum, bool sum_with_activation);
    /// Adds the head output to the head sum (or writes it there when `head_sum_started` is false).
    void _head_output(const Eigen::MatrixXf& condition, int num_frames, float* head_sum,
                      bool head_sum_started);
    /// next = input + layer 1x1 of the activation (or the input alone without a layer 1x1).
    void _residual(const float* input, long input_stride, const Eigen::MatrixXf& condition, int num_frames,
                   float* next, long next_stride);

    Conv1D _conv;
    Conv1x1 _input_mixin;
    std::unique_ptr<Conv1x1> _layer1x1;
    std::unique_ptr<Conv1x1> _head1x1;
    Eigen::MatrixXf _z;
    /// The input block when a FiLM stands before the convolution (which then keeps the FiLM's output).
    Eigen::MatrixXf _input_block;
    std::shared_ptr<activations::Activation> _activation;
    GatingMode _gating_mode;
    int _bottleneck;
    bool _use_z_as_head_output;
    std::unique_ptr<gating_activations::GatingActivation> _gating_activation;
    std::unique_ptr<gating_activations::BlendingActivation> _blending_activation;
    std::unique_ptr<FiLM> _conv_pre_film;
    std::unique_ptr<FiLM> _conv_post_film;
    std::unique_ptr<FiLM> _input_mixin_pre_film;
    std::unique_ptr<FiLM> _input_mixin_post_film;
    std::unique_ptr<FiLM> _activation_pre_film;
    std::unique_ptr<FiLM> _activation_post_film;
    std::unique_ptr<FiLM> _layer1x1_post_film;
    std::unique_ptr<FiLM> _head1x1_post_film;
    /// Without FiLMs between them, the convolution and the input mixin run as one product into `_z` (a
    /// depthwise convolution adds the mixin's output as it stores `_z`), the layer 1x1 and the residual sum
    /// as another, and the head 1x1 adds itself to the head sum.
    bool _fuse_conv_and_mixin = false;
    bool _fuse_depthwise_conv_and_mixin = false;
    bool _fuse_residual = false;
    bool _fuse_head1x1 = false;
    /// The activation, when the fused product applies it as it stores `_z` (a fast tanh with nothing between
    /// the product and it).
    products::Finish _product_activation = products::Finish::None;
};

} // namespace detail
} // namespace wavenet
} // namespace neural
