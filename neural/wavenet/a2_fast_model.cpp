#include "neural/wavenet/a2_fast_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <Eigen/Dense>

#include "neural/activation_kernels.h"
#include "neural/engine_limits.h"

namespace neural::wavenet::a2_fast
{
namespace
{

int next_power_of_two(int at_least)
{
    int size = 1;
    while(size < at_least)
        size <<= 1;
    return size;
}

/// Reads the weight stream front to back, checking for its end before every value.
/// Trap: the message about values left over counts floats, although its text says bytes.
class WeightStream
{
public:
    explicit WeightStream(const std::vector<float>& weights) : next(weights.begin()), end(weights.end()) {}

    float read()
    {
        if(next == end)
            throw std::runtime_error("A2FastModel: weight stream exhausted");
        return *next++;
    }

    void expect_end() const
    {
        if(next != end)
            throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(end - next) +
                                     " trailing bytes");
    }

private:
    std::vector<float>::const_iterator next;
    std::vector<float>::const_iterator end;
};

[[noreturn]] void throw_unexpected_kernel_size(int kernel_size)
{
    throw std::runtime_error("A2FastModel: unexpected kernel_size " + std::to_string(kernel_size));
}

// After `num_frames` frames were written at frame `pos` of each channel's planar ring (running on into the
// mirrored tail where they wrap), moves the wrapped frames to the front and copies the frames written below
// `tail` into the tail, so the ring stays a mirrored ring without copying the whole block twice.
void settle_planar_ring(float* ring, long channel_stride, int channels, int ring_size, int pos,
                        int num_frames, int tail)
{
    const int end = pos + num_frames;
    for(int c = 0; c < channels; ++c)
    {
        float* r = ring + c * channel_stride;
        if(end > ring_size)
            std::memcpy(r, r + ring_size, sizeof(float) * static_cast<std::size_t>(end - ring_size));
        if(pos < tail)
            std::memcpy(r + ring_size + pos, r + pos,
                        sizeof(float) * static_cast<std::size_t>(std::min(end, tail) - pos));
    }
}

// The same for a ring of whole frames (`frame_floats` floats each, one after the other).
void settle_ring(float* ring, int ring_size, int pos, int num_frames, int frame_floats, int tail)
{
    settle_planar_ring(ring, 0, 1, ring_size * frame_floats, pos * frame_floats, num_frames * frame_floats,
                       tail * frame_floats);
}

// Copies `num_frames` frames of `frame_floats` floats into a ring of `ring_size` frames at `pos` and settles
// it (the ring's mirrored tail holds `tail` >= num_frames frames).
void write_ring(float* ring, int ring_size, int pos, const float* frames, int num_frames, int frame_floats,
                int tail)
{
    std::memcpy(ring + static_cast<std::size_t>(pos) * static_cast<std::size_t>(frame_floats), frames,
                sizeof(float) * static_cast<std::size_t>(num_frames) *
                    static_cast<std::size_t>(frame_floats));
    settle_ring(ring, ring_size, pos, num_frames, frame_floats, tail);
}

} // namespace

template <int CH> A2FastModel<CH>::A2FastModel(double expected_sample_rate) : DSP(1, 1, expected_sample_rate)
{
    int lookbacks = 0;
    for(int i = 0; i < kNumLayers; ++i)
    {
        Layer& layer = layers[i];
        layer.kernel_size = kKernelSizes[i];
        layer.dilation = kDilations[i];
        layer.lookback = (layer.kernel_size - 1) * layer.dilation;
        layer.conv_weights.assign(static_cast<std::size_t>(CH * CH * layer.kernel_size), 0.0f);
        lookbacks += layer.lookback;
    }
    prewarm_samples = lookbacks + kHeadTaps;
    if constexpr(CH == 3)
        kernels = &kernels3(best_kernel_isa());
}

template <int CH> void A2FastModel<CH>::set_weights(const std::vector<float>& weights)
{
    WeightStream stream(weights);
    for(int c = 0; c < CH; ++c)
        rechannel[c] = stream.read();
    for(Layer& layer : layers)
    {
        const int k = layer.kernel_size;
        for(int o = 0; o < CH; ++o)
            for(int c = 0; c < CH; ++c)
                for(int j = 0; j < k; ++j)
                    layer.conv_weights[j * CH * CH + c * CH + o] = stream.read();
        for(int o = 0; o < CH; ++o)
            layer.conv_bias[o] = stream.read();
        for(int o = 0; o < CH; ++o)
            layer.mixin[o] = stream.read();
        for(int o = 0; o < CH; ++o)
            for(int c = 0; c < CH; ++c)
                layer.w1x1[c * CH + o] = stream.read();
        for(int o = 0; o < CH; ++o)
            layer.b1x1[o] = stream.read();
    }
    for(int c = 0; c < CH; ++c)
        for(int j = 0; j < kHeadTaps; ++j)
            head_weights[j * CH + c] = stream.read();
    head_bias = stream.read();
    head_scale = stream.read();
    stream.expect_end();
    if constexpr(CH == 8)
        for(Layer& layer : layers)
        {
            using Square = Eigen::Map<const Eigen::Matrix<float, CH, CH>>;
            using Column = Eigen::Map<const Eigen::Matrix<float, CH, 1>>;
            std::vector<Eigen::MatrixXf> taps;
            for(int j = 0; j < layer.kernel_size; ++j)
                taps.emplace_back(Square(layer.conv_weights.data() + j * CH * CH));
            layer.packed_conv.assign(taps);
            layer.packed_conv_bias.assign(Eigen::VectorXf(Column(layer.conv_bias.data())));
            layer.packed_mixin.assign(Eigen::MatrixXf(Column(layer.mixin.data())));
            layer.packed_1x1.assign(Eigen::MatrixXf(Square(layer.w1x1.data())));
            layer.packed_b1x1.assign(Eigen::VectorXf(Column(layer.b1x1.data())));
        }
}

template <int CH> void A2FastModel<CH>::use_kernels(KernelIsa isa)
{
    if constexpr(CH == 3)
        kernels = &kernels3(isa);
    else
        throw std::runtime_error("A2FastModel: only the 3-channel model has selectable kernels");
}

template <int CH> std::int64_t A2FastModel<CH>::GetOperationsPerSample() const
{
    // The rechannel, per layer its taps, bias, mixin, 1x1 and 1x1 bias, the head's taps, bias and scale.
    std::int64_t weights = CH + kHeadTaps * CH + 2;
    for(const Layer& layer : layers)
        weights += static_cast<std::int64_t>(layer.conv_weights.size()) + CH * CH + 3 * CH;
    return weights + limits::kLayerOperations * (kNumLayers + 1);
}

template <int CH> std::int64_t A2FastModel<CH>::GetMemoryBytes() const
{
    const std::int64_t n = limits::kReferenceBlock;
    const std::int64_t slack = CH == 3 ? kFramePad : 0;
    // The blocks; the head ring; per layer its ring and its weights twice (as read and packed).
    const auto power_of_two = [](std::int64_t at_least)
    {
        std::int64_t size = 1;
        while(size < at_least)
            size *= 2;
        return size;
    };
    std::int64_t floats = (3 * CH + 2) * (n + slack) +
                          CH * (power_of_two(n + kHeadTaps - 1) + n + kHeadTaps - 1 + slack) +
                          2 * kHeadTaps * CH;
    for(const Layer& layer : layers)
    {
        const std::int64_t ring = power_of_two(layer.lookback + n);
        floats += CH * (ring + n + slack) +
                  2 * (static_cast<std::int64_t>(layer.conv_weights.size()) + 8 * (CH + 3 * CH + CH * CH));
    }
    return 4 * floats;
}

template <int CH> void A2FastModel<CH>::SetMaxBufferSize(int max_buffer_size_)
{
    DSP::SetMaxBufferSize(max_buffer_size_);
    const int n = block_buffer_frames(max_buffer_size_);
    buffer_frames = n;
    const int slack = CH == 3 ? kFramePad : 0;
    block_stride = n + slack;
    const std::size_t block_floats = static_cast<std::size_t>(CH) * static_cast<std::size_t>(block_stride);
    // Written in every block before they are read (the slack past the last frame included, where the
    // kernels read it).
    size_scratch(residual, block_floats);
    size_scratch(head_sum, block_floats);
    if constexpr(CH == 8)
        size_scratch(preact, block_floats);
    size_scratch(input_block, static_cast<std::size_t>(n + slack));
    size_scratch(output_block, static_cast<std::size_t>(n + slack));

    for(Layer& layer : layers)
    {
        layer.ring_size = next_power_of_two(layer.lookback + n);
        layer.ring_mask = layer.ring_size - 1;
        layer.ring.assign(
            static_cast<std::size_t>(CH) * static_cast<std::size_t>(layer.ring_size + n + slack), 0.0f);
        layer.ring_pos = layer.lookback;
    }
    head_ring_size = next_power_of_two(n + kHeadTaps - 1);
    head_ring_mask = head_ring_size - 1;
    // Planar (3 channels): a mirrored tail of one block. Whole frames (8): kHeadTaps - 1 frames more, so that
    // every frame's taps are one run of floats.
    const int head_tail = CH == 3 ? n : n + kHeadTaps - 1;
    head_ring.assign(
        static_cast<std::size_t>(CH) * static_cast<std::size_t>(head_ring_size + head_tail + slack), 0.0f);
    head_ring_pos = kHeadTaps - 1;
}

template <int CH> void A2FastModel<CH>::process(double** input, double** output, int num_frames)
{
    if(num_frames <= 0)
        return;
    _process_in_slices(slicer, input, output, num_frames,
                       [this](double** in, double** out, int frames) { _process_block(in, out, frames); });
}

template <int CH> void A2FastModel<CH>::_process_block(double** input, double** output, int num_frames)
{
    const int n = num_frames;
    const double* in = input[0];
    for(int t = 0; t < n; ++t)
        input_block[t] = static_cast<float>(in[t]);

    if constexpr(CH == 3)
    {
        const long bs = block_stride;
        // The kernels run whole vectors past the last frame: keep that slack zero.
        std::fill(input_block.begin() + n, input_block.begin() + n + kFramePad, 0.0f);
        // The first layer's input goes straight into its ring.
        Layer& first = layers[0];
        const long first_stride = _planar_ring_stride(first.ring_size);
        for(int c = 0; c < CH; ++c)
        {
            float* channel = first.ring.data() + c * first_stride + first.ring_pos;
            const float weight = rechannel[c];
            for(int t = 0; t < n; ++t)
                channel[t] = weight * input_block[t];
            std::fill(head_sum.data() + c * bs, head_sum.data() + c * bs + n + kFramePad, 0.0f);
        }
        settle_planar_ring(first.ring.data(), first_stride, CH, first.ring_size, first.ring_pos, n,
                           buffer_frames);
        _process_layers_planar(n);
        _process_head_planar(n);
    }
    else
    {
        // The first layer's input goes straight into its ring.
        Layer& first = layers[0];
        float* frames = first.ring.data() + static_cast<std::size_t>(first.ring_pos) * CH;
        for(int t = 0; t < n; ++t)
            for(int c = 0; c < CH; ++c)
                frames[t * CH + c] = rechannel[c] * input_block[t];
        settle_ring(first.ring.data(), first.ring_size, first.ring_pos, n, CH, buffer_frames);
        _process_layers_products(n);
        _process_head_frames(n);
    }

    double* out = output[0];
    for(int t = 0; t < n; ++t)
        out[t] = static_cast<double>(output_block[t]);
}

template <int CH> void A2FastModel<CH>::_process_layers_planar(int n)
{
    if constexpr(CH == 3)
    {
        LayerBlock3 block{};
        block.input = input_block.data();
        block.head_sum = head_sum.data();
        block.block_stride = block_stride;
        block.num_frames = n;

        // Each layer's input is already in its ring (written by the layer before it); each layer writes its
        // output into the next layer's ring, and the last one into `residual`, which nothing reads.
        for(int i = 0; i < kNumLayers; ++i)
        {
            Layer& layer = layers[i];
            const long ring_stride = _planar_ring_stride(layer.ring_size);
            float* ring = layer.ring.data();
            Layer* next = i + 1 < kNumLayers ? &layers[i + 1] : nullptr;
            const long next_stride = next != nullptr ? _planar_ring_stride(next->ring_size) : 0;
            block.output = next != nullptr ? next->ring.data() + next->ring_pos : residual.data();
            block.output_stride = next != nullptr ? next_stride : block_stride;
            layer.ring_pos = (layer.ring_pos + n) & layer.ring_mask;
            const int start = layer.ring_pos - n;

            const int k = layer.kernel_size;
            for(int j = 0; j < k; ++j)
                block.taps[j] = ring + ((start - (k - 1 - j) * layer.dilation) & layer.ring_mask);
            block.ring_stride = ring_stride;
            block.conv_weights = layer.conv_weights.data();
            block.conv_bias = layer.conv_bias.data();
            block.mixin = layer.mixin.data();
            block.w1x1 = layer.w1x1.data();
            block.b1x1 = layer.b1x1.data();

            if(k == 6)
                kernels->layer6(block);
            else if(k == 15)
                kernels->layer15(block);
            else
                throw_unexpected_kernel_size(k);
            if(next != nullptr)
                settle_planar_ring(next->ring.data(), next_stride, CH, next->ring_size, next->ring_pos, n,
                                   buffer_frames);
        }
    }
}

template <int CH> void A2FastModel<CH>::_process_head_planar(int n)
{
    if constexpr(CH == 3)
    {
        const long ring_stride = _planar_ring_stride(head_ring_size);
        for(int c = 0; c < CH; ++c)
            std::memcpy(head_ring.data() + c * ring_stride + head_ring_pos,
                        head_sum.data() + c * block_stride, sizeof(float) * static_cast<std::size_t>(n));
        settle_planar_ring(head_ring.data(), ring_stride, CH, head_ring_size, head_ring_pos, n,
                           buffer_frames);
        head_ring_pos = (head_ring_pos + n) & head_ring_mask;
        const int start = head_ring_pos - n;

        HeadBlock3 block{};
        for(int j = 0; j < kHeadTaps; ++j)
            block.taps[j] = head_ring.data() + ((start - (kHeadTaps - 1) + j) & head_ring_mask);
        block.ring_stride = ring_stride;
        block.weights = head_weights.data();
        block.bias = head_bias;
        block.scale = head_scale;
        block.output = output_block.data();
        block.num_frames = n;
        kernels->head(block);
    }
}

template <int CH> void A2FastModel<CH>::_process_layers_products(int n)
{
    using Frames = Eigen::Map<Eigen::Matrix<float, CH, Eigen::Dynamic>>;

    Frames z(preact.data(), CH, n);
    Frames h(head_sum.data(), CH, n);

    // Each layer's input is already in its ring (written by the layer before it, from its frame `ring_pos`
    // on, running on into the mirrored tail where it wraps); each layer writes its output into the next
    // layer's ring, and the last one into `residual`, which nothing reads.
    for(int i = 0; i < kNumLayers; ++i)
    {
        Layer& layer = layers[i];
        Layer* next = i + 1 < kNumLayers ? &layers[i + 1] : nullptr;
        const bool first = i == 0;
        float* ring = layer.ring.data();
        const float* block = ring + static_cast<std::size_t>(layer.ring_pos) * CH;
        layer.ring_pos = (layer.ring_pos + n) & layer.ring_mask;
        const int start = layer.ring_pos - n;

        // z = sum over taps of W_j times its window + mixin times the input, + bias.
        products::Term terms[3];
        const int k = layer.kernel_size;
        if(k > 15)
            throw_unexpected_kernel_size(k);
        // The taps' windows run `dilation` frames apart. The oldest ones may start before the ring's first
        // frame: those are read one ring further on (where the ring's mirrored tail covers what runs past its
        // end), so two terms, each with its taps evenly spaced, cover all of them.
        const long step = static_cast<long>(layer.dilation) * CH;
        int wrapped = 0;
        while(wrapped < k && start - (k - 1 - wrapped) * layer.dilation < 0)
            ++wrapped;
        int count = 0;
        if(wrapped > 0)
        {
            const int window = start - (k - 1) * layer.dilation + layer.ring_size;
            terms[count++] = {
                &layer.packed_conv, ring + static_cast<std::size_t>(window) * CH, CH, wrapped, step, 0,
                wrapped * CH};
        }
        if(wrapped < k)
        {
            const int window = start - (k - 1 - wrapped) * layer.dilation;
            terms[count++] = {&layer.packed_conv,
                              ring + static_cast<std::size_t>(window) * CH,
                              CH,
                              k - wrapped,
                              step,
                              wrapped * CH,
                              (k - wrapped) * CH};
        }
        terms[count++] = {&layer.packed_mixin, input_block.data(), 1};
        products::Product conv;
        conv.rows = CH;
        conv.frames = n;
        conv.terms = terms;
        conv.num_terms = count;
        conv.bias = &layer.packed_conv_bias;
        conv.output = preact.data();
        conv.output_stride = CH;
        products::multiply(conv);

        activations::kernels::best().leaky_relu(preact.data(), static_cast<long>(CH) * n, 0.01f);
        // The head sum starts with the first layer's activations.
        if(first)
            h = z;
        else
            products::accumulate(head_sum.data(), preact.data(), static_cast<long>(CH) * n);

        // The next layer's input: this one's + W1x1 z + b1x1.
        const products::Term mix{&layer.packed_1x1, preact.data(), CH};
        products::Product update;
        update.rows = CH;
        update.frames = n;
        update.terms = &mix;
        update.num_terms = 1;
        update.bias = &layer.packed_b1x1;
        update.init = block;
        update.init_stride = CH;
        update.output = next != nullptr ? next->ring.data() + static_cast<std::size_t>(next->ring_pos) * CH
                                        : residual.data();
        update.output_stride = CH;
        products::multiply(update);
        if(next != nullptr)
            settle_ring(next->ring.data(), next->ring_size, next->ring_pos, n, CH, buffer_frames);
    }
}

template <int CH> void A2FastModel<CH>::_process_head_frames(int n)
{
    write_ring(head_ring.data(), head_ring_size, head_ring_pos, head_sum.data(), n, CH,
               buffer_frames + kHeadTaps - 1);
    head_ring_pos = (head_ring_pos + n) & head_ring_mask;
    const int start = head_ring_pos - n;

    // Frame t's taps are the kHeadTaps frames up to it: one run of floats from frame t of the window on (the
    // ring's mirrored tail reaches kHeadTaps - 1 frames further than a block, for the last frames' windows).
    const float* window =
        head_ring.data() + static_cast<std::size_t>((start - (kHeadTaps - 1)) & head_ring_mask) * CH;
    products::frame_dots(head_weights.data(), kHeadTaps * CH, window, CH, output_block.data(), n);
    for(int t = 0; t < n; ++t)
        output_block[t] = (output_block[t] + head_bias) * head_scale;
}

template class A2FastModel<3>;
template class A2FastModel<8>;

} // namespace neural::wavenet::a2_fast
