/*
 * Grouped, dilated 1-D convolutions (Conv1D) and pointwise convolutions (Conv1x1), plus static
 * counts of weights and estimated costs used before a layer is built. Each layer takes either a
 * dense form, with one out x in matrix per tap and zero blocks off the group diagonal, or a
 * depthwise form, with per-channel gains, whenever in, out and groups are all equal. set_size_ or
 * the constructor zeroes the weights. set_weights_ then fills them from a flat iterator in a fixed
 * order, and _pack rebuilds the packed copies that the products and depthwise kernels read. The
 * packed copies must therefore be rebuilt after every weight change. Conv1D keeps an input
 * history: Process writes a block, the convolution reads it together with its look-back, and the
 * history is advanced.
 */
#include "neural/conv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace neural
{

namespace
{
// Shared by Conv1D and Conv1x1, in this order, before anything is changed.
void check_groups(int in_channels, int out_channels, int groups)
{
    // The layers divide by the group count; anything below 1 has no meaning.
    if(groups < 1)
        throw std::invalid_argument("numGroups (" + std::to_string(groups) + ") must be at least 1");
    // For example, 6 input channels with 4 groups fail because 6 % 4 is 2. A group count below 1
    // throws invalid_argument, while the divisibility failures throw runtime_error.
    if(in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(groups) + ")");
    if(out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels) +
                                 ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}
} // namespace

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, int bias_, int dilation_, int groups_)
{
    set_size_(in_channels, out_channels, kernel_size, bias_ != 0, dilation_, groups_);
}

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_,
                       int groups_)
{
    check_groups(in_channels, out_channels, groups_);

    groups = groups_;
    dilation = dilation_;
    // Depthwise only when each group has exactly one input and one output channel, e.g. in = out =
    // groups = 8. In = 8, out = 16, groups = 8 stays dense, with a block-diagonal matrix per tap.
    is_depthwise = in_channels == out_channels && groups == in_channels;
    if(is_depthwise)
    {
        channels = in_channels;
        depthwise_weight.assign(static_cast<std::size_t>(kernel_size), Eigen::VectorXf::Zero(in_channels));
        // The inactive form is emptied, because the size getters read whichever form is active and
        // an empty dense vector means no taps.
        weight.clear();
    }
    else
    {
        // `channels` is read only in the depthwise form; 0 here keeps it out of the dense path.
        channels = 0;
        weight.assign(static_cast<std::size_t>(kernel_size),
                      Eigen::MatrixXf::Zero(out_channels, in_channels));
        depthwise_weight.clear();
    }
    if(do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
    else
        bias.resize(0);
    // The zeroed weights are packed at once, so the packed copies never lag the sizes just set.
    _pack();
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation_,
                                   bool do_bias, int groups_, std::vector<float>::iterator& weights)
{
    set_size_(in_channels, out_channels, kernel_size, do_bias, dilation_, groups_);
    set_weights_(weights);
}

void Conv1D::set_weights_(std::vector<float>::iterator& weights)
{
    if(is_depthwise)
    {
        // Depthwise order: channel by channel, with all taps of a channel adjacent (c0 k0..kK-1,
        // then c1 ...).
        for(int c = 0; c < channels; ++c)
            for(auto& tap : depthwise_weight)
                tap(c) = *(weights++);
    }
    else if(!weight.empty())
    {
        // Dense order: group, output row within the group, input column within the group, and the
        // taps innermost. With in 4, out 2, groups 2 and K 3, group 0 fills row 0, columns 0-1 (6
        // values), then group 1 fills row 1, columns 2-3 (6 values). That is 12, matching
        // num_weights. Off-diagonal entries keep the zeros from set_size_.
        const long out_per_group = weight[0].rows() / groups;
        const long in_per_group = weight[0].cols() / groups;
        for(int g = 0; g < groups; ++g)
            for(long i = 0; i < out_per_group; ++i)
                for(long j = 0; j < in_per_group; ++j)
                    for(auto& tap : weight)
                        tap(g * out_per_group + i, g * in_per_group + j) = *(weights++);
    }
    // The bias values follow all kernel values; without a bias, none are read.
    for(Eigen::Index o = 0; o < bias.size(); ++o)
        bias(o) = *(weights++);
    _pack();
}

void Conv1D::_pack()
{
    if(is_depthwise)
    {
        packed_depthwise.assign(depthwise_weight);
        // Cleared first, so a layer resized without a bias keeps no packed bias from an earlier
        // size.
        packed_depthwise_bias = depthwise::PackedGains();
        if(bias.size() > 0)
            packed_depthwise_bias.assign(bias);
        return;
    }
    packed_weight.assign(weight);
    single_row.clear();
    // The single-row copy is built only for one output channel with K x in a multiple of 8, e.g. K
    // 4 and in 2 give 8, while K 3 and in 2 give 6 and do not qualify. A one-row tap stores its
    // cols floats contiguously, so the copy is K x in floats in tap order.
    if(!weight.empty() && weight[0].rows() == 1 && weight.size() * weight[0].cols() % 8 == 0)
        for(const Eigen::MatrixXf& tap : weight)
            single_row.insert(single_row.end(), tap.data(), tap.data() + tap.cols());
    if(bias.size() > 0)
        packed_bias.assign(bias);
    else
        packed_bias = products::PackedMatrix();
}

void Conv1D::_convolve_depthwise(const float* newest, long stride, float* out, long out_stride,
                                 int num_frames, const float* add) const
{
    // Contiguous frames of exactly `channels` floats can use the packed kernel; any other layout
    // takes the scalar loop below.
    if(stride == channels && out_stride == channels)
    {
        depthwise::convolve({&packed_depthwise, bias.size() > 0 ? &packed_depthwise_bias : nullptr, newest,
                             dilation, add, out, num_frames});
        return;
    }
    // Frames of other strides (a caller's own matrices): the kernels' sums, one value at a time.
    const long kernel_size = get_kernel_size();
    for(int t = 0; t < num_frames; ++t)
        for(int c = 0; c < channels; ++c)
        {
            float sum = 0.0f;
            for(long k = 0; k < kernel_size; ++k)
                sum = sum + depthwise_weight[static_cast<std::size_t>(k)](c) *
                                newest[(t - (kernel_size - 1 - k) * dilation) * stride + c];
            if(bias.size() > 0)
                sum = sum + bias(c);
            if(add != nullptr)
                sum = sum + add[t * out_stride + c];
            out[t * out_stride + c] = sum;
        }
}

void Conv1D::_convolve(const float* newest, long stride, float* out, long out_stride, int num_frames,
                       const products::Term* extra, const products::Finishing& finishing) const
{
    // All taps as one term: tap k reads the window (K - 1 - k) x dilation frames before the newest.
    const long kernel_size = get_kernel_size();
    // With dilation 1 and frames stored back to back, frame t's taps form one run of K x in floats
    // starting (K - 1) frames back. That run lines up with single_row, so each output is a single
    // dot product.
    if(!single_row.empty() && extra == nullptr && finishing.kind == products::Finish::None && dilation == 1 &&
       stride == get_in_channels() && out_stride == 1)
    {
        // One output channel over adjacent taps of a packed history: frame t's taps are one run of floats.
        products::frame_dots(single_row.data(), static_cast<int>(single_row.size()),
                             newest - (kernel_size - 1) * stride, stride, out, num_frames);
        // frame_dots adds no bias, so the single bias value is added afterwards.
        if(bias.size() > 0)
            for(int t = 0; t < num_frames; ++t)
                out[t] = out[t] + bias(0);
        return;
    }
    products::Term terms[2];
    int count = 0;
    // A zero-tap layer contributes no term, which leaves only `extra`, if given.
    if(kernel_size > 0)
    {
        // Consecutive taps lie dilation x stride floats apart in the history.
        const long step = static_cast<long>(dilation) * stride;
        terms[count++] = {&packed_weight, newest - (kernel_size - 1) * step, stride,
                          static_cast<int>(kernel_size), step};
    }
    // The extra term is summed into the same output rows in the same product pass.
    if(extra != nullptr)
        terms[count++] = *extra;
    products::Product p;
    p.rows = static_cast<int>(get_out_channels());
    p.frames = num_frames;
    p.terms = terms;
    p.num_terms = count;
    p.bias = bias.size() > 0 ? &packed_bias : nullptr;
    p.output = out;
    p.output_stride = out_stride;
    p.finishing = finishing;
    products::multiply(p);
}

void Conv1D::SetMaxBufferSize(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    const long kernel_size = get_kernel_size();
    // The look-back is (K - 1) x dilation frames, e.g. K 3 and dilation 4 keep 8 frames before
    // each block. The buffer is sized here, so this must run before Process.
    input_buffer.SetMaxLookback(kernel_size > 0 ? (kernel_size - 1) * dilation : 0);
    input_buffer.Reset(static_cast<int>(get_in_channels()), max_buffer_size);
    output = Eigen::MatrixXf::Zero(get_out_channels(), max_buffer_size);
}

void Conv1D::Process(const Eigen::MatrixXf& input, int num_frames)
{
    input_buffer.Write(input, num_frames);
    ProcessWritten(num_frames, nullptr, output.data(), output.outerStride());
}

void Conv1D::Process(const Eigen::MatrixXf& input, int num_frames, const products::Term& extra,
                     Eigen::MatrixXf& out)
{
    input_buffer.Write(input, num_frames);
    ProcessWritten(num_frames, &extra, out.data(), out.outerStride());
}

void Conv1D::ProcessWritten(int num_frames, const products::Term* extra, float* out_data, long out_stride,
                            const products::Finishing& finishing)
{
    const long kernel_size = get_kernel_size();
    if(!is_depthwise)
    {
        const auto newest = input_buffer.Read(num_frames, 0);
        // Without taps or an extra term there is nothing to sum, so the output columns are zeroed.
        if(kernel_size > 0 || extra != nullptr)
            _convolve(newest.data(), newest.outerStride(), out_data, out_stride, num_frames, extra,
                      finishing);
        else
            Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>>(out_data, get_out_channels(), num_frames,
                                                                 Eigen::OuterStride<>(out_stride))
                .setZero();
        // Advanced only after reading, so the next block's look-back holds this block's newest
        // frames.
        input_buffer.Advance(num_frames);
        return;
    }
    // The depthwise form runs through ProcessWrittenDepthwise with nothing added.
    ProcessWrittenDepthwise(num_frames, nullptr, out_data, out_stride);
}

void Conv1D::ProcessWrittenDepthwise(int num_frames, const float* add, float* out, long out_stride)
{
    const auto newest = input_buffer.Read(num_frames, 0);
    _convolve_depthwise(newest.data(), newest.outerStride(), out, out_stride, num_frames, add);
    input_buffer.Advance(num_frames);
}

// Reads the caller's matrix from column i_start and uses the columns before it as look-back
// instead of the history buffer, so i_start must be at least (K - 1) x dilation.
void Conv1D::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output_, long i_start, long ncols,
                      long j_start) const
{
    auto out = output_.middleCols(j_start, ncols);
    const long kernel_size = get_kernel_size();
    if(is_depthwise)
    {
        if(ncols > 0)
            _convolve_depthwise(input.data() + i_start * input.outerStride(), input.outerStride(), out.data(),
                                out.outerStride(), static_cast<int>(ncols));
        return;
    }
    if(kernel_size == 0)
        out.setZero();
    else if(ncols > 0)
        _convolve(input.data() + i_start * input.outerStride(), input.outerStride(), out.data(),
                  out.outerStride(), static_cast<int>(ncols));
}

long Conv1D::get_kernel_size() const
{
    // The number of tap entries in the active form is the kernel size.
    return static_cast<long>(is_depthwise ? depthwise_weight.size() : weight.size());
}

long Conv1D::get_in_channels() const
{
    if(is_depthwise)
        return channels;
    return weight.empty() ? 0 : static_cast<long>(weight[0].cols());
}

long Conv1D::get_out_channels() const
{
    if(is_depthwise)
        return channels;
    return weight.empty() ? 0 : static_cast<long>(weight[0].rows());
}

long Conv1D::get_num_weights() const
{
    return static_cast<long>(
        num_weights(get_in_channels(), get_out_channels(), get_kernel_size(), bias.size() > 0, groups));
}

// For example, in 4, out 2, K 3, groups 2 with a bias gives 3 x (2 x 2) + 2 = 14. Depthwise in =
// out = groups = 8 with K 3 gives 3 x 8 = 24.
std::int64_t Conv1D::num_weights(int in_channels, int out_channels, int kernel_size, bool do_bias, int groups)
{
    // The depthwise form (in = out = groups) reads kernel_size x channels gains: the same count.
    return kernel_size * Conv1x1::num_weights(in_channels, out_channels, false, groups) +
           (do_bias ? out_channels : 0);
}

Cost Conv1D::cost(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups)
{
    const std::int64_t K = kernel_size;
    const bool is_depthwise = in_channels == out_channels && groups == in_channels;
    Cost result;
    if(is_depthwise)
        // The per-channel kernels run exactly the multiply-adds: no padding.
        result = Cost{cost::floats(K * in_channels) + depthwise::PackedGains::bytes(in_channels, K),
                      K * in_channels * cost::kDepthwiseOperations};
    else
    {
        result = cost::dense_product(out_channels, K * in_channels);
        // The single-row copy is counted for any one-output layer.
        if(out_channels == 1)
            result.memory_bytes += cost::floats(K * in_channels); // the single-row form
    }
    if(do_bias)
        result +=
            Cost{cost::floats(out_channels) + (is_depthwise ? depthwise::PackedGains::bytes(out_channels, 1)
                                                            : cost::floats(cost::padded_rows(out_channels))),
                 out_channels};
    // The history: a block and twice the look-back; the output block.
    result.memory_bytes +=
        cost::floats(std::int64_t{in_channels} * (limits::kReferenceBlock + 2 * (K - 1) * dilation)) +
        cost::block_floats(out_channels);
    return result;
}

Cost Conv1x1::cost(int in_channels, int out_channels, bool bias, int groups)
{
    const bool is_depthwise = in_channels == out_channels && groups == in_channels;
    Cost result = is_depthwise
                      ? Cost{cost::floats(in_channels) + depthwise::PackedGains::bytes(in_channels, 1),
                             in_channels * cost::kDepthwiseOperations}
                      : cost::dense_product(out_channels, in_channels);
    if(bias)
        result +=
            Cost{cost::floats(out_channels) + (is_depthwise ? depthwise::PackedGains::bytes(out_channels, 1)
                                                            : cost::floats(cost::padded_rows(out_channels))),
                 out_channels};
    result.memory_bytes += cost::block_floats(out_channels);
    return result;
}

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias_, int groups_)
{
    // The same group rules as Conv1D apply, checked before any member is set. Unlike Conv1D, the
    // bias is flagged by do_bias, and without a bias the vector stays empty.
    check_groups(in_channels, out_channels, groups_);

    groups = groups_;
    do_bias = bias_;
    is_depthwise = in_channels == out_channels && groups == in_channels;
    if(is_depthwise)
    {
        channels = in_channels;
        depthwise_weight = Eigen::VectorXf::Zero(in_channels);
    }
    else
    {
        weight = Eigen::MatrixXf::Zero(out_channels, in_channels);
        channels = 0;
    }
    if(do_bias)
        bias = Eigen::VectorXf::Zero(out_channels);
    _pack();
}

void Conv1x1::_pack()
{
    if(is_depthwise)
    {
        packed_depthwise.assign(depthwise_weight);
        if(do_bias)
            packed_depthwise_bias.assign(bias);
        return;
    }
    // Unlike Conv1D::_pack, no single-row copy is made, and a packed bias is only assigned, never
    // cleared.
    packed_weight.assign(weight);
    if(do_bias)
        packed_bias_.assign(bias);
}

void Conv1x1::set_weights_(std::vector<float>::iterator& weights)
{
    if(is_depthwise)
    {
        for(int c = 0; c < channels; ++c)
            depthwise_weight(c) = *(weights++);
    }
    else
    {
        // The same order as Conv1D with a single tap: group, output row, input column, then the
        // bias.
        const long out_per_group = weight.rows() / groups;
        const long in_per_group = weight.cols() / groups;
        for(int g = 0; g < groups; ++g)
            for(long i = 0; i < out_per_group; ++i)
                for(long j = 0; j < in_per_group; ++j)
                    weight(g * out_per_group + i, g * in_per_group + j) = *(weights++);
    }
    if(do_bias)
        for(Eigen::Index o = 0; o < bias.size(); ++o)
            bias(o) = *(weights++);
    _pack();
}

void Conv1x1::SetMaxBufferSize(int max_buffer_size)
{
    // Written here so that its pages are mapped before the first block.
    output.setZero(get_out_channels(), max_buffer_size);
}

void Conv1x1::process_(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                       int num_frames)
{
    process_into(input, output.leftCols(num_frames), num_frames);
}

void Conv1x1::process_into(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                           Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> out, int num_frames) const
{
    if(!is_depthwise)
    {
        // A dense layer multiplies the packed matrix, with the packed bias when do_bias is set.
        products::multiply(packed_weight, do_bias ? &packed_bias_ : nullptr, input, out, num_frames, false);
        return;
    }
    process_depthwise(input.data(), input.outerStride(), out.data(), out.outerStride(), num_frames, nullptr);
}

void Conv1x1::process_depthwise(const float* input, long input_stride, float* out, long out_stride,
                                int num_frames, const float* add) const
{
    // Contiguous frames use the packed kernel with dilation 1; other strides compute each value in
    // the loop below.
    if(input_stride == channels && out_stride == channels)
    {
        depthwise::convolve(
            {&packed_depthwise, do_bias ? &packed_depthwise_bias : nullptr, input, 1, add, out, num_frames});
        return;
    }
    // The kernel's sums, one value at a time, for frames of other strides.
    for(int t = 0; t < num_frames; ++t)
        for(int c = 0; c < channels; ++c)
        {
            float y = 0.0f + depthwise_weight(c) * input[t * input_stride + c];
            if(do_bias)
                y = y + bias(c);
            if(add != nullptr)
                y = y + add[t * out_stride + c];
            out[t * out_stride + c] = y;
        }
}

// Builds and returns a new matrix from the unpacked weights, including the zero off-diagonal
// blocks of a grouped dense layer. Neither the packed copies nor `output` is touched.
Eigen::MatrixXf Conv1x1::process(const Eigen::MatrixXf& input, int num_frames) const
{
    Eigen::MatrixXf result(get_out_channels(), num_frames);
    if(is_depthwise)
        result.array() = input.leftCols(num_frames).array().colwise() * depthwise_weight.array();
    else
        result.noalias() = weight * input.leftCols(num_frames);
    if(do_bias)
        result.colwise() += bias;
    return result;
}

std::int64_t Conv1x1::num_weights(int in_channels, int out_channels, bool bias, int groups)
{
    // Checks the groups first, so an invalid layout throws the same messages as the constructor.
    // For example, in 4, out 2, groups 2 with a bias gives 2 x 2 + 2 = 6.
    check_groups(in_channels, out_channels, groups);
    return std::int64_t{out_channels} * (in_channels / groups) + (bias ? out_channels : 0);
}

long Conv1x1::get_in_channels() const
{
    return is_depthwise ? channels : static_cast<long>(weight.cols());
}

long Conv1x1::get_out_channels() const
{
    return is_depthwise ? channels : static_cast<long>(weight.rows());
}

} // namespace neural
