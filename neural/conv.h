#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "neural/depthwise_kernels.h"
#include "neural/model_cost.h"
#include "neural/products.h"
#include "neural/ring_buffer.h"

namespace neural
{

/// Causal dilated 1-D convolution over time with optional channel groups; tap k multiplies the input
/// (K - 1 - k) x dilation frames in the past, so tap 0 is the oldest. Keeps its own input history.
/// Trap: equal in/out channel counts with groups == channels select the depthwise form (per-channel gains),
/// which reads a different weight layout; so does a 1-channel layer with one group.
class Conv1D
{
public:
    Conv1D() = default;
    Conv1D(int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups);

    /// Checks the groups and allocates zeroed parameters.
    void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation,
                   int groups);
    void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                               int groups, std::vector<float>::iterator& weights);
    /// Reads the parameters from the flat weight list and advances the iterator past them.
    void set_weights_(std::vector<float>::iterator& weights);

    /// Sizes the history and output for blocks of up to `max_buffer_size` frames and clears both. Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    /// Convolves the first `num_frames` input columns into the first `num_frames` columns of the output.
    /// Real-time safe within the prepared block size.
    void Process(const Eigen::MatrixXf& input, int num_frames);
    /// Like Process, but adds `extra` (a product with the same output rows, e.g. a 1x1 of another signal) in
    /// the same pass and writes the sum into the first `num_frames` columns of `out` instead of the own
    /// output. Not for the depthwise form. Real-time safe within the prepared block size.
    void Process(const Eigen::MatrixXf& input, int num_frames, const products::Term& extra,
                 Eigen::MatrixXf& out);
    /// Where the caller writes the next block of `num_frames` input frames itself (`in_channels` floats per
    /// frame, frames one after another) instead of passing it to Process; rewinds the history when needed.
    /// Real-time safe.
    float* InputSlot(int num_frames) { return input_buffer.WriteSlot(num_frames); }
    /// Like Process, for a block already written at InputSlot(num_frames): the convolution (plus `extra`
    /// when given; not for the depthwise form) into `out`, whose frames are `out_stride` floats apart, then
    /// `finishing` over it (not for the depthwise form either). Real-time safe within the prepared block
    /// size.
    void ProcessWritten(int num_frames, const products::Term* extra, float* out, long out_stride,
                        const products::Finishing& finishing = {});
    /// The depthwise form's ProcessWritten, plus `add` when given (the same rows, frames `out_stride` floats
    /// apart, added last; it may be `out`). Real-time safe within the prepared block size.
    void ProcessWrittenDepthwise(int num_frames, const float* add, float* out, long out_stride);
    /// Stateless form over a history the caller keeps.
    void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols,
                  long j_start) const;

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }
    const RingBuffer& GetInputBuffer() const { return input_buffer; }

    long get_kernel_size() const;
    long get_in_channels() const;
    long get_out_channels() const;
    long get_num_weights() const;
    /// Weights a layer of this shape reads: kernel_size x out x (in / groups) taps, then `out` bias values
    /// when it has a bias. Refuses the group count as `set_size_` does, so nothing need be built to count.
    static std::int64_t num_weights(int in_channels, int out_channels, int kernel_size, bool do_bias,
                                    int groups);
    /// What a layer of this shape holds and costs a frame (neural/model_cost.h), with the history and output
    /// it is given by SetMaxBufferSize; the group count must divide both channel counts. The grouped form is
    /// stored and multiplied as the dense matrix.
    static Cost cost(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation,
                     int groups);
    int get_dilation() const { return dilation; }
    int get_groups() const { return groups; }
    bool get_is_depthwise() const { return is_depthwise; }

private:
    /// Packs the taps and the bias for the product kernels, or the per-channel kernels. Allocates.
    void _pack();
    /// The depthwise form over the history whose block starts at `newest`, frames `stride` floats apart.
    void _convolve_depthwise(const float* newest, long stride, float* out, long out_stride, int num_frames,
                             const float* add = nullptr) const;
    /// out = bias + sum over taps of W_k times the window `(K - 1 - k) x dilation` frames before `newest`,
    /// whose columns are `stride` floats apart.
    void _convolve(const float* newest, long stride, float* out, long out_stride, int num_frames,
                   const products::Term* extra = nullptr, const products::Finishing& finishing = {}) const;

    std::vector<Eigen::MatrixXf> weight;
    /// The taps side by side, tap 0 first.
    products::PackedMatrix packed_weight;
    products::PackedMatrix packed_bias;
    /// One output channel: the taps side by side as one row (tap 0 first), when its length is a whole number
    /// of vectors; each frame is then one dot product over its window (empty otherwise).
    std::vector<float> single_row;
    std::vector<Eigen::VectorXf> depthwise_weight;
    /// The depthwise form's taps and bias for the per-channel kernels (empty otherwise).
    depthwise::PackedGains packed_depthwise;
    depthwise::PackedGains packed_depthwise_bias;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int groups = 1;
    RingBuffer input_buffer;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
};

/// Pointwise (kernel 1) channel mix with optional groups and bias.
/// Trap: equal in/out channel counts with groups == channels select the depthwise form (one gain per
/// channel), which reads `channels` weights instead of a matrix.
class Conv1x1
{
public:
    Conv1x1(int in_channels, int out_channels, bool bias, int groups);

    void set_weights_(std::vector<float>::iterator& weights);
    /// Sizes and zeroes the output for blocks of up to `max_buffer_size` frames. Allocates.
    void SetMaxBufferSize(int max_buffer_size);
    /// Mixes the first `num_frames` input columns into the output. Real-time safe.
    void process_(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, int num_frames);
    /// The same into `out` (out_channels x num_frames, frames `out.outerStride()` floats apart), for a caller
    /// that wants the result where it reads it next. Real-time safe.
    void process_into(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                      Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> out, int num_frames) const;
    /// The depthwise form from `input` (frames `input_stride` floats apart) into `out` (frames `out_stride`
    /// apart), plus `add` when given (frames `out_stride` apart, added last; it may be `out`). Real-time
    /// safe.
    void process_depthwise(const float* input, long input_stride, float* out, long out_stride, int num_frames,
                           const float* add) const;
    /// The same computation into a new matrix. Allocates.
    Eigen::MatrixXf process(const Eigen::MatrixXf& input, int num_frames) const;

    Eigen::MatrixXf& GetOutput() { return output; }
    const Eigen::MatrixXf& GetOutput() const { return output; }

    long get_in_channels() const;
    long get_out_channels() const;
    int get_groups() const { return groups; }
    bool get_is_depthwise() const { return is_depthwise; }
    bool has_bias() const { return do_bias; }
    /// The weights and bias packed for the product kernels (the full and grouped forms; null when depthwise
    /// or without bias), for callers that fold this mix into a larger product.
    const products::PackedMatrix* packed_weights() const { return is_depthwise ? nullptr : &packed_weight; }
    const products::PackedMatrix* packed_bias() const
    {
        return do_bias && !is_depthwise ? &packed_bias_ : nullptr;
    }
    /// Weights a layer of this shape reads: out x (in / groups), then `out` bias values when it has a bias.
    /// Refuses the group count as the constructor does.
    static std::int64_t num_weights(int in_channels, int out_channels, bool bias, int groups);
    /// What a mix of this shape holds and costs a frame (neural/model_cost.h), with the output it is given by
    /// SetMaxBufferSize; the group count must divide both channel counts.
    static Cost cost(int in_channels, int out_channels, bool bias, int groups);

private:
    /// Packs the weights and the bias for the product kernels, or the per-channel kernels. Allocates.
    void _pack();

    Eigen::MatrixXf weight;
    products::PackedMatrix packed_weight;
    products::PackedMatrix packed_bias_;
    Eigen::VectorXf depthwise_weight;
    depthwise::PackedGains packed_depthwise;
    depthwise::PackedGains packed_depthwise_bias;
    bool is_depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
};

} // namespace neural
