#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "neural/activation_kernels.h"
#include "neural/dsp.h"
#include "neural/lstm_kernels.h"
#include "neural/model_config.h"
#include "neural/model_cost.h"

namespace neural
{
namespace lstm
{

/// One long short-term memory layer stepped a frame at a time. Gate rows in the weights: input i, forget f,
/// cell candidate g, output o, each `hidden_size` long. Inside, the rows are kept as i, f, o, g (the three
/// sigmoid gates together) and padded with zero rows to whole vectors, so one product gives all 4H gate
/// values and the activations run over them in two blocks.
/// Trap: the hidden and cell states start at values read from the weights, not at zero, and nothing
/// resets them afterwards.
class LSTMCell
{
public:
    /// Reads W (row by row), b, the initial hidden state and the initial cell state; advances the iterator.
    LSTMCell(int input_size, int hidden_size, std::vector<float>::iterator& weights);

    /// One time step. Real-time safe.
    void process_(const Eigen::Ref<const Eigen::VectorXf>& x);
    /// Runs the products and activations of `isa` (the best this processor has by default). Throws
    /// std::runtime_error when this build or processor lacks them.
    void use_kernels(activations::kernels::Isa isa);
    /// The hidden state after the last step.
    Eigen::VectorXf::ConstSegmentReturnType get_hidden_state() const { return _xh.tail(_c.size()); }
    const Eigen::VectorXf& get_cell_state() const { return _c; }
    Eigen::Index get_input_size() const { return _xh.size() - _c.size(); }

    /// Weights one layer reads: 4H(I + H) gate weights, 4H biases, H hidden and H cell values.
    static std::int64_t num_weights(int input_size, int hidden_size);

private:
    /// Gate weights in the packed layout of `packed_index`, rows i, f, o, g and zero padding.
    std::vector<float> _w;
    long _gate_rows;
    Eigen::VectorXf _b;
    Eigen::VectorXf _xh;
    /// Gate values of the current step, in the row order of `_w`.
    Eigen::VectorXf _ifgo;
    Eigen::VectorXf _c;
    const DenseKernels* _dense;
    const activations::kernels::Kernels* _activations;
};

/// A stack of LSTM layers and a linear head, run one frame at a time. With no layers it passes input channel
/// c to output channel c.
/// Trap: the cells follow the engine's fast-tanh switch at every step, so the same model computes a
/// different output once the switch is flipped.
class LSTM : public DSP
{
public:
    LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
         std::vector<float>& weights, double expected_sample_rate);

    /// Real-time safe.
    void process(double** input, double** output, int num_frames) override;
    /// Half a second of frames at the model's own rate; 1 when the rate is unknown.
    int GetPrewarmSamples() override;
    std::int64_t GetMemoryBytes() const override { return _cost.memory_bytes; }
    /// Every cell's and the head's product over their padded rows, and a layer's charge for each of them.
    std::int64_t GetOperationsPerSample() const override { return _cost.operations; }
    /// What an LSTM of this shape costs (neural/model_cost.h); nothing is built.
    static Cost cost(int out_channels, int num_layers, int input_size, int hidden_size);

    const std::vector<LSTMCell>& GetCells() const { return _cells; }
    /// Runs every layer and the head with the kernels of `isa`; see `LSTMCell::use_kernels`.
    void use_kernels(activations::kernels::Isa isa);

protected:
    void _process_sample();

private:
    /// In the packed layout, rows padded with zeros to whole vectors (as the bias and the output).
    std::vector<float> _head_weights;
    Eigen::VectorXf _head_bias;
    std::vector<LSTMCell> _cells;
    Eigen::VectorXf _input;
    Eigen::VectorXf _output;
    const DenseKernels* _dense;
    Cost _cost;
};

struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

LSTMConfig parse_config_json(const nlohmann::json& config);
/// The parser registered for "LSTM"; the sample rate is not used.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace lstm
} // namespace neural
