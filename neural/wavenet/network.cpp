/*
 * Runs the general WaveNet on blocks of doubles. Each block is converted to float, optionally
 * passed through a condition model, then sent through the layer arrays in turn. Each array hands
 * its layer output and its head output to the next array. The last head output is then scaled, and
 * passed through the post-stack head if there is one, into the double output. The constructor
 * refuses a bad configuration and counts weights and cost before it allocates anything. The flat
 * weight list is read in one fixed order: per array the input rechannel, its layers and its head
 * rechannel; then the head's convolutions; the scale last.
 */
#include "neural/wavenet/network.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "neural/bounds.h"
#include "neural/engine_limits.h"
#include "neural/wavenet/bounds.h"

namespace neural
{
namespace wavenet
{
namespace detail
{

// Builds one Layer for each entry of `dilations`. The input rechannel has no bias. The head
// rechannel reads `head_input_channels(p)` rows, which is also the height of `_head_inputs`.
LayerArray::LayerArray(const LayerArrayParams& p)
    : _rechannel(p.input_size, p.channels, false, 1),
      _head_rechannel(head_input_channels(p), p.head_size, p.head_kernel_size, p.head_bias ? 1 : 0,
                      p.head_dilation, 1),
      _head_input_channels(head_input_channels(p))
{
    _layers.reserve(p.dilations.size());
    for(std::size_t i = 0; i < p.dilations.size(); ++i)
        _layers.emplace_back(LayerParams::of_array(p, i));
}

// Both matrices are zero-filled, so a block that writes fewer rows or frames never reads stale
// values left from an earlier size.
void LayerArray::SetMaxBufferSize(int max_buffer_size)
{
    _rechannel.SetMaxBufferSize(max_buffer_size);
    _head_rechannel.SetMaxBufferSize(max_buffer_size);
    for(Layer& layer : _layers)
        layer.SetMaxBufferSize(max_buffer_size);
    _layer_outputs.setZero(_get_channels(), max_buffer_size);
    _head_inputs.setZero(_head_input_channels, max_buffer_size);
}

// The order is rechannel, then layers in order, then head rechannel. `num_weights` counts in this
// order, and the slicing in slimmable.cpp walks the full list in this same order; changing one
// without the others shifts every later weight.
void LayerArray::set_weights_(std::vector<float>::iterator& weights)
{
    _rechannel.set_weights_(weights);
    for(Layer& layer : _layers)
        layer.set_weights_(weights);
    _head_rechannel.set_weights_(weights);
}

// Sums the same three parts that `set_weights_` reads. Dilation does not enter the head
// rechannel's count. Each layer's share is counted from the same `LayerParams::of_array` the
// constructor builds it from.
std::int64_t LayerArray::num_weights(const LayerArrayParams& p)
{
    std::int64_t count =
        Conv1x1::num_weights(p.input_size, p.channels, false, 1) +
        Conv1D::num_weights(head_input_channels(p), p.head_size, p.head_kernel_size, p.head_bias, 1);
    for(std::size_t i = 0; i < p.dilations.size(); ++i)
        count += Layer::num_weights(LayerParams::of_array(p, i));
    return count;
}

// Adds to the products of the convolutions and layers one block of floats for the layer outputs
// plus the head sum, and one fixed layer charge.
Cost LayerArray::cost(const LayerArrayParams& p)
{
    Cost result = Conv1x1::cost(p.input_size, p.channels, false, 1);
    result += Conv1D::cost(head_input_channels(p), p.head_size, p.head_kernel_size, p.head_bias,
                           p.head_dilation, 1);
    for(std::size_t i = 0; i < p.dilations.size(); ++i)
        result += Layer::cost(LayerParams::of_array(p, i));
    // The layer outputs and the head sum; what the array does besides its products.
    result += Cost{cost::block_floats(p.channels + head_input_channels(p)), limits::kLayerOperations};
    return result;
}

void LayerArray::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
    _process_layers(input, condition, num_frames, true);
}

// `head_inputs` may have more rows than this array sums: WaveNet::_check_dimensions allows up to
// the previous head_size. Only its leading `_head_input_channels` rows are taken.
void LayerArray::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition,
                         const Eigen::MatrixXf& head_inputs, int num_frames)
{
    if(head_inputs.rows() == _head_input_channels)
        // Whole columns: one run of floats (Eigen would copy the corner column by column).
        std::copy_n(head_inputs.data(), _head_input_channels * static_cast<long>(num_frames),
                    _head_inputs.data());
    else
        _head_inputs.leftCols(num_frames) = head_inputs.topLeftCorner(_head_input_channels, num_frames);
    ProcessInner(input, condition, num_frames);
}

void LayerArray::ProcessInner(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
    _process_layers(input, condition, num_frames, false);
}

void LayerArray::_process_layers(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition,
                                 int num_frames, bool head_sum_from_zero)
{
    // Without layers `_get_channels` is 0.
    const long channels = _get_channels();
    // `head_started` false means `_head_inputs` holds no valid start for the head sum yet. That is
    // the case only for a zero-started array before its first layer runs.
    bool head_started = !head_sum_from_zero;
    // With no layers there is no layer input to write into, so the rechannel's own output is
    // copied out.
    if(_layers.empty())
    {
        _rechannel.process_(input, num_frames);
        _layer_outputs.leftCols(num_frames) = _rechannel.GetOutput().leftCols(num_frames);
    }
    else
    {
        // The rechannel writes the first layer's input where that layer reads it, and each layer writes the
        // next one's input likewise (into its convolution's history), the last one into the array's output.
        float* layer_input = _layers.front().InputTarget(num_frames);
        _rechannel.process_into(input, Eigen::Map<Eigen::MatrixXf>(layer_input, channels, num_frames),
                                num_frames);
        for(std::size_t i = 0; i < _layers.size(); ++i)
        {
            // The last layer writes into `_layer_outputs`, which the next array (or nothing) reads
            // through GetLayerOutputs.
            float* next =
                i + 1 < _layers.size() ? _layers[i + 1].InputTarget(num_frames) : _layer_outputs.data();
            // The head-sum flag is passed per layer. Only the first layer of a zero-started array
            // sees it false.
            _layers[i].Process(layer_input, channels, condition, num_frames, next, channels,
                               _head_inputs.data(), head_started);
            layer_input = next;
            // From the second layer on, `_head_inputs` already holds a sum.
            head_started = true;
        }
    }
    // Reached with false only when the array has no layers and starts from zero. The head sum is
    // then plain zeros.
    if(!head_started)
        _head_inputs.leftCols(num_frames).setZero();
    if(_head_rechannel.get_kernel_size() == 1 && !_head_rechannel.get_is_depthwise())
        // No history to keep: straight from the head sum, without copying it into the convolution's ring.
        _head_rechannel.process_(_head_inputs, _head_rechannel.GetOutput(), 0, num_frames, 0);
    else
        _head_rechannel.Process(_head_inputs, num_frames);
}

// Adds (kernel_size - 1) * dilation over the layers and the head rechannel. For example, kernel 3
// with dilations 1, 2, 4 and a head kernel of 1 gives 2 + 4 + 8 + 0 = 14 frames.
int LayerArray::get_receptive_field() const
{
    int field = 0;
    for(const Layer& layer : _layers)
        field += static_cast<int>(layer.get_kernel_size() - 1) * layer.get_dilation();
    field += static_cast<int>(_head_rechannel.get_kernel_size() - 1) * _head_rechannel.get_dilation();
    return field;
}

namespace
{

// Shared by the constructor and `num_weights`, so both refuse the same configurations in the same
// order.
void check_head(const HeadParams& p)
{
    if(p.kernel_sizes.empty())
        throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
    for(const int kernel_size : p.kernel_sizes)
    {
        if(kernel_size < 1)
            throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        // The same activation is tested once per entry. An empty list has already been refused
        // above.
        if(!activations::Activation::get_activation(p.activation))
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    }
}

} // namespace

// Each step gets its own activation object and a biased, undilated, ungrouped convolution.
// `head_conv_widths` gives each step's input and output widths.
Head::Head(const HeadParams& p) : _in_channels(p.in_channels), _out_channels(p.out_channels)
{
    check_head(p);
    const std::size_t count = p.kernel_sizes.size();
    _convs.reserve(count);
    for(std::size_t i = 0; i < count; ++i)
    {
        _activations.push_back(activations::Activation::get_activation(p.activation));
        const auto [in, out] = head_conv_widths(p, i);
        _convs.emplace_back(in, out, p.kernel_sizes[i], 1, 1, 1);
    }
}

// Counts with bias, matching the constructor's bias argument of 1.
std::int64_t Head::num_weights(const HeadParams& p)
{
    check_head(p);
    std::int64_t count = 0;
    for(std::size_t i = 0; i < p.kernel_sizes.size(); ++i)
    {
        const auto [in, out] = head_conv_widths(p, i);
        count += Conv1D::num_weights(in, out, p.kernel_sizes[i], true, 1);
    }
    return count;
}

// Each step is charged its convolution, one fixed layer charge, and the activation plus one
// element pass over its `in` input values.
Cost Head::cost(const HeadParams& p)
{
    Cost result;
    for(std::size_t i = 0; i < p.kernel_sizes.size(); ++i)
    {
        const auto [in, out] = head_conv_widths(p, i);
        result += Conv1D::cost(in, out, p.kernel_sizes[i], true, 1, 1);
        // The activation of its input (and the scaling before the first), and its fixed charge.
        result.operations +=
            limits::kLayerOperations + in * (p.activation.operations_per_value() + cost::kElementOperations);
    }
    return result;
}

void Head::SetMaxBufferSize(int max_buffer_size)
{
    for(Conv1D& conv : _convs)
        conv.SetMaxBufferSize(max_buffer_size);
}

void Head::set_weights_(std::vector<float>::iterator& weights)
{
    for(Conv1D& conv : _convs)
        conv.set_weights_(weights);
}

// Starts at 1 and adds kernel_size - 1 per step. Kernel sizes {3, 3} give 5. WaveNet adds this
// value minus 1 to its prewarm.
int Head::receptive_field() const
{
    int field = 1;
    for(const Conv1D& conv : _convs)
        field += static_cast<int>(conv.get_kernel_size()) - 1;
    return field;
}

// Each step's input is activated in place, then convolved. The output of one step becomes the
// input of the next, and the last convolution's output is the result.
void Head::process(Eigen::MatrixXf& input, int num_frames)
{
    Eigen::MatrixXf* step_input = &input;
    for(std::size_t i = 0; i < _convs.size(); ++i)
    {
        // Treats the first in_channels * num_frames floats as the block. That only holds if the
        // matrix has exactly in_channels rows, so that its leading columns form one run.
        _activations[i]->apply(step_input->data(), _convs[i].get_in_channels() * num_frames);
        _convs[i].Process(*step_input, num_frames);
        step_input = &_convs[i].GetOutput();
    }
}

} // namespace detail

namespace
{
// Called inside the base-class initializer, so an empty array list is refused here before anything
// else is built.
int output_channels(const std::vector<LayerArrayParams>& arrays, bool with_head,
                    const std::optional<HeadParams>& head_params)
{
    if(arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    return with_head && head_params ? head_params->out_channels : arrays.back().head_size;
}
} // namespace

// The order is: bounds, condition channels, head presence and width, per-array widths and weight
// count, then dimensions, then the provided weight count, then cost. Only after all of these are
// buffers and layers built.
WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale,
                 bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp, double expected_sample_rate_)
    : DSP(in_channels_, output_channels(params, with_head, head_params), expected_sample_rate_),
      _condition_dsp(std::move(condition_dsp)), _head_scale(head_scale)
{
    // Everything is checked and the weights counted before anything is sized: the configuration's own
    // refusals come in their order, then the weight count.
    check_bounds(in_channels, params, with_head && head_params ? &*head_params : nullptr);

    // The condition model receives the network's own input, so its input width must equal
    // `in_channels`.
    if(_condition_dsp && _condition_dsp->NumInputChannels() != in_channels)
    {
        std::stringstream message;
        message << "input channels of WaveNet (" << in_channels
                << ") don't match input channels of condition DSP (" << _condition_dsp->NumInputChannels()
                << "!\n";
        throw std::runtime_error(message.str());
    }

    // The single scale weight that `set_weights_` reads last.
    _num_weights = 1; // the head scale
    if(with_head)
    {
        if(!head_params)
            throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
        // The head reads the last array's head output, so its input width must equal that
        // head_size.
        if(head_params->in_channels != params.back().head_size)
        {
            std::stringstream message;
            message << "WaveNet head in_channels (" << head_params->in_channels
                    << ") must match last layer array head_size (" << params.back().head_size << ")";
            throw std::runtime_error(message.str());
        }
        _num_weights += detail::Head::num_weights(*head_params);
    }
    else if(head_params)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

    for(std::size_t a = 0; a < params.size(); ++a)
    {
        // With a condition model, every array's condition input is that model's output.
        if(_condition_dsp && params[a].condition_size != _condition_dsp->NumOutputChannels())
        {
            std::stringstream message;
            message << "condition_size of layer " << a << " (" << params[a].condition_size
                    << ") doesn't match output channels of condition DSP ("
                    << _condition_dsp->NumOutputChannels() << "!\n";
            throw std::runtime_error(message.str());
        }
        _num_weights += detail::LayerArray::num_weights(params[a]);
        // An array reads the previous array's layer output. This check compares its channels
        // against the previous head_size, which is the width the previous head output hands on.
        if(a >= 1 && params[a].channels != params[a - 1].head_size)
        {
            std::stringstream message;
            message << "channels of layer " << a << " (" << params[a].channels
                    << ") doesn't match head_size of preceding layer (" << params[a - 1].head_size << "!\n";
            throw std::runtime_error(message.str());
        }
    }
    _check_dimensions(params);
    // Checked before any allocation, so a list of the wrong length fails without building
    // anything.
    _check_weight_count(weights.size());

    // Before anything is sized. The condition model was built before this network: the memory check counts
    // it among the models already built.
    Cost own{cost::block_floats(2 * std::int64_t{in_channels}), 0};
    // The first term covers the input and condition blocks, two blocks of `in_channels` floats.
    for(const LayerArrayParams& array : params)
        own += detail::LayerArray::cost(array);
    if(with_head)
    {
        own += detail::Head::cost(*head_params);
        // `_head_input`, the scaled copy the head overwrites in place.
        own.memory_bytes += cost::block_floats(head_params->in_channels);
    }
    if(_condition_dsp)
        // The condition's input and output blocks, as doubles and as floats.
        own.memory_bytes += 3 * cost::block_floats(in_channels + _condition_dsp->NumOutputChannels());
    // Both limits are checked against the network's own cost. The condition model was counted
    // where it was built.
    check_memory(own.memory_bytes, "WaveNet: ");
    check_operations_per_sample(own.operations, "WaveNet: ");
    _own_cost = own;

    _slicer = BlockSlicer(in_channels, out_channels);
    if(with_head)
        _head = std::make_unique<detail::Head>(*head_params);
    _layer_arrays.reserve(params.size());
    for(const LayerArrayParams& array : params)
        _layer_arrays.emplace_back(array);
    // Reads the weights into the arrays and head just built. It checks the count once more, since
    // it is also public.
    set_weights_(weights);

    // Within the engine's limits the sum fits; a condition model built elsewhere may report any count.
    std::int64_t prewarm = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
    // Starts from the condition model's prewarm, or 1. For example, no condition model, one array
    // with a field of 14 and no head give 15 samples.
    for(const auto& array : _layer_arrays)
        prewarm += array.get_receptive_field();
    if(_head)
        prewarm += _head->receptive_field() - 1;
    // Clamps a sum from a condition model built elsewhere that could pass INT_MAX.
    _prewarm_samples = static_cast<int>(std::min<std::int64_t>(prewarm, INT_MAX));
}

// Own cost is fixed at construction. Only the condition model's part is asked for each time.
std::int64_t WaveNet::GetMemoryBytes() const
{
    return _own_cost.memory_bytes + (_condition_dsp ? _condition_dsp->GetMemoryBytes() : 0);
}

std::int64_t WaveNet::GetOperationsPerSample() const
{
    return _own_cost.operations + (_condition_dsp ? _condition_dsp->GetOperationsPerSample() : 0);
}

// Relations the processing relies on beyond the ones checked above; a model breaking one would read
// matrices of the wrong shape on the audio thread.
void WaveNet::_check_dimensions(const std::vector<LayerArrayParams>& params) const
{
    const auto fail = [](std::size_t a, const char* what, int value, const char* relation, int expected)
    {
        std::stringstream message;
        message << what << " of layer " << a << " (" << value << ") " << relation << " (" << expected << ")";
        throw std::runtime_error(message.str());
    };
    for(std::size_t a = 0; a < params.size(); ++a)
    {
        const LayerArrayParams& p = params[a];
        if(!_condition_dsp && p.condition_size != in_channels)
            fail(a, "condition_size", p.condition_size, "doesn't match input channels of WaveNet",
                 in_channels);
        if(a == 0 && p.input_size != in_channels)
            fail(a, "input_size", p.input_size, "doesn't match input channels of WaveNet", in_channels);
        if(a >= 1 && p.input_size != params[a - 1].channels)
            fail(a, "input_size", p.input_size, "doesn't match channels of preceding layer",
                 params[a - 1].channels);
        // The head sum starts from the first rows of the preceding head output, so it may be wider.
        if(a >= 1 && head_input_channels(p) > params[a - 1].head_size)
            fail(a, "head input channels", head_input_channels(p), "exceed head_size of preceding layer",
                 params[a - 1].head_size);
    }
}

void WaveNet::_check_weight_count(std::size_t provided) const
{
    const auto total = static_cast<std::int64_t>(provided);
    if(total < _num_weights)
        throw std::runtime_error("Weight mismatch: provided " + std::to_string(total) +
                                 " weights, but the model expects " + std::to_string(_num_weights) + ".");
    if(total > _num_weights)
        throw std::runtime_error("Weight mismatch: assigned " + std::to_string(_num_weights) +
                                 " weights, but " + std::to_string(total) + " were provided.");
}

void WaveNet::set_weights_(std::vector<float>& weights)
{
    _check_weight_count(weights.size());
    auto it = weights.begin();
    for(auto& array : _layer_arrays)
        array.set_weights_(it);
    if(_head)
        _head->set_weights_(it);
    _head_scale = *(it++);
}

void WaveNet::SetPrewarmOnReset(bool prewarm_on_reset_)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset_);
    if(_condition_dsp)
        _condition_dsp->SetPrewarmOnReset(prewarm_on_reset_);
}

void WaveNet::SetMaxBufferSize(int max_buffer_size_)
{
    DSP::SetMaxBufferSize(max_buffer_size_);
    // `n` is the frame count every block buffer gets, which may differ from the requested size.
    const int n = block_buffer_frames(max_buffer_size_);
    const int condition_dim = _get_condition_dim();
    // Every buffer is written here, so that its pages are mapped on the preparing thread, not by the first
    // block on the audio thread.
    _condition_input.setZero(condition_dim, n);
    // The condition model works on per-channel double arrays. The pointer tables point into those
    // vectors and stay valid until the next resize here.
    if(_condition_dsp)
    {
        _condition_dsp->SetMaxBufferSize(n);
        const int condition_out = _condition_dsp->NumOutputChannels();
        _condition_output.setZero(condition_out, n);
        _condition_input_buffers.resize(condition_dim);
        _condition_input_pointers.resize(condition_dim);
        _condition_output_buffers.resize(condition_out);
        _condition_output_pointers.resize(condition_out);
        for(int c = 0; c < condition_dim; ++c)
        {
            _condition_input_buffers[c].assign(static_cast<std::size_t>(n), 0.0);
            _condition_input_pointers[c] = _condition_input_buffers[c].data();
        }
        for(int c = 0; c < condition_out; ++c)
        {
            _condition_output_buffers[c].assign(static_cast<std::size_t>(n), 0.0);
            _condition_output_pointers[c] = _condition_output_buffers[c].data();
        }
    }
    else
        _condition_output.setZero(condition_dim, n);
    for(auto& array : _layer_arrays)
        array.SetMaxBufferSize(n);
    if(_head)
    {
        _head->SetMaxBufferSize(n);
        // Sized to the head's input width, not to the last head_size, since only the head's rows
        // are copied in.
        _head_input.setZero(_head->get_in_channels(), n);
    }
}

void WaveNet::_set_condition_array(double** input, int num_frames)
{
    for(int c = 0; c < in_channels; ++c)
        for(int t = 0; t < num_frames; ++t)
            _condition_input(c, t) = static_cast<float>(input[c][t]);
}

// Without a condition model the condition is the input itself. That is why `_check_dimensions`
// requires condition_size == in_channels in that case.
void WaveNet::_process_condition(int num_frames)
{
    if(!_condition_dsp)
    {
        _condition_output.leftCols(num_frames) = _condition_input.leftCols(num_frames);
        return;
    }
    const int condition_dim = _get_condition_dim();
    for(int c = 0; c < condition_dim; ++c)
        for(int t = 0; t < num_frames; ++t)
            _condition_input_buffers[c][t] = static_cast<double>(_condition_input(c, t));
    // Converting to doubles and back keeps the condition model on the DSP interface.
    _condition_dsp->process(_condition_input_pointers.data(), _condition_output_pointers.data(), num_frames);
    const int condition_out = static_cast<int>(_condition_output.rows());
    for(int c = 0; c < condition_out; ++c)
        for(int t = 0; t < num_frames; ++t)
            _condition_output(c, t) = static_cast<float>(_condition_output_buffers[c][t]);
}

void WaveNet::process(double** input, double** output, int num_frames)
{
    // An empty or negative block returns without touching `output`.
    if(num_frames < 1)
        return;
    // A longer block than prepared (a host or resampler overshooting its announced size) resizes here:
    // this allocates and restarts from silence, but never reads past the buffers. Buffers hold at most the
    // reference block; a longer block runs in slices, whose output is the whole block's.
    _process_in_slices(_slicer, input, output, num_frames,
                       [this](double** in, double** out, int frames) { _process_block(in, out, frames); });
}

// Order matters: the condition must be ready before any array runs, and each array must run before
// the next one reads its outputs.
void WaveNet::_process_block(double** input, double** output, int num_frames)
{
    _set_condition_array(input, num_frames);
    _process_condition(num_frames);

    // The first array's input is the network input as float, `_condition_input`. Its condition is
    // `_condition_output`.
    _layer_arrays.front().Process(_condition_input, _condition_output, num_frames);
    // Later arrays chain: the previous layer output is the input, and the previous head output is
    // the starting head sum.
    for(std::size_t a = 1; a < _layer_arrays.size(); ++a)
        _layer_arrays[a].Process(_layer_arrays[a - 1].GetLayerOutputs(), _condition_output,
                                 _layer_arrays[a - 1].GetHeadOutputs(), num_frames);

    const Eigen::MatrixXf& head_outputs = _layer_arrays.back().GetHeadOutputs();
    if(_head)
    {
        // The scaled copy goes into its own matrix because Head::process overwrites its input. The
        // last array's head output stays intact.
        _head_input.leftCols(num_frames) =
            _head_scale * head_outputs.topLeftCorner(_head->get_in_channels(), num_frames);
        _head->process(_head_input, num_frames);
        const Eigen::MatrixXf& result = _head->GetOutput();
        for(int c = 0; c < out_channels; ++c)
            for(int t = 0; t < num_frames; ++t)
                output[c][t] = static_cast<double>(result(c, t));
        return;
    }
    // Without a head, out_channels equals the last head_size, so every row of the head output is
    // scaled and written.
    for(int c = 0; c < out_channels; ++c)
        for(int t = 0; t < num_frames; ++t)
            output[c][t] = static_cast<double>(_head_scale * head_outputs(c, t));
}

} // namespace wavenet
} // namespace neural
