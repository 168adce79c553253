/*
 * Checks the LSTM model against ReferenceLSTM, a double-precision frame-by-frame evaluation of the
 * gate equations, over several shapes, both tanh modes, each supported kernel instruction set and
 * several block splits. Weight lists hold, per layer, the gate matrix, gate biases, initial h and
 * initial c, then the head matrix and head bias; weight_count gives their total, and tests use it
 * to build lists that are exact, one short or one long. FastTanhSwitch sets the process-wide fast
 * tanh for a test's scope. Further tests cover degenerate shapes, allocation-free processing,
 * prewarm length and its effect on state, and configuration refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/activations.h"
#include "neural/get_dsp.h"
#include "neural/lstm.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"
#include "support/model_signals.h"

namespace
{

using neural::activations::Activation;
using nlohmann::json;
using test_support::Signal;

// Restores the process-wide fast-tanh switch when the test ends.
class FastTanhSwitch
{
public:
    // The fast-tanh setting is global to the process, so each test that depends on it sets it
    // explicitly.
    explicit FastTanhSwitch(bool on)
    {
        if(on)
            Activation::enable_fast_tanh();
        else
            Activation::disable_fast_tanh();
    }
    // Turns fast tanh off on exit whatever the constructor set, so later tests start in exact
    // mode.
    ~FastTanhSwitch() { Activation::disable_fast_tanh(); }
};

// The network written out from its equations, one frame at a time: per layer
//   [i f g o] = W [x; h] + b,  c = sig(f) c + sig(i) tanh(g),  h = sig(o) tanh(c),
// then y = W_head h + b_head. With the fast switch, tanh is the rational approximation and
// sig(x) = (fast_tanh(x / 2) + 1) / 2.
class ReferenceLSTM
{
public:
    // Reads the flat list in order: per layer a 4H x (I + H) matrix by rows, 4H gate biases, H
    // initial h and H initial c; then an out x H head matrix by rows and out head biases. The list
    // must hold at least weight_count values.
    ReferenceLSTM(int layers, int input_size, int hidden, int out, const std::vector<float>& weights,
                  bool fast)
        : hidden(hidden), fast(fast)
    {
        std::size_t k = 0;
        for(int l = 0; l < layers; ++l)
        {
            Layer layer;
            // Layer 0 reads the network input; each later layer reads the previous layer's h.
            layer.inputs = l == 0 ? input_size : hidden;
            const int cols = layer.inputs + hidden;
            layer.w.assign(static_cast<std::size_t>(4 * hidden), std::vector<double>(cols));
            for(auto& row : layer.w)
                for(auto& v : row)
                    v = weights[k++];
            for(int r = 0; r < 4 * hidden; ++r)
                layer.b.push_back(weights[k++]);
            for(int j = 0; j < hidden; ++j)
                layer.h.push_back(weights[k++]);
            for(int j = 0; j < hidden; ++j)
                layer.c.push_back(weights[k++]);
            this->layers.push_back(layer);
        }
        head_w.assign(static_cast<std::size_t>(out), std::vector<double>(static_cast<std::size_t>(hidden)));
        for(auto& row : head_w)
            for(auto& v : row)
                v = weights[k++];
        for(int o = 0; o < out; ++o)
            head_b.push_back(weights[k++]);
    }

    // Advances every layer by one frame and returns the head output; h and c persist between
    // calls, so frames must be fed in order.
    std::vector<double> step(std::vector<double> x)
    {
        for(Layer& layer : layers)
        {
            // The gate input is [x; h], with h still from the previous frame.
            std::vector<double> xh = x;
            xh.insert(xh.end(), layer.h.begin(), layer.h.end());
            std::vector<double> z(static_cast<std::size_t>(4 * hidden));
            // Rows of z are grouped by gate: [0, H) input, [H, 2H) forget, [2H, 3H) candidate g,
            // [3H, 4H) output.
            for(int r = 0; r < 4 * hidden; ++r)
            {
                z[r] = layer.b[r];
                for(std::size_t col = 0; col < xh.size(); ++col)
                    z[r] += layer.w[r][col] * xh[col];
            }
            // c is updated first because the new h is taken from the new c.
            for(int j = 0; j < hidden; ++j)
                layer.c[j] = sig(z[hidden + j]) * layer.c[j] + sig(z[j]) * th(z[2 * hidden + j]);
            for(int j = 0; j < hidden; ++j)
                layer.h[j] = sig(z[3 * hidden + j]) * th(layer.c[j]);
            // This layer's new h feeds the next layer or, after the last layer, the head.
            x = layer.h;
        }
        std::vector<double> y(head_b.size());
        for(std::size_t o = 0; o < y.size(); ++o)
        {
            y[o] = head_b[o];
            for(int j = 0; j < hidden; ++j)
                y[o] += head_w[o][j] * x[j];
        }
        return y;
    }

private:
    struct Layer
    {
        int inputs = 0;
        std::vector<std::vector<double>> w;
        std::vector<double> b, h, c;
    };

    double th(double v) const
    {
        // The fast path rounds its argument to float, the type fast_tanh takes.
        return fast ? neural::activations::fast_tanh(static_cast<float>(v)) : std::tanh(v);
    }
    double sig(double v) const { return fast ? 0.5 * (th(0.5 * v) + 1.0) : 1.0 / (std::exp(-v) + 1.0); }

    int hidden;
    bool fast;
    std::vector<Layer> layers;
    std::vector<std::vector<double>> head_w;
    std::vector<double> head_b;
};

// Example: two layers, input 1, hidden 2, one output give 4*2*3 + 12 = 36, then 4*2*4 + 12 = 44,
// then head 2 + 1 = 3, total 83; shape 1, 1, 1, 1 needs 14 + 2 = 16.
long weight_count(int layers, int input_size, int hidden, int out)
{
    long count = static_cast<long>(out) * hidden + out;
    for(int l = 0; l < layers; ++l)
    {
        const long inputs = l == 0 ? input_size : hidden;
        count += 4L * hidden * (inputs + hidden) + 6L * hidden;
    }
    return count;
}

// All five keys are set, so tests can make in_channels disagree with input_size.
json lstm_config(int layers, int input_size, int hidden, int in, int out)
{
    return json{{"num_layers", layers},
                {"input_size", input_size},
                {"hidden_size", hidden},
                {"in_channels", in},
                {"out_channels", out}};
}

using test_support::expect_message;

struct Shape
{
    int layers, input_size, hidden, out;
};

class LSTMReference : public ::testing::TestWithParam<std::tuple<Shape, bool>>
{
};

TEST_P(LSTMReference, MatchesTheEquationsAcrossBlockSplits)
{
    const auto& [shape, fast] = GetParam();
    const FastTanhSwitch fast_tanh(fast);
    const auto weights = test_support::random_weights(
        static_cast<std::size_t>(weight_count(shape.layers, shape.input_size, shape.hidden, shape.out)), 21,
        0.8f);
    const int frames = 700;
    const Signal x = test_support::random_signal(shape.input_size, frames, 22);

    ReferenceLSTM reference(shape.layers, shape.input_size, shape.hidden, shape.out, weights, fast);
    Signal expected(static_cast<std::size_t>(shape.out), std::vector<double>(frames));
    for(int t = 0; t < frames; ++t)
    {
        std::vector<double> frame;
        for(int c = 0; c < shape.input_size; ++c)
            frame.push_back(static_cast<float>(x[c][t]));
        const auto y = reference.step(frame);
        for(int o = 0; o < shape.out; ++o)
            expected[o][t] = y[o];
    }

    namespace kernels = neural::activations::kernels;
    for(const auto isa : {kernels::Isa::Portable, kernels::Isa::Avx2Fma})
        for(const auto& split : std::vector<std::vector<int>>{{1}, {64}, {5, 200, 17}})
        {
            // Instruction sets the machine lacks are skipped, leaving at least the portable
            // kernels.
            if(!kernels::isa_supported(isa))
                continue;
            SCOPED_TRACE(kernels::kernels(isa).name);
            // Each model is built from its own copy, so weights stays as the reference read it.
            auto copy = weights;
            neural::lstm::LSTM model(shape.input_size, shape.out, shape.layers, shape.input_size,
                                     shape.hidden, copy, 48000.0);
            model.use_kernels(isa);
            // No prewarm: the model must start from the list's initial h and c, as the reference
            // does.
            model.SetPrewarmOnReset(false);
            model.Reset(48000.0, test_support::largest(split));
            const Signal y = test_support::run_in_blocks(model, x, shape.out, split);
            for(int o = 0; o < shape.out; ++o)
                for(int t = 0; t < frames; ++t)
                    ASSERT_NEAR(y[o][t], expected[o][t], 2e-4) << "output " << o << ", frame " << t;
        }
}

// Four shapes, from a single cell to three layers with two inputs and three outputs, each with
// exact and fast tanh.
INSTANTIATE_TEST_SUITE_P(Shapes, LSTMReference,
                         ::testing::Combine(::testing::Values(Shape{1, 1, 1, 1}, Shape{1, 1, 8, 1},
                                                              Shape{2, 1, 5, 1}, Shape{3, 2, 4, 3}),
                                            ::testing::Bool()));

// Layer l reads 4H(I + H) + 6H values; the head H x out + out. A list one short is refused before anything
// is read, a longer one loads and its surplus is ignored.
TEST(LSTMWeights, CountsShortAndSurplusLists)
{
    // The last shape has no layers, so its count is the head alone: 3 + 1 = 4.
    const Shape shapes[] = {{1, 1, 1, 1}, {2, 1, 3, 1}, {1, 2, 4, 2}, {0, 1, 3, 1}};
    EXPECT_EQ(weight_count(1, 1, 1, 1), 16);
    for(const Shape& s : shapes)
    {
        const long count = weight_count(s.layers, s.input_size, s.hidden, s.out);
        const json config = lstm_config(s.layers, s.input_size, s.hidden, s.input_size, s.out);
        for(const long size : {count, count + 1})
            EXPECT_NO_THROW(
                neural::get_dsp(test_support::model_document(
                                    "LSTM", config, std::vector<float>(static_cast<std::size_t>(size))),
                                neural::DspLoadOptions{}))
                << size << " weights for " << config.dump();
        const json short_document = test_support::model_document(
            "LSTM", config, std::vector<float>(static_cast<std::size_t>(count - 1)));
        expect_message<std::runtime_error>([&] { neural::get_dsp(short_document, neural::DspLoadOptions{}); },
                                           "LSTM weights list is too short: the architecture needs " +
                                               std::to_string(count) + " values, the list has " +
                                               std::to_string(count - 1));
    }
}

// The count covers every layer, however short the list: two layers of 2 cells need 36 + 44 values, the
// head 3.
TEST(LSTMWeights, TheShortListMessageCountsEveryLayer)
{
    const json document = test_support::model_document("LSTM", lstm_config(2, 1, 2, 1, 1), {});
    expect_message<std::runtime_error>(
        [&] { neural::get_dsp(document, neural::DspLoadOptions{}); },
        "LSTM weights list is too short: the architecture needs 83 values, the "
        "list has 0");
}

// Zero gates and zero initial states keep c at 0 and h at sig(0) tanh(0) = 0: the output is the head bias.
TEST(LSTMWeights, ZeroWeightsGiveTheHeadBias)
{
    for(const bool fast : {false, true})
    {
        const FastTanhSwitch fast_tanh(fast);
        const long count = weight_count(2, 1, 4, 2);
        std::vector<float> weights(static_cast<std::size_t>(count), 0.0f);
        // The head biases are the last out values; with everything else zero they are the whole
        // output.
        weights[count - 2] = 0.25f;
        weights[count - 1] = -1.5f;
        neural::lstm::LSTM model(1, 2, 2, 1, 4, weights, 48000.0);
        model.SetPrewarmOnReset(false);
        model.Reset(48000.0, 32);
        const Signal y = test_support::run_in_blocks(model, test_support::random_signal(1, 100, 3), 2, {32});
        for(int t = 0; t < 100; ++t)
        {
            // Exact equality holds because 0.25 and -1.5 are exact in float and only zero terms
            // are added to them.
            ASSERT_EQ(y[0][t], 0.25) << t;
            ASSERT_EQ(y[1][t], -1.5) << t;
        }
    }
}

// Without hidden units the head has no columns: every output is its bias, on every kernel route, also past
// the first row block of the head (its matrix has no storage to step through).
TEST(LSTMWeights, WithoutHiddenUnitsTheHeadGivesItsBias)
{
    namespace kernels = neural::activations::kernels;
    for(const auto isa : {kernels::Isa::Portable, kernels::Isa::Avx2Fma})
    {
        if(!kernels::isa_supported(isa))
            continue;
        SCOPED_TRACE(kernels::kernels(isa).name);
        const int out = 16;
        // With hidden 0 each layer needs no values and the head matrix is out x 0, so the list is
        // just the 16 head biases.
        std::vector<float> weights(static_cast<std::size_t>(weight_count(2, 1, 0, out)));
        for(int o = 0; o < out; ++o)
            weights[static_cast<std::size_t>(o)] = 0.125f * static_cast<float>(o) - 1.0f;
        neural::lstm::LSTM model(1, out, 2, 1, 0, weights, 48000.0);
        model.use_kernels(isa);
        model.SetPrewarmOnReset(false);
        model.Reset(48000.0, 16);
        const Signal y = test_support::run_in_blocks(model, test_support::random_signal(1, 40, 5), out, {16});
        for(int o = 0; o < out; ++o)
            for(int t = 0; t < 40; ++t)
                ASSERT_EQ(y[o][t], 0.125 * o - 1.0) << "output " << o << ", frame " << t;
    }
}

// The fast sigmoid of 0 is exactly one half: with zero gates, c0 = 1 gives c = 0.5 and h = 0.5 tanh(0.5).
TEST(LSTMWeights, FastSigmoidOfZeroIsExactlyOneHalf)
{
    const FastTanhSwitch fast_tanh(true);
    // W (4 x 2), b (4), h0, c0, head weight, head bias.
    std::vector<float> weights = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 1.0f, 0.0f};
    neural::lstm::LSTM model(1, 1, 1, 1, 1, weights, -1.0);
    const Signal y = test_support::run_in_blocks(model, Signal{{0.0}}, 1, {1});
    EXPECT_EQ(model.GetCells()[0].get_cell_state()(0), 0.5f);
    EXPECT_EQ(y[0][0], static_cast<double>(0.5f * neural::activations::fast_tanh(0.5f)));
}

TEST(LSTMWeights, NoLayersPassTheInputThrough)
{
    // Two inputs, three outputs; the head values in the list have no effect.
    std::vector<float> weights(static_cast<std::size_t>(weight_count(0, 2, 3, 3)), 7.0f);
    neural::lstm::LSTM model(2, 3, 0, 2, 3, weights, 48000.0);
    const Signal x = test_support::random_signal(2, 50, 4);
    const Signal y = test_support::run_in_blocks(model, x, 3, {16});
    // With no layers, the first min(in, out) outputs are the inputs rounded to float and the
    // remaining output is zero.
    for(int t = 0; t < 50; ++t)
    {
        EXPECT_EQ(y[0][t], static_cast<double>(static_cast<float>(x[0][t])));
        EXPECT_EQ(y[1][t], static_cast<double>(static_cast<float>(x[1][t])));
        EXPECT_EQ(y[2][t], 0.0);
    }
}

TEST(LSTMRealTime, ProcessAllocatesNothing)
{
    for(const bool fast : {false, true})
    {
        const FastTanhSwitch fast_tanh(fast);
        auto weights =
            test_support::random_weights(static_cast<std::size_t>(weight_count(2, 2, 16, 2)), 6, 0.5f);
        neural::lstm::LSTM model(2, 2, 2, 2, 16, weights, 48000.0);
        model.SetPrewarmOnReset(false);
        model.Reset(48000.0, 256);
        const Signal x = test_support::random_signal(2, 256, 7);
        Signal y(2, std::vector<double>(256));
        double* in[] = {const_cast<double*>(x[0].data()), const_cast<double*>(x[1].data())};
        double* out[] = {y[0].data(), y[1].data()};
        // Counting starts after Reset; block lengths of 1 and 33 mix with full 256-frame blocks.
        test_support::ScopedAllocationCheck check;
        for(const int n : {256, 1, 33, 256})
            model.process(in, out, n);
        EXPECT_EQ(check.allocations(), 0) << (fast ? "fast" : "exact") << " tanh";
    }
}

TEST(LSTMPrewarm, HalfASecondAtTheModelsRate)
{
    // Expected counts are half the rate with the fraction dropped, but never below 1, and 1 when
    // the document has no rate.
    const std::pair<std::optional<double>, int> rates[] = {
        {48000.0, 24000}, {44100.0, 22050}, {1.0, 1}, {3.0, 1}, {std::nullopt, 1}};
    for(const auto& [rate, expected] : rates)
    {
        auto model = neural::get_dsp(
            test_support::model_document("LSTM", lstm_config(1, 1, 1, 1, 1), std::vector<float>(16), rate),
            neural::DspLoadOptions{});
        EXPECT_EQ(model->GetPrewarmSamples(), expected) << (rate ? *rate : -1.0);
    }
}

// The recurrent state is only ever advanced: Reset leaves it alone, and a prewarm advances it by the zero
// frames it runs (whole blocks: 500 samples in blocks of 64 are 512 frames).
TEST(LSTMPrewarm, ResetKeepsTheStateAndPrewarmAdvancesIt)
{
    const auto weights =
        test_support::random_weights(static_cast<std::size_t>(weight_count(1, 1, 6, 1)), 31, 0.8f);
    const Signal x = test_support::random_signal(1, 300, 32);

    auto w1 = weights;
    neural::lstm::LSTM warmed(1, 1, 1, 1, 6, w1, 1000.0);
    warmed.SetPrewarmOnReset(true);
    // At 1000 Hz the prewarm is 500 samples, run in whole 64-frame blocks: 512 zero frames.
    warmed.Reset(1000.0, 64);

    auto w2 = weights;
    neural::lstm::LSTM manual(1, 1, 1, 1, 6, w2, 1000.0);
    manual.SetPrewarmOnReset(false);
    manual.Reset(1000.0, 64);
    // The manual model gets the same 512 zero frames by hand.
    test_support::run_in_blocks(manual, Signal{std::vector<double>(512, 0.0)}, 1, {64});
    const Signal first = test_support::run_in_blocks(manual, x, 1, {64});
    // Reset without prewarm; if Reset cleared the state, second would differ from the continuous
    // run below.
    manual.Reset(1000.0, 64);
    const Signal second = test_support::run_in_blocks(manual, x, 1, {64});

    const Signal warmed_first = test_support::run_in_blocks(warmed, x, 1, {64});
    // Bit-for-bit equality: the prewarm must be exactly 512 zero frames through the ordinary path.
    EXPECT_EQ(warmed_first, first);
    // Continuing after a Reset without prewarm is the same as continuing without it.
    auto w3 = weights;
    neural::lstm::LSTM continuous(1, 1, 1, 1, 6, w3, 1000.0);
    continuous.SetPrewarmOnReset(false);
    // Same history as manual, zeros then x twice, but with no Reset between the runs.
    test_support::run_in_blocks(continuous, Signal{std::vector<double>(512, 0.0)}, 1, {64});
    test_support::run_in_blocks(continuous, x, 1, {64});
    EXPECT_EQ(test_support::run_in_blocks(continuous, x, 1, {64}), second);
}

TEST(LSTMConfig, DefaultsAndRefusals)
{
    const auto config =
        neural::lstm::parse_config_json(json{{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 8}});
    EXPECT_EQ(config.num_layers, 2);
    EXPECT_EQ(config.input_size, 1);
    EXPECT_EQ(config.hidden_size, 8);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);

    struct Case
    {
        const char* what;
        json config;
        const char* message; // nullptr: the JSON library's type error
    };
    // input_size must equal in_channels in both directions, hidden_size must lie in 0..256, and a
    // string where a number belongs raises the JSON library's type error.
    const Case cases[] = {
        {"missing num_layers",
         {{"input_size", 1}, {"hidden_size", 1}},
         "LSTM configuration is missing the required key \"num_layers\""},
        {"missing input_size",
         {{"num_layers", 1}, {"hidden_size", 1}},
         "LSTM configuration is missing the required key \"input_size\""},
        {"missing hidden_size",
         {{"num_layers", 1}, {"input_size", 1}},
         "LSTM configuration is missing the required key \"hidden_size\""},
        {"input size above the channel count", lstm_config(1, 2, 1, 1, 1),
         "LSTM input_size (2) must equal in_channels (1)"},
        {"input size below the channel count", lstm_config(1, 1, 1, 2, 1),
         "LSTM input_size (1) must equal in_channels (2)"},
        {"negative hidden size", lstm_config(1, 1, -2, 1, 1),
         "LSTM: \"hidden_size\" (-2) must be between 0 and 256 (the channel limit)"},
        {"no output channel", lstm_config(1, 1, 1, 1, 0), "Channel counts must be positive"},
        {"hidden size as a string", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", "8"}}, nullptr},
    };
    for(const Case& c : cases)
    {
        // 64 weights exceed the 20 the largest shape here needs, so no refusal can come from a
        // short list.
        const json document = test_support::model_document("LSTM", c.config, std::vector<float>(64));
        if(c.message == nullptr)
            EXPECT_THROW(neural::get_dsp(document, neural::DspLoadOptions{}), json::type_error) << c.what;
        else
            expect_message<std::runtime_error>([&] { neural::get_dsp(document, neural::DspLoadOptions{}); },
                                               c.message);
    }
}

} // namespace
