/*
 * Builds and runs an LSTM model: a stack of cells stepped one frame at a time and a linear head,
 * with its JSON parser and registration. check_shape validates limits, channel agreement and
 * weight count before anything is read; the constructor then passes one iterator through every
 * cell, each consuming its gate weights, biases and initial hidden and cell states, and the head's
 * weights and biases last. process converts each frame to float, runs _process_sample through the
 * layers and the head, and widens the outputs. Products and activations come from kernel tables
 * picked at construction, which use_kernels can replace.
 */
#include "neural/lstm.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "neural/activations.h"
#include "neural/bounds.h"

namespace neural
{
namespace lstm
{

namespace
{

const nlohmann::json& required_key(const nlohmann::json& config, const char* key)
{
    if(config.is_object() && !config.contains(key))
        throw std::runtime_error(std::string("LSTM configuration is missing the required key \"") + key +
                                 "\"");
    return config.at(key);
}

// Checks what the weight reading relies on, before anything is read or sized: the engine's limits, each frame
// writing in_channels inputs into a vector of input_size entries, and every value read existing.
void check_shape(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
                 std::size_t num_weights)
{
    check_range(num_layers, ranges::kLayers, "LSTM: " + quoted("num_layers"));
    check_range(hidden_size, Range{0, limits::kMaxChannels, "channel"}, "LSTM: " + quoted("hidden_size"));
    check_range(in_channels, ranges::kModelChannels, "LSTM: " + quoted("in_channels"));
    check_range(out_channels, ranges::kModelChannels, "LSTM: " + quoted("out_channels"));
    // process writes in_channels values into an input vector sized input_size, so the two must
    // agree.
    if(input_size != in_channels)
        throw std::runtime_error("LSTM input_size (" + std::to_string(input_size) +
                                 ") must equal in_channels (" + std::to_string(in_channels) + ")");

    // Exact in 64 bits within the limits.
    std::int64_t needed = static_cast<std::int64_t>(out_channels) * hidden_size + out_channels;
    for(int layer = 0; layer < num_layers; ++layer)
        needed += LSTMCell::num_weights(layer == 0 ? input_size : hidden_size, hidden_size);
    // Only a short list is refused; values beyond the needed count are left unread.
    if(needed > static_cast<std::int64_t>(num_weights))
        throw std::runtime_error("LSTM weights list is too short: the architecture needs " +
                                 std::to_string(needed) + " values, the list has " +
                                 std::to_string(num_weights));
    const Cost cost = LSTM::cost(out_channels, num_layers, input_size, hidden_size);
    check_memory(cost.memory_bytes, "LSTM: ");
    check_operations_per_sample(cost.operations, "LSTM: ");
}

} // namespace

namespace
{
// Where gate block g of the weights (i, f, g, o) goes inside: i, f, o, g.
constexpr Eigen::Index kGateSlot[4] = {0, 1, 3, 2};
} // namespace

LSTMCell::LSTMCell(int input_size, int hidden_size, std::vector<float>::iterator& weights)
    : _gate_rows(padded_rows(4L * hidden_size)), _b(Eigen::VectorXf::Zero(_gate_rows)),
      _xh(input_size + hidden_size), _ifgo(Eigen::VectorXf::Zero(_gate_rows)), _c(hidden_size)
{
    const Eigen::Index H = hidden_size;
    // _xh holds the input followed by the hidden state, so one product covers both weight blocks.
    const long cols = input_size + hidden_size;
    // Zero-filled so the padding rows beyond 4H produce zero gate values, as _b is zero there too.
    _w.assign(static_cast<std::size_t>(_gate_rows * cols), 0.0f);
    // Maps a row in the weights' i, f, g, o order to its place in i, f, o, g: with H = 8, row 20
    // (unit 4 of g) goes to 3 * 8 + 4 = 28.
    auto slot = [H](Eigen::Index row) { return kGateSlot[row / H] * H + row % H; };
    for(Eigen::Index row = 0; row < 4 * H; ++row)
        for(long col = 0; col < cols; ++col)
            _w[static_cast<std::size_t>(packed_index(_gate_rows, cols, slot(row), col))] = *(weights++);
    for(Eigen::Index row = 0; row < 4 * H; ++row)
        _b(slot(row)) = *(weights++);
    // Only the input half is zeroed; the hidden half is loaded next as the initial hidden state.
    _xh.head(input_size).setZero();
    for(int j = 0; j < hidden_size; ++j)
        _xh(input_size + j) = *(weights++);
    for(int j = 0; j < hidden_size; ++j)
        _c(j) = *(weights++);
    // The default kernels are those of the best ISA this processor reports; use_kernels can swap
    // them later.
    use_kernels(activations::kernels::best_isa());
}

void LSTMCell::use_kernels(activations::kernels::Isa isa)
{
    _dense = &dense_kernels(isa);
    _activations = &activations::kernels::kernels(isa);
}

std::int64_t LSTMCell::num_weights(int input_size, int hidden_size)
{
    const std::int64_t H = hidden_size;
    return 4 * H * (input_size + H) + 6 * H;
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x)
{
    const Eigen::Index H = _c.size();
    const Eigen::Index I = _xh.size() - H;
    _xh.head(I) = x;
    float* gates = _ifgo.data();
    // All padded gate rows in one product, gates = W [x; h] + b, with h still the previous step's
    // hidden state.
    _dense->affine(_w.data(), _gate_rows, _xh.size(), _xh.data(), _b.data(), gates);

    // The gate activations and the state update in one pass over the units.
    const bool fast = activations::Activation::using_fast_tanh;
    (fast ? _activations->lstm_cell_fast : _activations->lstm_cell)(gates, _c.data(), _xh.data() + I, H);
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           std::vector<float>& weights, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    // Runs before any weight is read, so every later dereference of the iterator stays inside the
    // list.
    check_shape(in_channels, out_channels, num_layers, input_size, hidden_size, weights.size());

    _input = Eigen::VectorXf::Zero(input_size);
    _output = Eigen::VectorXf::Zero(padded_rows(out_channels));
    auto it = weights.begin();
    // With no layers no cell is built, though the head's weights are still read below.
    if(num_layers >= 1)
    {
        _cells.reserve(static_cast<std::size_t>(num_layers));
        // Layer 0 takes the model input; each later layer takes the previous layer's hidden state.
        _cells.emplace_back(input_size, hidden_size, it);
        for(int layer = 1; layer < num_layers; ++layer)
            _cells.emplace_back(hidden_size, hidden_size, it);
    }
    const long head_rows = padded_rows(out_channels);
    // Padding rows stay zero; only the first out_channels rows are filled.
    _head_weights.assign(static_cast<std::size_t>(head_rows * hidden_size), 0.0f);
    for(long row = 0; row < out_channels; ++row)
        for(long col = 0; col < hidden_size; ++col)
            _head_weights[static_cast<std::size_t>(packed_index(head_rows, hidden_size, row, col))] = *(it++);
    _head_bias = Eigen::VectorXf::Zero(padded_rows(out_channels));
    for(Eigen::Index i = 0; i < out_channels; ++i)
        _head_bias(i) = *(it++);
    // The head's product kernel is chosen separately from the cells' until use_kernels sets both.
    _dense = &dense_kernels(activations::kernels::best_isa());
    _cost = cost(out_channels, num_layers, input_size, hidden_size);
}

void LSTM::use_kernels(activations::kernels::Isa isa)
{
    _dense = &dense_kernels(isa);
    for(LSTMCell& cell : _cells)
        cell.use_kernels(isa);
}

void LSTM::_process_sample()
{
    if(_cells.empty())
    {
        // Passthrough without layers: output c copies input c, and outputs with no matching input
        // are zero.
        const int passed = std::min(in_channels, out_channels);
        for(int c = 0; c < out_channels; ++c)
            _output(c) = c < passed ? _input(c) : 0.0f;
        return;
    }
    _cells.front().process_(_input);
    for(std::size_t layer = 1; layer < _cells.size(); ++layer)
        _cells[layer].process_(_cells[layer - 1].get_hidden_state());
    // The head runs over the padded output rows; process copies out only the first out_channels.
    _dense->affine(_head_weights.data(), _output.size(), _cells.back().get_hidden_state().size(),
                   _cells.back().get_hidden_state().data(), _head_bias.data(), _output.data());
}

void LSTM::process(double** input, double** output, int num_frames)
{
    for(int t = 0; t < num_frames; ++t)
    {
        // Inputs are narrowed to float for the cells and the outputs widened back to double.
        for(int c = 0; c < in_channels; ++c)
            _input(c) = static_cast<float>(input[c][t]);
        _process_sample();
        for(int c = 0; c < out_channels; ++c)
            output[c][t] = static_cast<double>(_output(c));
    }
}

Cost LSTM::cost(int out_channels, int num_layers, int input_size, int hidden_size)
{
    const std::int64_t H = hidden_size;
    // Gate products are charged over the padded rows, matching the rows the products actually run
    // over.
    const std::int64_t gate_rows = padded_rows(4 * H);
    // The head's padded rows, bias and output, and what the model costs besides its cells.
    Cost result{cost::floats(padded_rows(out_channels) * (H + 2) + input_size),
                padded_rows(out_channels) * H + limits::kLayerOperations};
    for(int layer = 0; layer < num_layers; ++layer)
    {
        const std::int64_t inputs = (layer == 0 ? input_size : H) + H;
        // The packed gate rows, their bias and values, the input and hidden state, the cell state; the
        // product, and the gate activations and the state update as a layer's charge.
        result += Cost{cost::floats(gate_rows * (inputs + 2) + inputs + H),
                       gate_rows * inputs + limits::kLayerOperations};
    }
    return result;
}

int LSTM::GetPrewarmSamples()
{
    // At 48000 Hz this is 24000 frames; at 44100 Hz, 22050.
    const double half_second = std::trunc(0.5 * expected_sample_rate);
    // Catches a rate of zero, a negative rate and NaN, which fails every comparison.
    if(!(half_second >= 1.0))
        return 1;
    // Clamped so that an enormous rate cannot overflow the conversion to int.
    return half_second >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(half_second);
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                  sample_rate);
}

LSTMConfig parse_config_json(const nlohmann::json& config)
{
    LSTMConfig result;
    // Each required integer is written through a pointer into the result, so all three share one
    // lookup and error path.
    for(auto [key, field] : {std::pair<const char*, int*>{"num_layers", &result.num_layers},
                             {"input_size", &result.input_size},
                             {"hidden_size", &result.hidden_size}})
        *field = json_to_int(required_key(config, key), "LSTM: " + quoted(key));
    // Channel counts are optional and default to 1.
    result.in_channels = json_to_int_or(config, "in_channels", 1, "LSTM: ");
    result.out_channels = json_to_int_or(config, "out_channels", 1, "LSTM: ");
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return std::make_unique<LSTMConfig>(parse_config_json(config));
}

// Registers the parser under "LSTM" during static initialisation.
ConfigParserHelper _register_LSTM("LSTM", create_config);

} // namespace lstm
} // namespace neural
