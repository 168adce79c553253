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

Cost FiLM::cost(int condition_size, int dim, bool shift, int groups)
{
    Cost result = Conv1x1::cost(condition_size, conditioning_rows(dim, shift), true, groups);
    result += Cost{cost::block_floats(dim), dim};
    return result;
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    _cond_to_scale_shift.SetMaxBufferSize(max_buffer_size);
    _output.setZero(_dim, max_buffer_size);
}

void FiLM::set_weights_(std::vector<float>::iterator& weights)
{
    _cond_to_scale_shift.set_weights_(weights);
}

void FiLM::Process(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                   const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                   int num_frames)
{
    _cond_to_scale_shift.process_(condition, num_frames);
    const auto& scale_shift = _cond_to_scale_shift.GetOutput();
    auto out = _output.leftCols(num_frames);
    const auto x = input.topLeftCorner(_dim, num_frames);
    if(_do_shift)
        out.array() = x.array() * scale_shift.topLeftCorner(_dim, num_frames).array() +
                      scale_shift.block(_dim, 0, _dim, num_frames).array();
    else
        out.array() = x.array() * scale_shift.topLeftCorner(_dim, num_frames).array();
}

void FiLM::Process_(Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>> input,
                    const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& condition,
                    int num_frames)
{
    Process(input, condition, num_frames);
    input.topLeftCorner(_dim, num_frames) = _output.leftCols(num_frames);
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
    _fuse_residual = _layer1x1 && !_layer1x1->get_is_depthwise() && !_layer1x1_post_film;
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
            result += FiLM::cost(p.condition_size, film.dim, film.params.shift, film.params.groups);
    // The activation's block, the input block before a FiLM, the head output; what the layer does besides
    // its products.
    const std::int64_t head_rows = p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
    result += Cost{cost::block_floats(rows + (p.conv_pre_film_params.active ? p.channels : 0) + head_rows),
                   limits::kLayerOperations};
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
    _output_head.setZero(_head1x1 ? _head1x1->get_out_channels() : _bottleneck, max_buffer_size);
    if(_head1x1)
        _head1x1->SetMaxBufferSize(max_buffer_size);
    for(std::unique_ptr<FiLM>* film : _films())
        if(*film)
            (*film)->SetMaxBufferSize(max_buffer_size);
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
    using ConstView = Eigen::Map<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
    using View = Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
    const long channels = _conv.get_in_channels();
    const ConstView input(input_data, channels, num_frames, Eigen::OuterStride<>(input_stride));
    View next(next_data, channels, num_frames, Eigen::OuterStride<>(next_stride));

    // The convolution's input block into its history, unless the caller already put it there.
    float* slot = _conv.InputSlot(num_frames);
    if(_conv_pre_film)
    {
        _conv_pre_film->Process(input, condition, num_frames);
        View(slot, channels, num_frames, Eigen::OuterStride<>(channels)) =
            _conv_pre_film->GetOutput().leftCols(num_frames);
    }
    else if(slot != input_data)
        View(slot, channels, num_frames, Eigen::OuterStride<>(channels)) = input;

    const Eigen::MatrixXf& mixin_input =
        _input_mixin_pre_film ? _input_mixin_pre_film->GetOutput() : condition;
    if(_input_mixin_pre_film)
        _input_mixin_pre_film->Process(condition, condition, num_frames);

    // Where the activation is the head output as it stands, it adds itself to the head sum in its own pass,
    // or in the product's.
    const bool sum_with_activation = _use_z_as_head_output && !_activation_post_film && head_sum_started;
    const bool activated = _product_activation != products::Finish::None;
    if(_fuse_conv_and_mixin)
    {
        // z = conv(input) + mixin(condition) in one pass of the product kernels, straight into z.
        const products::Term mixin{_input_mixin.packed_weights(), mixin_input.data(),
                                   static_cast<long>(mixin_input.outerStride())};
        products::Finishing finishing;
        finishing.kind = _product_activation;
        if(activated && sum_with_activation)
        {
            finishing.sum = head_sum;
            finishing.sum_stride = _z.rows();
        }
        _conv.ProcessWritten(num_frames, &mixin, _z.data(), _z.outerStride(), finishing);
    }
    else
    {
        Eigen::MatrixXf& conv_output = _conv.GetOutput();
        _conv.ProcessWritten(num_frames, nullptr, conv_output.data(), conv_output.outerStride());
        if(_conv_post_film)
            _conv_post_film->Process_(conv_output, condition, num_frames);
        _input_mixin.process_(mixin_input, num_frames);
        if(_input_mixin_post_film)
            _input_mixin_post_film->Process_(_input_mixin.GetOutput(), condition, num_frames);
        _z.leftCols(num_frames) =
            conv_output.leftCols(num_frames) + _input_mixin.GetOutput().leftCols(num_frames);
    }
    if(_activation_pre_film)
        _activation_pre_film->Process_(_z, condition, num_frames);

    switch(_gating_mode)
    {
    case GatingMode::NONE:
        if(activated)
            break;
        if(sum_with_activation)
            _activation->apply_and_sum(_z.data(), head_sum, _z.rows() * num_frames);
        else
            _activation->apply(_z.leftCols(num_frames));
        break;
    case GatingMode::GATED:
        _gating_activation->apply(_z.leftCols(num_frames), _z.topRows(_bottleneck).leftCols(num_frames));
        break;
    case GatingMode::BLENDED:
        _blending_activation->apply(_z.leftCols(num_frames), _z.topRows(_bottleneck).leftCols(num_frames));
        break;
    }

    // From here on the activated signal is the top `_bottleneck` rows of `_z`.
    if(_activation_post_film)
        _activation_post_film->Process_(_z.topRows(_bottleneck), condition, num_frames);

    if(_layer1x1 && !_fuse_residual)
    {
        _layer1x1->process_(_z.topRows(_bottleneck), num_frames);
        if(_layer1x1_post_film)
            _layer1x1_post_film->Process_(_layer1x1->GetOutput(), condition, num_frames);
    }

    if(_head1x1)
    {
        _head1x1->process_(_z.topRows(_bottleneck), num_frames);
        if(_head1x1_post_film)
            _head1x1_post_film->Process_(_head1x1->GetOutput(), condition, num_frames);
        _output_head.leftCols(num_frames) = _head1x1->GetOutput().leftCols(num_frames);
    }
    else if(!_use_z_as_head_output)
        _output_head.leftCols(num_frames) = _z.topLeftCorner(_bottleneck, num_frames);

    if(!sum_with_activation)
    {
        // Whole columns (the head output has exactly the head-sum rows), so they add as one run.
        const auto head = GetOutputHead().leftCols(num_frames);
        if(head_sum_started)
            products::accumulate(head_sum, head.data(), head.size());
        else
            std::copy_n(head.data(), head.size(), head_sum);
    }

    if(_fuse_residual)
    {
        // next = input + (1x1(activation) + bias) in one pass, the input added last.
        const products::Term mix{_layer1x1->packed_weights(), _z.data(), static_cast<long>(_z.outerStride())};
        products::Product p;
        p.rows = static_cast<int>(channels);
        p.frames = num_frames;
        p.terms = &mix;
        p.num_terms = 1;
        p.bias = _layer1x1->packed_bias();
        p.init = input_data;
        p.init_stride = input_stride;
        p.output = next_data;
        p.output_stride = next_stride;
        products::multiply(p);
    }
    else if(_layer1x1)
        next = input + _layer1x1->GetOutput().leftCols(num_frames);
    else
        next = input;
}

} // namespace detail
} // namespace wavenet
} // namespace neural
