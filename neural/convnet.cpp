/*
 * Builds and runs a ConvNet model: a stack of kernel-2 dilated causal convolution blocks, each
 * with an optional batch normalisation and an activation, followed by a linear head. Before the
 * Buffer base is built, the constructor calls checked_receptive_field to validate ranges, history,
 * cost and the weight count. It then reads the flat weight list in block order, then the head, and
 * refuses leftovers. Each call to process is cut into slices. Each slice updates the shared input
 * history, copies the new frames out, chains the blocks through their own histories, keeps the
 * last block's output beside the history and maps it through the head into the outputs.
 */
#include "neural/convnet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "neural/bounds.h"

namespace neural
{
namespace convnet
{

namespace
{

// Every block's convolution has two taps: the current frame and the one `dilation` frames back.
constexpr int kKernelSize = 2;
const char* const kWeightCountMessage = "Didn't touch all the weights when initializing ConvNet";

// An object without the key gets a message naming it; anything else is left to json's `at`, which
// throws its own error.
const nlohmann::json& required_key(const nlohmann::json& config, const char* key)
{
    if(config.is_object() && !config.contains(key))
        throw std::runtime_error(std::string("ConvNet configuration is missing the required key \"") + key +
                                 "\"");
    return config.at(key);
}

// For example, in 4, channels 8: groups 2 fits, but groups 3 and groups 0 do not.
bool groups_fit(int in_channels, int channels, int groups)
{
    return groups >= 1 && in_channels % groups == 0 && channels % groups == 0;
}

// Batch normalisation divides by the square root of variance plus epsilon: a sum that is not positive (NaN
// included) would make every output NaN. Reads the weights where the blocks will, so only after the count is
// known to match.
void check_batch_norms(const std::vector<float>& weights, int in_channels, int channels, std::size_t blocks,
                       int groups)
{
    // Walks the list in the order the blocks read it: each block's taps (no bias, since
    // normalisation replaces it), then its mean, variance, weight and bias vectors and one
    // epsilon.
    std::size_t offset = 0;
    for(std::size_t i = 0; i < blocks; ++i)
    {
        offset += static_cast<std::size_t>(
            Conv1D::num_weights(i == 0 ? in_channels : channels, channels, kKernelSize, false, groups));
        const auto dim = static_cast<std::size_t>(channels);
        // With 3 channels the normalisation holds mean at 0..2, variance 3..5, weight 6..8, bias
        // 9..11 and epsilon at 12.
        const float epsilon = weights[offset + 4 * dim];
        for(std::size_t c = 0; c < dim; ++c)
        {
            // Channel c's variance sits one vector past the start, after the means.
            const float sum = epsilon + weights[offset + dim + c];
            if(!(sum > 0.0f))
            {
                std::ostringstream value;
                value << sum;
                throw std::runtime_error(document_location() + "ConvNet: block " + std::to_string(i) +
                                         ", channel " + std::to_string(c) +
                                         ": batch-norm variance plus epsilon (" + value.str() +
                                         ") must be positive");
            }
        }
        offset += static_cast<std::size_t>(BatchNorm::num_weights(channels));
    }
}

// Checks the shape and the weights before the base sizes its history (32 x the largest dilation per input
// channel, mirrored for the last block's channels) and returns that receptive field. A channel count below 1
// is left to the base and groups that do not divide the channels to the first convolution, whose refusals
// come first.
int checked_receptive_field(int in_channels, int out_channels, int channels,
                            const std::vector<int>& dilations, bool batchnorm,
                            const activations::ActivationConfig& activation, int groups,
                            const std::vector<float>& weights)
{
    check_range(channels, ranges::kChannels, "ConvNet: " + quoted("channels"));
    check_range(in_channels, ranges::kModelChannels, "ConvNet: " + quoted("in_channels"));
    check_range(out_channels, ranges::kModelChannels, "ConvNet: " + quoted("out_channels"));
    if(dilations.empty())
        throw std::runtime_error("ConvNet dilations must not be empty");
    check_range(static_cast<std::int64_t>(dilations.size()), ranges::kLayers, "ConvNet: number of dilations");
    // For in 1, channels 4 and dilations {1, 2}: receptive field 3, history 1x1 + 4x2 = 9, then
    // +(1 + 4) x 2 = 19 below.
    std::int64_t receptive_field = 0;
    std::int64_t history = 0;
    for(std::size_t i = 0; i < dilations.size(); ++i)
    {
        check_range(dilations[i], ranges::kDilation, "ConvNet: " + quoted("dilations", i));
        receptive_field += dilations[i];
        history += static_cast<std::int64_t>(i == 0 ? in_channels : channels) * dilations[i];
    }
    check_total(receptive_field, limits::kMaxReceptiveField, "ConvNet: receptive field", "receptive-field",
                "samples");
    const int largest = *std::max_element(dilations.begin(), dilations.end());
    // With a non-positive channel count the history, cost and count checks are skipped, so their
    // arithmetic never sees such a count.
    if(in_channels < 1 || out_channels < 1)
        return largest;
    history += static_cast<std::int64_t>(in_channels + channels) * largest;
    check_total(history, limits::kMaxHistorySamples, "ConvNet: input history", "history", "samples");

    if(groups_fit(in_channels, channels, groups))
    {
        const Cost cost =
            ConvNet::cost(in_channels, out_channels, channels, dilations, batchnorm, activation, groups);
        check_memory(cost.memory_bytes, "ConvNet: ");
        check_operations_per_sample(cost.operations, "ConvNet: ");
        // The expected count must follow the constructor's read order. For in 1, channels 2, out
        // 1, dilations {1, 2}, no normalisation, groups 1: 2x2x1 + 2 = 6, then 2x2x2 + 2 = 10,
        // then the head's 2 + 1 = 3, so 19 weights.
        std::int64_t expected = ConvNetBlock::num_weights(in_channels, channels, batchnorm, groups);
        for(std::size_t i = 1; i < dilations.size(); ++i)
            expected += ConvNetBlock::num_weights(channels, channels, batchnorm, groups);
        expected += static_cast<std::int64_t>(out_channels) * channels + out_channels;
        if(expected != static_cast<std::int64_t>(weights.size()))
            throw std::runtime_error(kWeightCountMessage);
        // Only reached once the count matches, so every index check_batch_norms reads lies inside
        // the list.
        if(batchnorm)
            check_batch_norms(weights, in_channels, channels, dilations.size(), groups);
    }
    return largest;
}

} // namespace

BatchNorm::BatchNorm(int dim, std::vector<float>::iterator& weights)
{
    // The list stores whole vectors one after another, not the four values of one channel
    // together.
    Eigen::VectorXf mean(dim), variance(dim), weight(dim), bias(dim);
    for(int i = 0; i < dim; ++i)
        mean(i) = *(weights++);
    for(int i = 0; i < dim; ++i)
        variance(i) = *(weights++);
    for(int i = 0; i < dim; ++i)
        weight(i) = *(weights++);
    for(int i = 0; i < dim; ++i)
        bias(i) = *(weights++);
    const float epsilon = *(weights++);

    _scale.resize(dim);
    _loc.resize(dim);
    for(int i = 0; i < dim; ++i)
    {
        // For example, weight 2, variance 3, epsilon 1, mean 0.5 and bias 1 give scale 2 / sqrt(4)
        // = 1 and offset 1 - 0.5 = 0.5.
        _scale(i) = weight(i) / std::sqrt(epsilon + variance(i));
        _loc(i) = bias(i) - _scale(i) * mean(i);
    }
}

void BatchNorm::process_(Eigen::MatrixXf& x, long i_start, long i_end) const
{
    // Only these columns change; the others keep their values.
    auto columns = x.middleCols(i_start, i_end - i_start);
    columns.array().colwise() *= _scale.array();
    columns.colwise() += _loc;
}

std::int64_t ConvNetBlock::num_weights(int in_channels, int out_channels, bool batchnorm, int groups)
{
    // The convolution has a bias only when there is no normalisation.
    return Conv1D::num_weights(in_channels, out_channels, kKernelSize, !batchnorm, groups) +
           (batchnorm ? BatchNorm::num_weights(out_channels) : 0);
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                                const activations::ActivationConfig& activation, int groups,
                                std::vector<float>::iterator& weights)
{
    _do_batchnorm = batchnorm;
    // The taps come before the normalisation's values, matching the order the count and
    // check_batch_norms assume.
    _conv.set_size_and_weights_(in_channels, out_channels, kKernelSize, dilation, !batchnorm, groups,
                                weights);
    if(_do_batchnorm)
        _batch_norm = BatchNorm(out_channels, weights);
    _activation = activations::Activation::get_activation(activation);
    // An unknown activation gives a null pointer, refused here rather than on the first call.
    if(!_activation)
        throw std::runtime_error("ConvNet activation is not supported");
}

void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
    _conv.SetMaxBufferSize(max_buffer_size);
    // A separate output lets normalisation and activation work in place without touching the
    // convolution's own output.
    _output = Eigen::MatrixXf::Zero(_conv.get_out_channels(), max_buffer_size);
}

long ConvNetBlock::get_out_channels() const
{
    return _conv.get_out_channels();
}

void ConvNetBlock::Process(const Eigen::MatrixXf& input, int num_frames)
{
    _conv.Process(input, num_frames);
    _output.leftCols(num_frames) = _conv.GetOutput().leftCols(num_frames);
    if(_do_batchnorm)
        _batch_norm.process_(_output, 0, num_frames);
    // Only the filled columns are activated; columns past num_frames keep stale values.
    _activation->apply(_output.leftCols(num_frames));
}

void ConvNetBlock::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end)
{
    const long ncols = i_end - i_start;
    // The matrix has i_end columns so the convolution can write at column i_start, matching the
    // caller's indexing; the columns before it are never read.
    Eigen::MatrixXf convolved(_conv.get_out_channels(), i_end);
    _conv.process_(input, convolved, i_start, ncols, i_start);
    if(_do_batchnorm)
        _batch_norm.process_(convolved, i_start, i_end);
    // The columns are copied out so the activation runs on just them, then written back.
    Eigen::MatrixXf columns = convolved.middleCols(i_start, ncols);
    _activation->apply(columns);
    output.middleCols(i_start, ncols) = columns;
}

_Head::_Head(int channels, int out_channels, std::vector<float>::iterator& weights)
    : _weight(out_channels, channels), _bias(out_channels)
{
    // The weights are read row-major: one output's weight for every channel, then the next
    // output's.
    for(int row = 0; row < out_channels; ++row)
        for(int col = 0; col < channels; ++col)
            _weight(row, col) = *(weights++);
    for(int i = 0; i < out_channels; ++i)
        _bias(i) = *(weights++);
}

void _Head::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long i_end) const
{
    // Column 0 of `output` is input column i_start, so callers index the result from zero.
    output.resize(_weight.rows(), i_end - i_start);
    output.noalias() = _weight * input.middleCols(i_start, i_end - i_start);
    output.colwise() += _bias;
}

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations,
                 bool batchnorm, const activations::ActivationConfig& activation, std::vector<float>& weights,
                 double expected_sample_rate_, int groups)
    : Buffer(in_channels_, out_channels_,
             checked_receptive_field(in_channels_, out_channels_, channels, dilations, batchnorm, activation,
                                     groups, weights),
             expected_sample_rate_),
      _slicer(in_channels_, out_channels_)
{
    // One iterator runs through all blocks and the head; each reader advances it past what it
    // took.
    auto it = weights.begin();
    _blocks.resize(dilations.size());
    for(std::size_t i = 0; i < dilations.size(); ++i)
        _blocks[i].set_weights_(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm,
                                activation, groups, it);
    // A single matrix, sized later by _size_block_values.
    _block_vals.resize(1);
    _head = _Head(channels, out_channels, it);
    // A leftover weight means the layout read differs from the one counted.
    if(it != weights.end())
        throw std::runtime_error(kWeightCountMessage);

    // Within the receptive-field limit, so the sum fits.
    _prewarm_samples = 1;
    // For dilations {1, 2, 4} this gives 8 samples, the receptive field plus the current sample.
    for(const int dilation : dilations)
        _prewarm_samples += dilation;
    _cost = cost(in_channels, out_channels, channels, dilations, batchnorm, activation, groups);
}

Cost ConvNet::cost(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                   bool batchnorm, const activations::ActivationConfig& activation, int groups)
{
    // dilations must be non-empty; from the constructor an empty list is refused before this is
    // reached.
    const int largest = *std::max_element(dilations.begin(), dilations.end());
    const std::int64_t history = cost::input_history_length(largest);
    // The input histories and the last block's values beside them; per call, the block input, the copy of
    // a block's output and the head's output.
    Cost result{cost::floats(static_cast<std::int64_t>(in_channels + channels) * history) +
                    cost::block_floats(in_channels + channels + out_channels),
                0};
    for(std::size_t i = 0; i < dilations.size(); ++i)
    {
        result += Conv1D::cost(i == 0 ? in_channels : channels, channels, kKernelSize, !batchnorm,
                               dilations[i], groups);
        // The normalisation's scale and offset, the block's output and what it costs besides its product:
        // the activation of every value, and the element-wise passes over its values (the history write, the
        // output copy, the normalisation, the copy that the next block reads, allocated on every call).
        result +=
            Cost{cost::floats(2 * channels) + cost::block_floats(channels),
                 limits::kLayerOperations + channels * (activation.operations_per_value() +
                                                        (batchnorm ? 5 : 4) * cost::kElementOperations)};
    }
    // The head holds its out x channels matrix and biases and does one multiply-add per weight for
    // each frame.
    result += Cost{cost::floats(std::int64_t{out_channels} * channels + out_channels),
                   std::int64_t{out_channels} * channels + limits::kLayerOperations};
    return result;
}

void ConvNet::SetMaxBufferSize(int max_buffer_size_)
{
    DSP::SetMaxBufferSize(max_buffer_size_);
    // The blocks, the history and the values beside it are all sized for the same frame count.
    const int frames = block_buffer_frames(max_buffer_size_);
    for(auto& block : _blocks)
        block.SetMaxBufferSize(frames);
    // Here rather than in the first block that needs them: the history and the values beside it are the
    // model's largest buffers.
    _reserve_history(frames);
    // This comes after the history is reserved, since the values take the history's length.
    _size_block_values();
}

void ConvNet::_size_block_values()
{
    Eigen::MatrixXf& values = _block_vals[0];
    const Eigen::Index channels = _blocks.back().get_out_channels();
    // There is one column per history sample, so the head reads the values at the same offset as
    // the history.
    const auto history = static_cast<Eigen::Index>(input_buffers[0].size());
    // Reallocation zeroes the values, so it happens only when the shape changes.
    if(values.rows() != channels || values.cols() != history)
        values = Eigen::MatrixXf::Zero(channels, history);
}

void ConvNet::_update_buffers_(double** input, int num_frames)
{
    Buffer::_update_buffers_(input, num_frames);
    // The base may change the history's length, so the values are matched to it afterwards.
    _size_block_values();
}

void ConvNet::_rewind_buffers_()
{
    Buffer::_rewind_buffers_();
}

void ConvNet::process(double** input, double** output, int num_frames)
{
    // A caller that never prepared the model, or prepared it for shorter blocks (a container passes no size
    // on to its submodels), gets a resize instead of writes past the block outputs; past the reference
    // block, slices.
    _process_in_slices(_slicer, input, output, num_frames,
                       [this](double** in, double** out, int frames) { _process_block(in, out, frames); });
}

void ConvNet::_process_block(double** input, double** output, int num_frames)
{
    _update_buffers_(input, num_frames);

    // This and the per-block copies below allocate on every call.
    Eigen::MatrixXf block_input(in_channels, num_frames);
    for(int c = 0; c < in_channels; ++c)
        for(int t = 0; t < num_frames; ++t)
            block_input(c, t) = input_buffers[c][static_cast<std::size_t>(input_buffer_offset + t)];

    _blocks.front().Process(block_input, num_frames);
    for(std::size_t i = 1; i < _blocks.size(); ++i)
    {
        // The previous block's output is copied into a whole matrix, because Process takes a
        // MatrixXf rather than a block view.
        const Eigen::MatrixXf previous = _blocks[i - 1].GetOutput(num_frames);
        _blocks[i].Process(previous, num_frames);
    }

    Eigen::MatrixXf& values = _block_vals[0];
    // This stores the last block's frames beside the history at the same offset the input uses.
    values.middleCols(input_buffer_offset, num_frames) = _blocks.back().GetOutput(num_frames);
    _head.process_(values, _head_output, input_buffer_offset, input_buffer_offset + num_frames);
    for(int c = 0; c < out_channels; ++c)
        for(int t = 0; t < num_frames; ++t)
            output[c][t] = static_cast<double>(_head_output(c, t));

    // The offset advances only after the outputs are written, so the next call starts after these
    // frames.
    _advance_input_buffer_(num_frames);
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation,
                                     weights, sample_rate, groups);
}

ConvNetConfig parse_config_json(const nlohmann::json& config)
{
    ConvNetConfig result;
    // The first four keys are required and throw when missing; groups and the channel counts
    // default to 1.
    result.channels = json_to_int(required_key(config, "channels"), "ConvNet: " + quoted("channels"));
    result.dilations = json_to_int_list(required_key(config, "dilations"), "ConvNet: ", "dilations");
    result.batchnorm = required_key(config, "batchnorm").get<bool>();
    result.activation = activations::ActivationConfig::from_json(required_key(config, "activation"));
    result.groups = json_to_int_or(config, "groups", 1, "ConvNet: ");
    result.in_channels = json_to_int_or(config, "in_channels", 1, "ConvNet: ");
    result.out_channels = json_to_int_or(config, "out_channels", 1, "ConvNet: ");
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

// Registers the parser under "ConvNet" during static initialisation, so it is available before any
// model is loaded.
ConfigParserHelper _register_ConvNet("ConvNet", create_config);

} // namespace convnet
} // namespace neural
