#include "neural/wavenet/layer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace neural
{

namespace
{
// Scale rows, then as many shift rows when shifting.
int conditioning_rows(int dim, bool shift)
{
    return shift ? 2 * dim : dim;
}

// Frames of a FiLM's scale and shift computed at a time: about 2,048 floats (and at least 8 frames, which
// the product's call costs little beside), still in the first-level cache when the signal is modulated.
long film_chunk(long rows)
{
    return std::max(8L, 2048 / std::max(1L, rows));
}

// Columns of a gated or blended layer's activation run at a time: each half's run about 2,048 floats.
long block_columns(long num_channels)
{
    return std::max(1L, 2048 / std::max(1L, num_channels));
}

// An activation whose result depends on the row it is applied to (a slope per channel), so that a run of
// whole columns is not one flat block of values for it.
bool per_row(const activations::Activation& activation)
{
    return dynamic_cast<const activations::ActivationPReLU*>(&activation) != nullptr;
}

// `rows` floats of each of `frames` frames from `from` (frames `from_stride` apart) to `to` (`to_stride`).
void copy_frames(const float* from, long from_stride, float* to, long to_stride, long rows, int frames)
{
    if(from_stride == rows && to_stride == rows)
    {
        std::copy_n(from, rows * frames, to);
        return;
    }
    for(int t = 0; t < frames; ++t)
        std::copy_n(from + t * from_stride, rows, to + t * to_stride);
}

// out = init + (mix x + bias) for a mix of the product kernels' (dense or grouped) over `frames` frames of
// x; without `init`, out = mix x + bias.
void mix_onto(const Conv1x1& mix, const float* x, long x_stride, const float* init, long init_stride,
              float* out, long out_stride, int frames)
{
    const products::Term term{mix.packed_weights(), x, x_stride};
    products::Product p;
    p.rows = static_cast<int>(mix.get_out_channels());
    p.frames = frames;
    p.terms = &term;
    p.num_terms = 1;
    p.bias = mix.packed_bias();
    p.init = init;
    p.init_stride = init_stride;
    p.output = out;
    p.output_stride = out_stride;
    products::multiply(p);
}

// to = a + b over `rows` floats of `frames` frames; `to` may be `a`.
void add_frames(const float* a, long a_stride, const float* b, long b_stride, float* to, long to_stride,
                long rows, int frames)
{
    for(int t = 0; t < frames; ++t)
        for(long r = 0; r < rows; ++r)
            to[t * to_stride + r] = a[t * a_stride + r] + b[t * b_stride + r];
}
} // namespace

FiLM::FiLM(int condition_size, int dim, bool shift, int groups)
    : _cond_to_scale_shift(condition_size, conditioning_rows(dim, shift), true, groups), _do_shift(shift),
      _dim(dim)
{
}

std::int64_t FiLM::num_weights(int condition_size, int dim, bool shift, int groups)
{
    return Conv1x1::num_weights(condition_size, conditioning_rows(dim, shift), true, groups);
}

Cost FiLM::cost(int condition_size, int dim, bool shift, int groups, bool with_output)
{
    const std::int64_t rows = conditioning_rows(dim, shift);
    Cost result = Conv1x1::cost(condition_size, static_cast<int>(rows), true, groups);
    // The scale and shift are held for a chunk of frames only.
    result.memory_bytes +=
        cost::floats(rows * std::min(film_chunk(rows), limits::kReferenceBlock)) - cost::block_floats(rows);
    result += Cost{with_output ? cost::block_floats(dim) : 0,
                   cost::kFiLMOperations + dim * cost::kFiLMRowOperations};
    if(condition_size == 1)
        result.memory_bytes += cost::floats(2 * rows);
    return result;
}

void FiLM::SetMaxBufferSize(int max_buffer_size, bool with_output)
{
    const long rows = conditioning_rows(_dim, _do_shift);
    _cond_to_scale_shift.SetMaxBufferSize(
        static_cast<int>(std::min<long>(max_buffer_size, film_chunk(rows))));
    _output.setZero(_dim, with_output ? max_buffer_size : 0);
}

void FiLM::set_weights_(std::vector<float>::iterator& weights)
{
    const auto first = weights;
    _cond_to_scale_shift.set_weights_(weights);
    // One input column: the gains of the rows in order, then their biases, in either form of the mix.
    if(_cond_to_scale_shift.get_in_channels() == 1)
        _one_channel_mix.assign(first, weights);
}

void FiLM::_modulate_by_one_channel(const float* input, long input_stride, const float* condition,
                                    long condition_stride, int num_frames, float* output,
                                    long output_stride) const
{
    // The product's sums for one input column, (0 + gain x condition) + bias, exactly; then the modulation:
    // frame by frame for a wide signal (loops the compiler runs in vectors), row by row along the frames for
    // a narrow one (a few rows a frame).
    const int rows = static_cast<int>(_one_channel_mix.size() / 2);
    const float* scale_gain = _one_channel_mix.data();
    const float* scale_bias = scale_gain + rows;
    const float* shift_gain = scale_gain + _dim;
    const float* shift_bias = scale_bias + _dim;
    if(_dim >= 8)
    {
        for(int t = 0; t < num_frames; ++t)
        {
            const float c = condition[t * condition_stride];
            const float* x = input + t * input_stride;
            float* y = output + t * output_stride;
            if(_do_shift)
                for(int r = 0; r < _dim; ++r)
                    y[r] = x[r] * ((0.0f + scale_gain[r] * c) + scale_bias[r]) +
                           ((0.0f + shift_gain[r] * c) + shift_bias[r]);
            else
                for(int r = 0; r < _dim; ++r)
                    y[r] = x[r] * ((0.0f + scale_gain[r] * c) + scale_bias[r]);
        }
        return;
    }
    for(int r = 0; r < _dim; ++r)
        for(int t = 0; t < num_frames; ++t)
        {
            const float c = condition[t * condition_stride];
            const float scaled = input[t * input_stride + r] * ((0.0f + scale_gain[r] * c) + scale_bias[r]);
            output[t * output_stride + r] =
                _do_shift ? scaled + ((0.0f + shift_gain[r] * c) + shift_bias[r]) : scaled;
        }
}

void FiLM::Process(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                   const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                   int num_frames)
{
    Modulate(input.data(), input.outerStride(), condition, num_frames, _output.data(), _output.outerStride());
}

void FiLM::Process_(Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> input,
                    const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                    int num_frames)
{
    Modulate(input.data(), input.outerStride(), condition, num_frames, input.data(), input.outerStride());
}

void FiLM::Modulate(const float* input, long input_stride,
                    const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                    int num_frames, float* output, long output_stride)
{
    if(!_one_channel_mix.empty())
    {
        _modulate_by_one_channel(input, input_stride, condition.data(), condition.outerStride(), num_frames,
                                 output, output_stride);
        return;
    }
    Eigen::MatrixXf& scale_shift = _cond_to_scale_shift.GetOutput();
    const long stride = scale_shift.outerStride();
    const long chunk = scale_shift.cols();
    for(long t0 = 0; t0 < num_frames; t0 += chunk)
    {
        const long m = std::min<long>(chunk, num_frames - t0);
        _cond_to_scale_shift.process_into(condition.middleCols(t0, m), scale_shift.leftCols(m),
                                          static_cast<int>(m));
        for(long t = 0; t < m; ++t)
        {
            const float* x = input + (t0 + t) * input_stride;
            const float* scale = scale_shift.data() + t * stride;
            float* y = output + (t0 + t) * output_stride;
            if(_do_shift)
                for(int r = 0; r < _dim; ++r)
                    y[r] = x[r] * scale[r] + scale[_dim + r];
            else
                for(int r = 0; r < _dim; ++r)
                    y[r] = x[r] * scale[r];
        }
    }
}

namespace gating_activations
{

GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> input_activation_,
                                   std::shared_ptr<activations::Activation> gating_activation_,
                                   int num_channels_)
    : input_activation(std::move(input_activation_)), gating_activation(std::move(gating_activation_)),
      num_channels(num_channels_)
{
    if(num_channels < 1)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    input_buffer.resize(num_channels, 1);
    gating_buffer.resize(num_channels, 1);
    block_buffer.resize(static_cast<std::size_t>(block_floats(num_channels)));
    by_column = per_row(*input_activation) || per_row(*gating_activation);
}

namespace
{
// The input (both halves) and the output of a two-half activation, as matrices of `num_frames` columns.
Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>> halves(const float* input, int num_channels,
                                                                  long stride, int num_frames)
{
    return {input, 2 * num_channels, num_frames, Eigen::OuterStride<>(stride)};
}

Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>> activated_half(float* output, int num_channels,
                                                                    long stride, int num_frames)
{
    return {output, num_channels, num_frames, Eigen::OuterStride<>(stride)};
}

// Both halves of `b` rows of a two-half activation over runs of whole columns: each run's halves copied
// apart into `buffer`, each activated by its own function in one pass (the block activations compute every
// value alike wherever it lies), then column t of the output = combine(first(top), second(bottom), top) value
// by value, read before it is written (the output may be the input's top half).
template <typename Combine>
void activate_halves(const float* input, long input_stride, float* output, long output_stride, int num_frames,
                     long b, float* buffer, activations::Activation& first, activations::Activation& second,
                     Combine combine)
{
    const long columns = block_columns(b);
    float* top = buffer;
    float* bottom = top + b * columns;
    for(long t0 = 0; t0 < num_frames; t0 += columns)
    {
        const long m = std::min<long>(columns, num_frames - t0);
        for(long t = 0; t < m; ++t)
        {
            std::copy_n(input + (t0 + t) * input_stride, b, top + t * b);
            std::copy_n(input + (t0 + t) * input_stride + b, b, bottom + t * b);
        }
        first.apply(top, b * m);
        second.apply(bottom, b * m);
        for(long t = 0; t < m; ++t)
        {
            const float* x = input + (t0 + t) * input_stride;
            float* y = output + (t0 + t) * output_stride;
            for(long r = 0; r < b; ++r)
                y[r] = combine(top[t * b + r], bottom[t * b + r], x[r]);
        }
    }
}
} // namespace

std::int64_t GatingActivation::block_floats(int num_channels)
{
    return 2 * std::int64_t{num_channels} * block_columns(num_channels);
}

void GatingActivation::apply_block(const float* input, long input_stride, float* output, long output_stride,
                                   int num_frames)
{
    if(by_column)
        return apply(halves(input, num_channels, input_stride, num_frames),
                     activated_half(output, num_channels, output_stride, num_frames));
    activate_halves(input, input_stride, output, output_stride, num_frames, num_channels, block_buffer.data(),
                    *input_activation, *gating_activation,
                    [](float activated, float gate, float) { return activated * gate; });
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> input_activation_,
                                       std::shared_ptr<activations::Activation> blending_activation_,
                                       int num_channels_)
    : input_activation(std::move(input_activation_)), blending_activation(std::move(blending_activation_)),
      num_channels(num_channels_)
{
    // A blended layer needs at least one channel, like its gated twin.
    if(num_channels < 1)
        throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
    input_buffer.resize(num_channels, 1);
    activated_buffer.resize(num_channels, 1);
    alpha_buffer.resize(num_channels, 1);
    block_buffer.resize(static_cast<std::size_t>(GatingActivation::block_floats(num_channels)));
    by_column = per_row(*input_activation) || per_row(*blending_activation);
}

void BlendingActivation::apply_block(const float* input, long input_stride, float* output, long output_stride,
                                     int num_frames)
{
    if(by_column)
        return apply(halves(input, num_channels, input_stride, num_frames),
                     activated_half(output, num_channels, output_stride, num_frames));
    activate_halves(input, input_stride, output, output_stride, num_frames, num_channels, block_buffer.data(),
                    *input_activation, *blending_activation,
                    [](float activated, float alpha, float x)
                    { return alpha * activated + (1.0f - alpha) * x; });
}

} // namespace gating_activations

namespace wavenet
{
namespace detail
{

namespace
{

int gated_rows(const LayerParams& p)
{
    return p.bottleneck * (p.gating_mode == GatingMode::NONE ? 1 : 2);
}

/// A FiLM placement: its parameters and the channel count it modulates; the last two placements exist only
/// together with their 1x1 convolution.
struct FiLMPlacement
{
    const _FiLMParams& params;
    int dim;
    bool exists;
};

// What a layer costs a frame besides its products and FiLMs: its fixed charge; the activation of every
// value (both halves of a gated or blended layer, each by its own function); and the element-wise passes: the
// sum the activation reads, the head output added to the head sum, the residual sum, and for a gated or
// blended layer the copies of both halves and their combination.
std::int64_t operations_besides_products(const LayerParams& p)
{
    const std::int64_t b = p.bottleneck;
    const std::int64_t head_rows = p.head1x1_params.active ? p.head1x1_params.out_channels : b;
    std::int64_t activation = b * p.activation_config.operations_per_value();
    std::int64_t passes = gated_rows(p) + head_rows + p.channels;
    if(p.gating_mode != GatingMode::NONE)
    {
        activation += b * p.secondary_activation_config.operations_per_value();
        passes += (p.gating_mode == GatingMode::GATED ? 3 : 4) * b;
    }
    return limits::kLayerOperations + activation + passes * cost::kElementOperations;
}

std::array<FiLMPlacement, 8> film_placements(const LayerParams& p)
{
    const int rows = gated_rows(p);
    return {{{p.conv_pre_film_params, p.channels, true},
             {p.conv_post_film_params, rows, true},
             {p.input_mixin_pre_film_params, p.condition_size, true},
             {p.input_mixin_post_film_params, rows, true},
             {p.activation_pre_film_params, rows, true},
             {p.activation_post_film_params, p.bottleneck, true},
             {p.layer1x1_post_film_params, p.channels, p.layer1x1_params.active},
             {p.head1x1_post_film_params, p.head1x1_params.out_channels, p.head1x1_params.active}}};
}

void check_without_layer1x1(const LayerParams& p)
{
    if(p.bottleneck != p.channels)
        throw std::invalid_argument("When layer1x1.active is false, bottleneck (" +
                                    std::to_string(p.bottleneck) + ") must equal channels (" +
                                    std::to_string(p.channels) + ")");
    if(p.layer1x1_post_film_params.active)
        throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
}

void check_without_head1x1(const LayerParams& p)
{
    if(p.head1x1_post_film_params.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
}

} // namespace

Layer::Layer(const LayerParams& p)
    : _conv(p.channels, gated_rows(p), p.kernel_size, 1, p.dilation, p.groups_input),
      _input_mixin(p.condition_size, gated_rows(p), false, p.groups_input_mixin),
      _activation(activations::Activation::get_activation(p.activation_config)), _gating_mode(p.gating_mode),
      _bottleneck(p.bottleneck)
{
    const int b = p.bottleneck;
    if(p.layer1x1_params.active)
        _layer1x1 = std::make_unique<Conv1x1>(b, p.channels, true, p.layer1x1_params.groups);
    else
        check_without_layer1x1(p);

    if(p.head1x1_params.active)
        _head1x1 = std::make_unique<Conv1x1>(b, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    else
        check_without_head1x1(p);

    _use_z_as_head_output = !_head1x1 && _gating_mode == GatingMode::NONE;

    if(_gating_mode == GatingMode::BLENDED)
        _blending_activation = std::make_unique<gating_activations::BlendingActivation>(
            _activation, activations::Activation::get_activation(p.secondary_activation_config), b);
    else if(_gating_mode == GatingMode::GATED)
        _gating_activation = std::make_unique<gating_activations::GatingActivation>(
            _activation, activations::Activation::get_activation(p.secondary_activation_config), b);

    const auto placements = film_placements(p);
    const auto films = _films();
    for(std::size_t i = 0; i < films.size(); ++i)
        if(placements[i].exists && placements[i].params.active)
            *films[i] = std::make_unique<FiLM>(p.condition_size, placements[i].dim,
                                               placements[i].params.shift, placements[i].params.groups);
    _fuse_conv_and_mixin = !_conv.get_is_depthwise() && !_input_mixin.get_is_depthwise() &&
                           !_input_mixin.has_bias() && !_conv_post_film && !_input_mixin_post_film;
    _fuse_depthwise_conv_and_mixin = _conv.get_is_depthwise() && !_conv_post_film && !_input_mixin_post_film;
    _fuse_residual = _layer1x1 && !_layer1x1->get_is_depthwise() && !_layer1x1_post_film;
    _fuse_head1x1 = _head1x1 && !_head1x1->get_is_depthwise() && !_head1x1_post_film;
    // The exact tanh measured no faster in the product than in its own pass, so only the fast one goes there.
    if(_fuse_conv_and_mixin && _gating_mode == GatingMode::NONE && !_activation_pre_film &&
       dynamic_cast<const activations::ActivationFastTanh*>(_activation.get()) != nullptr)
        _product_activation = products::Finish::FastTanh;
}

std::int64_t Layer::num_weights(const LayerParams& p)
{
    const int rows = gated_rows(p);
    std::int64_t count = Conv1D::num_weights(p.channels, rows, p.kernel_size, true, p.groups_input) +
                         Conv1x1::num_weights(p.condition_size, rows, false, p.groups_input_mixin);
    if(p.layer1x1_params.active)
        count += Conv1x1::num_weights(p.bottleneck, p.channels, true, p.layer1x1_params.groups);
    else
        check_without_layer1x1(p);
    if(p.head1x1_params.active)
        count +=
            Conv1x1::num_weights(p.bottleneck, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    else
        check_without_head1x1(p);
    for(const FiLMPlacement& film : film_placements(p))
        if(film.exists && film.params.active)
            count += FiLM::num_weights(p.condition_size, film.dim, film.params.shift, film.params.groups);
    return count;
}

Cost Layer::cost(const LayerParams& p)
{
    const int rows = gated_rows(p);
    Cost result = Conv1D::cost(p.channels, rows, p.kernel_size, true, p.dilation, p.groups_input);
    result += Conv1x1::cost(p.condition_size, rows, false, p.groups_input_mixin);
    if(p.layer1x1_params.active)
        result += Conv1x1::cost(p.bottleneck, p.channels, true, p.layer1x1_params.groups);
    if(p.head1x1_params.active)
        result += Conv1x1::cost(p.bottleneck, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    for(const FiLMPlacement& film : film_placements(p))
        if(film.exists && film.params.active)
            result += FiLM::cost(p.condition_size, film.dim, film.params.shift, film.params.groups,
                                 &film.params == &p.input_mixin_pre_film_params);
    // The activation's block, the input block before a FiLM, a gated or blended activation's runs of
    // columns.
    result.memory_bytes +=
        cost::block_floats(rows + (p.conv_pre_film_params.active ? p.channels : 0)) +
        (p.gating_mode == GatingMode::NONE
             ? 0
             : cost::floats(gating_activations::GatingActivation::block_floats(p.bottleneck)));
    result.operations += operations_besides_products(p);
    return result;
}

std::array<std::unique_ptr<FiLM>*, 8> Layer::_films()
{
    return {&_conv_pre_film,       &_conv_post_film,       &_input_mixin_pre_film, &_input_mixin_post_film,
            &_activation_pre_film, &_activation_post_film, &_layer1x1_post_film,   &_head1x1_post_film};
}

void Layer::SetMaxBufferSize(int max_buffer_size)
{
    _conv.SetMaxBufferSize(max_buffer_size);
    _input_mixin.SetMaxBufferSize(max_buffer_size);
    // Written here so that the pages are mapped before the first block; every block writes them before it
    // reads them.
    _z.setZero(_conv.get_out_channels(), max_buffer_size);
    if(_layer1x1)
        _layer1x1->SetMaxBufferSize(max_buffer_size);
    if(_conv_pre_film)
        _input_block.setZero(_conv.get_in_channels(), max_buffer_size);
    if(_head1x1)
        _head1x1->SetMaxBufferSize(max_buffer_size);
    // Only the FiLM of the condition before the mix keeps its output (which the mix reads); the others
    // modulate their signal where it is, the one before the convolution straight into the convolution's
    // history.
    for(std::unique_ptr<FiLM>* film : _films())
        if(*film)
            (*film)->SetMaxBufferSize(max_buffer_size, film == &_input_mixin_pre_film);
}

void Layer::set_weights_(std::vector<float>::iterator& weights)
{
    _conv.set_weights_(weights);
    _input_mixin.set_weights_(weights);
    if(_layer1x1)
        _layer1x1->set_weights_(weights);
    if(_head1x1)
        _head1x1->set_weights_(weights);
    for(std::unique_ptr<FiLM>* film : _films())
        if(*film)
            (*film)->set_weights_(weights);
}

float* Layer::InputTarget(int num_frames)
{
    return _conv_pre_film ? _input_block.data() : _conv.InputSlot(num_frames);
}

void Layer::Process(const float* input_data, long input_stride, const Eigen::MatrixXf& condition,
                    int num_frames, float* next_data, long next_stride, float* head_sum,
                    bool head_sum_started)
{
    const long channels = _conv.get_in_channels();

    // The convolution's input block into its history, unless the caller already put it there.
    float* slot = _conv.InputSlot(num_frames);
    if(_conv_pre_film)
        _conv_pre_film->Modulate(input_data, input_stride, condition, num_frames, slot, channels);
    else if(slot != input_data)
        copy_frames(input_data, input_stride, slot, channels, channels, num_frames);

    const Eigen::MatrixXf& mixin_input =
        _input_mixin_pre_film ? _input_mixin_pre_film->GetOutput() : condition;
    if(_input_mixin_pre_film)
        _input_mixin_pre_film->Process(condition, condition, num_frames);

    // Where the activation is the head output as it stands, it adds itself to the head sum in its own pass,
    // or in the product's.
    const bool sum_with_activation = _use_z_as_head_output && !_activation_post_film && head_sum_started;
    _sum_conv_and_mixin(mixin_input, condition, num_frames, head_sum, sum_with_activation);
    if(_activation_pre_film)
        _activation_pre_film->Process_(_z, condition, num_frames);

    const long z_stride = _z.outerStride();
    switch(_gating_mode)
    {
    case GatingMode::NONE:
        if(_product_activation != products::Finish::None)
            break;
        if(sum_with_activation)
            _activation->apply_and_sum(_z.data(), head_sum, _z.rows() * num_frames);
        else
            _activation->apply(_z.leftCols(num_frames));
        break;
    case GatingMode::GATED:
        _gating_activation->apply_block(_z.data(), z_stride, _z.data(), z_stride, num_frames);
        break;
    case GatingMode::BLENDED:
        _blending_activation->apply_block(_z.data(), z_stride, _z.data(), z_stride, num_frames);
        break;
    }

    // From here on the activated signal is the top `_bottleneck` rows of `_z`.
    if(_activation_post_film)
        _activation_post_film->Modulate(_z.data(), z_stride, condition, num_frames, _z.data(), z_stride);

    if(!sum_with_activation)
        _head_output(condition, num_frames, head_sum, head_sum_started);
    _residual(input_data, input_stride, condition, num_frames, next_data, next_stride);
}

void Layer::_sum_conv_and_mixin(const Eigen::MatrixXf& mixin_input, const Eigen::MatrixXf& condition,
                                int num_frames, float* head_sum, bool sum_with_activation)
{
    if(_fuse_conv_and_mixin)
    {
        // z = conv(input) + mixin(condition) in one pass of the product kernels, straight into z.
        const products::Term mixin{_input_mixin.packed_weights(), mixin_input.data(),
                                   static_cast<long>(mixin_input.outerStride())};
        products::Finishing finishing;
        finishing.kind = _product_activation;
        if(_product_activation != products::Finish::None && sum_with_activation)
        {
            finishing.sum = head_sum;
            finishing.sum_stride = _z.rows();
        }
        _conv.ProcessWritten(num_frames, &mixin, _z.data(), _z.outerStride(), finishing);
        return;
    }
    _input_mixin.process_(mixin_input, num_frames);
    if(_input_mixin_post_film)
        _input_mixin_post_film->Process_(_input_mixin.GetOutput(), condition, num_frames);
    const Eigen::MatrixXf& mixin = _input_mixin.GetOutput();
    if(_fuse_depthwise_conv_and_mixin)
    {
        // The per-channel convolution adds the mixin's output as it stores z.
        _conv.ProcessWrittenDepthwise(num_frames, mixin.data(), _z.data(), _z.outerStride());
        return;
    }
    Eigen::MatrixXf& conv_output = _conv.GetOutput();
    _conv.ProcessWritten(num_frames, nullptr, conv_output.data(), conv_output.outerStride());
    if(_conv_post_film)
        _conv_post_film->Process_(conv_output, condition, num_frames);
    add_frames(conv_output.data(), conv_output.outerStride(), mixin.data(), mixin.outerStride(), _z.data(),
               _z.outerStride(), _z.rows(), num_frames);
}

void Layer::_head_output(const Eigen::MatrixXf& condition, int num_frames, float* head_sum,
                         bool head_sum_started)
{
    const float* z = _z.data();
    const long z_stride = _z.outerStride();
    if(_head1x1)
    {
        const long rows = _head1x1->get_out_channels();
        if(_fuse_head1x1)
        {
            // head sum = head sum + (1x1(activation) + bias) in one pass.
            mix_onto(*_head1x1, z, z_stride, head_sum_started ? head_sum : nullptr, rows, head_sum, rows,
                     num_frames);
            return;
        }
        if(_head1x1->get_is_depthwise() && !_head1x1_post_film)
        {
            _head1x1->process_depthwise(z, z_stride, head_sum, rows, num_frames,
                                        head_sum_started ? head_sum : nullptr);
            return;
        }
        _head1x1->process_(_z.topRows(_bottleneck), num_frames);
        if(_head1x1_post_film)
            _head1x1_post_film->Process_(_head1x1->GetOutput(), condition, num_frames);
        z = _head1x1->GetOutput().data();
        if(head_sum_started)
            products::accumulate(head_sum, z, rows * num_frames);
        else
            std::copy_n(z, rows * num_frames, head_sum);
        return;
    }
    // The activated signal itself: all of z without gating (whole columns, one run), its top half with.
    const long rows = _bottleneck;
    if(!head_sum_started)
        copy_frames(z, z_stride, head_sum, rows, rows, num_frames);
    else if(z_stride == rows)
        products::accumulate(head_sum, z, rows * num_frames);
    else
        add_frames(head_sum, rows, z, z_stride, head_sum, rows, rows, num_frames);
}

void Layer::_residual(const float* input, long input_stride, const Eigen::MatrixXf& condition, int num_frames,
                      float* next, long next_stride)
{
    const long channels = _conv.get_in_channels();
    if(!_layer1x1)
    {
        copy_frames(input, input_stride, next, next_stride, channels, num_frames);
        return;
    }
    if(_fuse_residual)
    {
        // next = input + (1x1(activation) + bias) in one pass, the input added last.
        mix_onto(*_layer1x1, _z.data(), _z.outerStride(), input, input_stride, next, next_stride, num_frames);
        return;
    }
    if(_layer1x1->get_is_depthwise() && !_layer1x1_post_film && input_stride == next_stride)
    {
        // next = (gain x activation + bias) + input, per channel in one pass.
        _layer1x1->process_depthwise(_z.data(), _z.outerStride(), next, next_stride, num_frames, input);
        return;
    }
    _layer1x1->process_(_z.topRows(_bottleneck), num_frames);
    if(_layer1x1_post_film)
        _layer1x1_post_film->Process_(_layer1x1->GetOutput(), condition, num_frames);
    const Eigen::MatrixXf& mixed = _layer1x1->GetOutput();
    add_frames(input, input_stride, mixed.data(), mixed.outerStride(), next, next_stride, channels,
               num_frames);
}

} // namespace detail
} // namespace wavenet
} // namespace neural
