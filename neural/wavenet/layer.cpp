#include "neural/wavenet/layer.h"

#include <stdexcept>
#include <string>

namespace neural
{

FiLM::FiLM(int condition_size, int dim, bool shift, int groups)
    : _cond_to_scale_shift(condition_size, shift ? 2 * dim : dim, true, groups), _do_shift(shift), _dim(dim)
{
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    _cond_to_scale_shift.SetMaxBufferSize(max_buffer_size);
    _output.resize(_dim, max_buffer_size);
}

void FiLM::set_weights_(std::vector<float>::iterator& weights)
{
    _cond_to_scale_shift.set_weights_(weights);
}

long FiLM::num_weights() const
{
    return wavenet::detail::conv1x1_num_weights(_cond_to_scale_shift, true);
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

long conv1x1_num_weights(const Conv1x1& conv, bool bias)
{
    const long out = conv.get_out_channels();
    const long matrix = conv.get_is_depthwise() ? out : out * conv.get_in_channels() / conv.get_groups();
    return matrix + (bias ? out : 0);
}

namespace
{
std::unique_ptr<FiLM> make_film(const _FiLMParams& params, int condition_size, int dim)
{
    if(!params.active)
        return nullptr;
    return std::make_unique<FiLM>(condition_size, dim, params.shift, params.groups);
}
} // namespace

Layer::Layer(const LayerParams& p)
    : _conv(p.channels, p.bottleneck * (p.gating_mode == GatingMode::NONE ? 1 : 2), p.kernel_size, 1,
            p.dilation, p.groups_input),
      _input_mixin(p.condition_size, p.bottleneck * (p.gating_mode == GatingMode::NONE ? 1 : 2), false,
                   p.groups_input_mixin),
      _activation(activations::Activation::get_activation(p.activation_config)), _gating_mode(p.gating_mode),
      _bottleneck(p.bottleneck)
{
    const int b = p.bottleneck;
    const int ch = p.channels;
    const int gated_rows = b * (p.gating_mode == GatingMode::NONE ? 1 : 2);

    if(p.layer1x1_params.active)
        _layer1x1 = std::make_unique<Conv1x1>(b, ch, true, p.layer1x1_params.groups);
    else
    {
        if(b != ch)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(b) +
                                        ") must equal channels (" + std::to_string(ch) + ")");
        if(p.layer1x1_post_film_params.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    const int h = p.head1x1_params.out_channels;
    if(p.head1x1_params.active)
        _head1x1 = std::make_unique<Conv1x1>(b, h, true, p.head1x1_params.groups);
    else if(p.head1x1_post_film_params.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");

    _use_z_as_head_output = !_head1x1 && _gating_mode == GatingMode::NONE;

    if(_gating_mode == GatingMode::BLENDED)
        _blending_activation = std::make_unique<gating_activations::BlendingActivation>(
            _activation, activations::Activation::get_activation(p.secondary_activation_config), b);
    else if(_gating_mode == GatingMode::GATED)
        _gating_activation = std::make_unique<gating_activations::GatingActivation>(
            _activation, activations::Activation::get_activation(p.secondary_activation_config), b);

    const int cd = p.condition_size;
    _conv_pre_film = make_film(p.conv_pre_film_params, cd, ch);
    _conv_post_film = make_film(p.conv_post_film_params, cd, gated_rows);
    _input_mixin_pre_film = make_film(p.input_mixin_pre_film_params, cd, cd);
    _input_mixin_post_film = make_film(p.input_mixin_post_film_params, cd, gated_rows);
    _activation_pre_film = make_film(p.activation_pre_film_params, cd, gated_rows);
    _activation_post_film = make_film(p.activation_post_film_params, cd, b);
    if(_layer1x1)
        _layer1x1_post_film = make_film(p.layer1x1_post_film_params, cd, ch);
    if(_head1x1)
        _head1x1_post_film = make_film(p.head1x1_post_film_params, cd, h);
}

void Layer::SetMaxBufferSize(int max_buffer_size)
{
    _conv.SetMaxBufferSize(max_buffer_size);
    _input_mixin.SetMaxBufferSize(max_buffer_size);
    _z.resize(_conv.get_out_channels(), max_buffer_size);
    if(_layer1x1)
        _layer1x1->SetMaxBufferSize(max_buffer_size);
    _output_next_layer.resize(_conv.get_in_channels(), max_buffer_size);
    _output_head =
        Eigen::MatrixXf::Zero(_head1x1 ? _head1x1->get_out_channels() : _bottleneck, max_buffer_size);
    if(_head1x1)
        _head1x1->SetMaxBufferSize(max_buffer_size);
    for(FiLM* film : {_conv_pre_film.get(), _conv_post_film.get(), _input_mixin_pre_film.get(),
                      _input_mixin_post_film.get(), _activation_pre_film.get(), _activation_post_film.get(),
                      _layer1x1_post_film.get(), _head1x1_post_film.get()})
        if(film != nullptr)
            film->SetMaxBufferSize(max_buffer_size);
}

void Layer::set_weights_(std::vector<float>::iterator& weights)
{
    _conv.set_weights_(weights);
    _input_mixin.set_weights_(weights);
    if(_layer1x1)
        _layer1x1->set_weights_(weights);
    if(_head1x1)
        _head1x1->set_weights_(weights);
    for(FiLM* film : {_conv_pre_film.get(), _conv_post_film.get(), _input_mixin_pre_film.get(),
                      _input_mixin_post_film.get(), _activation_pre_film.get(), _activation_post_film.get(),
                      _layer1x1_post_film.get(), _head1x1_post_film.get()})
        if(film != nullptr)
            film->set_weights_(weights);
}

long Layer::num_weights() const
{
    long count = _conv.get_num_weights() + conv1x1_num_weights(_input_mixin, false);
    if(_layer1x1)
        count += conv1x1_num_weights(*_layer1x1, true);
    if(_head1x1)
        count += conv1x1_num_weights(*_head1x1, true);
    for(const FiLM* film : {_conv_pre_film.get(), _conv_post_film.get(), _input_mixin_pre_film.get(),
                            _input_mixin_post_film.get(), _activation_pre_film.get(),
                            _activation_post_film.get(), _layer1x1_post_film.get(), _head1x1_post_film.get()})
        if(film != nullptr)
            count += film->num_weights();
    return count;
}

void Layer::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
    if(_conv_pre_film)
    {
        _conv_pre_film->Process(input, condition, num_frames);
        _conv.Process(_conv_pre_film->GetOutput(), num_frames);
    }
    else
        _conv.Process(input, num_frames);
    if(_conv_post_film)
        _conv_post_film->Process_(_conv.GetOutput(), condition, num_frames);

    if(_input_mixin_pre_film)
    {
        _input_mixin_pre_film->Process(condition, condition, num_frames);
        _input_mixin.process_(_input_mixin_pre_film->GetOutput(), num_frames);
    }
    else
        _input_mixin.process_(condition, num_frames);
    if(_input_mixin_post_film)
        _input_mixin_post_film->Process_(_input_mixin.GetOutput(), condition, num_frames);

    auto z = _z.leftCols(num_frames);
    z = _conv.GetOutput().leftCols(num_frames) + _input_mixin.GetOutput().leftCols(num_frames);
    if(_activation_pre_film)
        _activation_pre_film->Process_(_z, condition, num_frames);

    switch(_gating_mode)
    {
    case GatingMode::NONE:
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

    if(_layer1x1)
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

    if(_layer1x1)
        _output_next_layer.leftCols(num_frames) =
            input.leftCols(num_frames) + _layer1x1->GetOutput().leftCols(num_frames);
    else
        _output_next_layer.leftCols(num_frames) = input.leftCols(num_frames);
}

} // namespace detail
} // namespace wavenet
} // namespace neural
