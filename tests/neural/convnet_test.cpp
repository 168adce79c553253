/*
 * Checks the ConvNet model against an independent double-precision evaluation of its equations,
 * for several shapes, activations and block splits. net_weights builds the flat weight list and
 * reference_convnet reads it back in the layout the loaded model consumes, so both must agree with
 * block_weights on counts. Further tests cover the weight count and prewarm length, batch-norm
 * folding and its load-time refusals, configuration defaults and errors, and the stateless block
 * form against the streaming one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/convnet.h"
#include "neural/get_dsp.h"
#include "support/expect_message.h"
#include "support/model_signals.h"

namespace
{

using nlohmann::json;
using test_support::Signal;

// The activations the reference can evaluate; each has a JSON form in activation_json so the
// loaded model uses the same one.
enum class Act
{
    Tanh,
    ReLU,
    LeakyReLU02,
};

// Evaluated in double; the final return is reached only for a value outside the three enumerators.
double activate(Act act, double v)
{
    switch(act)
    {
    case Act::Tanh:
        return std::tanh(v);
    case Act::ReLU:
        return v > 0 ? v : 0.0;
    case Act::LeakyReLU02:
        return v > 0 ? v : 0.2 * v;
    }
    return v;
}

// LeakyReLU needs the object form so its slope matches the 0.2 used by activate.
json activation_json(Act act)
{
    switch(act)
    {
    case Act::Tanh:
        return "Tanh";
    case Act::ReLU:
        return "ReLU";
    case Act::LeakyReLU02:
        return json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}};
    }
    return nullptr;
}

// One shape drives the configuration, the weight layout and the reference, so all three describe
// the same network.
struct Net
{
    int in_channels, out_channels, channels;
    std::vector<int> dilations;
    bool batchnorm;
    int groups;
    Act act;
};

// Two taps per output and per input of its group, then either one bias per output or mean,
// variance, gain and beta per output plus one epsilon; e.g. in 8, out 8, one group, no batch norm:
// 2 * 8 * 8 + 8 = 136.
long block_weights(int in, int out, bool batchnorm, int groups)
{
    return 2L * out * (in / groups) + (batchnorm ? 4L * out + 1 : out);
}

long weight_count(const Net& net)
{
    long count = 0;
    for(std::size_t i = 0; i < net.dilations.size(); ++i)
        count +=
            block_weights(i == 0 ? net.in_channels : net.channels, net.channels, net.batchnorm, net.groups);
    // The head is a full out_channels x channels matrix plus one bias per output; for 1 x 8 that
    // is 9.
    return count + static_cast<long>(net.out_channels) * net.channels + net.out_channels;
}

// The network from its equations over a whole signal (double precision, zeros before the first frame):
// per block z(o, t) = bias(o) + sum over taps k in {0, 1} and the inputs i of o's group of
// W_k(o, i) x(i, t - (1 - k) d); with batch normalisation z = (z - mean) weight / sqrt(var + eps) + beta;
// then the activation. The head maps the last block's channels: y = W_h h + b_h.
Signal reference_convnet(const Net& net, const std::vector<float>& weights, const Signal& x)
{
    // Every channel of x is assumed to have as many frames as channel 0.
    const int frames = static_cast<int>(x[0].size());
    // Cursor into the flat weight list, advanced in exactly the order the loaded model reads it.
    std::size_t k = 0;
    Signal signal = x;
    for(std::size_t block = 0; block < net.dilations.size(); ++block)
    {
        const int in = block == 0 ? net.in_channels : net.channels;
        const int out = net.channels;
        const int d = net.dilations[block];
        const int in_per_group = in / net.groups, out_per_group = out / net.groups;
        // Dense per-tap matrices with zeros outside each group's block, so the sum below can run
        // over every input.
        std::vector<std::vector<std::vector<double>>> w(
            2, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
        // Order is group, output in group, input in group, then tap; with 2 inputs, 4 channels and
        // 2 groups, group 1's first output lands in row 2 and reads only column 1.
        for(int g = 0; g < net.groups; ++g)
            for(int i = 0; i < out_per_group; ++i)
                for(int j = 0; j < in_per_group; ++j)
                    for(int tap = 0; tap < 2; ++tap)
                        w[tap][g * out_per_group + i][g * in_per_group + j] = weights[k++];
        std::vector<double> bias(out, 0.0), mean(out), var(out), gain(out), beta(out);
        double eps = 0.0;
        // Without batch norm a plain bias follows the taps; with it, the bias is absent and the
        // normalisation's beta takes its place.
        if(!net.batchnorm)
            for(auto& b : bias)
                b = weights[k++];
        else
        {
            // Per block the list holds all means, then all variances, gains and betas, each one
            // value per output channel.
            for(auto* v : {&mean, &var, &gain, &beta})
                for(auto& e : *v)
                    e = weights[k++];
            // One epsilon per block, shared by its channels.
            eps = weights[k++];
        }

        Signal next(out, std::vector<double>(frames));
        for(int o = 0; o < out; ++o)
            for(int t = 0; t < frames; ++t)
            {
                double z = bias[o];
                for(int i = 0; i < in; ++i)
                {
                    // Tap 1 weighs the current frame and tap 0 the frame d back; frames before the
                    // start are skipped, which is the same as zeros.
                    z += w[1][o][i] * signal[i][t];
                    if(t - d >= 0)
                        z += w[0][o][i] * signal[i][t - d];
                }
                if(net.batchnorm)
                    z = (z - mean[o]) * gain[o] / std::sqrt(var[o] + eps) + beta[o];
                next[o][t] = activate(net.act, z);
            }
        // Each block's output is the next block's input, so blocks after the first take channels
        // inputs.
        signal = next;
    }
    Signal y(net.out_channels, std::vector<double>(frames));
    std::vector<std::vector<double>> head(net.out_channels, std::vector<double>(net.channels));
    // The whole head matrix is read row by row before any of its biases.
    for(auto& row : head)
        for(auto& v : row)
            v = weights[k++];
    for(int o = 0; o < net.out_channels; ++o)
    {
        // The head biases follow the matrix, one per output channel.
        const double b = weights[k++];
        for(int t = 0; t < frames; ++t)
        {
            double sum = b;
            for(int c = 0; c < net.channels; ++c)
                sum += head[o][c] * signal[c][t];
            y[o][t] = sum;
        }
    }
    return y;
}

// Batch-normalisation variances must stay positive: the list's variance entries are made absolute.
std::vector<float> net_weights(const Net& net, unsigned seed)
{
    // Sized from weight_count so the list matches the layout exactly.
    auto weights = test_support::random_weights(static_cast<std::size_t>(weight_count(net)), seed, 0.6f);
    if(net.batchnorm)
    {
        std::size_t k = 0;
        for(std::size_t block = 0; block < net.dilations.size(); ++block)
        {
            const int in = block == 0 ? net.in_channels : net.channels;
            // Skips the block's taps; k now points at its means.
            k += static_cast<std::size_t>(2 * net.channels * (in / net.groups));
            for(int c = 0; c < net.channels; ++c)
                weights[k + net.channels + c] = std::fabs(weights[k + net.channels + c]) + 0.1f;
            k += static_cast<std::size_t>(4 * net.channels);
            // Epsilon becomes small and non-negative, so variance plus epsilon stays positive.
            weights[k] = std::fabs(weights[k]) * 0.01f;
            k += 1;
        }
    }
    return weights;
}

// The keys the loader reads; in_channels, out_channels and groups are always written here, though
// the parser has defaults for them.
json net_config(const Net& net)
{
    return json{{"channels", net.channels},
                {"dilations", net.dilations},
                {"batchnorm", net.batchnorm},
                {"activation", activation_json(net.act)},
                {"groups", net.groups},
                {"in_channels", net.in_channels},
                {"out_channels", net.out_channels}};
}

using test_support::expect_message;

class ConvNetReference : public ::testing::TestWithParam<Net>
{
};

// Loaded through the registry, run with successive blocks of different lengths (each within the prepared
// size), against the plain computation.
TEST_P(ConvNetReference, MatchesTheEquationsAcrossBlockSplits)
{
    const Net& net = GetParam();
    const auto weights = net_weights(net, 41);
    const Signal x = test_support::random_signal(net.in_channels, 900, 42);
    const Signal expected = reference_convnet(net, weights, x);

    // Single frames, a fixed block of 64, and mixed lengths whose state must carry between calls.
    for(const auto& split : std::vector<std::vector<int>>{{1}, {64}, {3, 128, 50, 1}})
    {
        // A fresh model per split, so no state from the previous split reaches this one.
        auto model = neural::get_dsp(test_support::model_document("ConvNet", net_config(net), weights),
                                     neural::DspLoadOptions{false});
        // Prepared for the largest block of the split; run_in_blocks never asks for more.
        model->Reset(48000.0, test_support::largest(split));
        const Signal y = test_support::run_in_blocks(*model, x, net.out_channels, split);
        for(int o = 0; o < net.out_channels; ++o)
            for(std::size_t t = 0; t < x[0].size(); ++t)
                ASSERT_NEAR(y[o][t], expected[o][t], 2e-4)
                    << "output " << o << ", frame " << t << ", split " << split[0];
    }
}

// Fields in order: in, out, channels, dilations, batch norm, groups, activation.
INSTANTIATE_TEST_SUITE_P(Shapes, ConvNetReference,
                         ::testing::Values(Net{1, 1, 8, {1, 2, 4}, false, 1, Act::Tanh},
                                           Net{1, 1, 8, {1, 2, 4}, true, 1, Act::ReLU},
                                           Net{2, 3, 4, {2, 8, 1}, true, 2, Act::LeakyReLU02},
                                           Net{4, 1, 4, {3, 5}, false, 4, Act::Tanh}, // depthwise blocks
                                           Net{1, 2, 1, {16}, false, 1, Act::ReLU})); // one channel

TEST(ConvNetWeights, CountsAndPrewarm)
{
    const Net plain{1, 1, 8, {1, 2, 4}, false, 1, Act::Tanh};
    const Net normalised{1, 1, 8, {1, 2, 4}, true, 1, Act::Tanh};
    // From block_weights: 2 * 8 * 1 + 8 = 24, 2 * 8 * 8 + 8 = 136, head 8 + 1; with batch norm the
    // bias of 8 becomes 33, giving 49 and 161.
    EXPECT_EQ(weight_count(plain), 24 + 136 + 136 + 9);
    EXPECT_EQ(weight_count(normalised), 49 + 161 + 161 + 9);

    for(const Net& net : {plain, normalised})
    {
        const long count = weight_count(net);
        auto model =
            neural::get_dsp(test_support::model_document("ConvNet", net_config(net), net_weights(net, 1)),
                            neural::DspLoadOptions{});
        // Eight equals one plus the dilations' sum 1 + 2 + 4.
        EXPECT_EQ(model->GetPrewarmSamples(), 8);
        // One weight short, one too many, and none at all are each refused with the same message.
        for(const long size : {count - 1, count + 1, 0L})
            expect_message<std::runtime_error>(
                [&]
                {
                    neural::get_dsp(
                        test_support::model_document("ConvNet", net_config(net),
                                                     std::vector<float>(static_cast<std::size_t>(size))),
                        neural::DspLoadOptions{});
                },
                "Didn't touch all the weights when initializing ConvNet");
    }
}

// scale = weight / sqrt(eps + var) = 2 / 2, loc = bias - scale * mean = 0.5 - 1: x maps to x - 0.5.
TEST(ConvNetBatchNorm, FoldsIntoScaleAndOffset)
{
    // Mean 1, variance 3, weight 2, bias 0.5, epsilon 1.
    std::vector<float> weights = {1.0f, 3.0f, 2.0f, 0.5f, 1.0f};
    auto it = weights.begin();
    const neural::convnet::BatchNorm norm(1, it);
    // The constructor consumes exactly the five values and leaves the iterator at the end.
    EXPECT_EQ(it, weights.end());
    Eigen::MatrixXf x(1, 4);
    x << -2.0f, 0.0f, 0.5f, 3.0f;
    // Only columns 1 and 2 are processed, the range being half-open.
    norm.process_(x, 1, 3);
    EXPECT_EQ(x(0, 0), -2.0f); // outside the columns
    EXPECT_EQ(x(0, 1), -0.5f);
    EXPECT_EQ(x(0, 2), 0.0f);
    EXPECT_EQ(x(0, 3), 3.0f);
}

// The folding divides by the square root of variance plus epsilon: a sum that is not positive is refused at
// load, naming the block and the channel, instead of a model whose outputs are NaN or infinite.
TEST(ConvNetBatchNorm, RefusesAVariancePlusEpsilonThatIsNotPositive)
{
    struct Case
    {
        float variance; // of channel 1
        float epsilon;
        const char* sum; // null: loads
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The first six sums are zero, negative or not a number and are refused; the last two, even
    // 1e-30, are positive and load.
    const Case cases[] = {
        {0.0f, 0.0f, "0"},
        {-1e-5f, 1e-5f, "0"},
        {-2.0f, 1.0f, "-1"},
        {0.5f, -1.0f, "-0.5"},
        {std::numeric_limits<float>::quiet_NaN(), 1e-5f, "nan"},
        {-inf, 1.0f, "-inf"},
        {1e-30f, 0.0f, nullptr},
        {0.0f, 1e-5f, nullptr},
    };
    const auto activation = neural::activations::ActivationConfig::from_json("Tanh");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.variance) + " + " + std::to_string(c.epsilon));
        // Two blocks of two channels, each: taps, then per channel mean, variance, weight and bias, then
        // epsilon. The second block's variance of channel 1 and its epsilon are the case's; the head last.
        std::vector<float> weights = {0.5f, -0.25f, 0.3f, 0.1f};
        // Block 0 normalisation, block 1 taps (2 * 2 * 2), block 1 normalisation with the case's
        // values, then the head's two weights and bias.
        const std::vector<float> rest[] = {{0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1e-5f},
                                           {0.4f, -0.2f, 0.1f, 0.3f, -0.5f, 0.2f, 0.25f, 0.6f},
                                           {0.0f, 0.0f, 10.0f, c.variance, 1.0f, 1.0f, 0.0f, 0.0f, c.epsilon},
                                           {0.6f, -0.4f, 0.0f}};
        for(const auto& part : rest)
            weights.insert(weights.end(), part.begin(), part.end());
        const auto build = [&] {
            // Built directly, without the registry, so only the constructor's checks apply.
            neural::convnet::ConvNet(1, 1, 2, {1, 2}, true, activation, weights, 48000.0, 1);
        };
        if(c.sum == nullptr)
            EXPECT_NO_THROW(build());
        else
            expect_message(build,
                           std::string("ConvNet: block 1, channel 1: batch-norm variance plus epsilon (") +
                               c.sum + ") must be positive");
    }
}

TEST(ConvNetConfig, DefaultsAndRefusals)
{
    // Only the four required keys; groups, in_channels and out_channels take the default 1.
    const auto config = neural::convnet::parse_config_json(
        json{{"channels", 4}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}});
    EXPECT_EQ(config.channels, 4);
    EXPECT_EQ(config.dilations, (std::vector<int>{1, 2}));
    EXPECT_FALSE(config.batchnorm);
    EXPECT_EQ(config.activation.type, neural::activations::ActivationType::Tanh);
    EXPECT_EQ(config.groups, 1);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);

    const json base = {{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}};
    // Copies of base with one key replaced or removed, so each case differs in one place.
    auto with = [&](const char* key, json value)
    {
        json config = base;
        config[key] = std::move(value);
        return config;
    };
    auto without = [&](const char* key)
    {
        json config = base;
        config.erase(key);
        return config;
    };
    struct Case
    {
        const char* what;
        json config;
        const char* message; // nullptr: the JSON library's type error
    };
    const Case cases[] = {
        {"missing channels", without("channels"),
         "ConvNet configuration is missing the required key \"channels\""},
        {"missing dilations", without("dilations"),
         "ConvNet configuration is missing the required key \"dilations\""},
        {"missing batchnorm", without("batchnorm"),
         "ConvNet configuration is missing the required key \"batchnorm\""},
        {"missing activation", without("activation"),
         "ConvNet configuration is missing the required key \"activation\""},
        {"empty dilations", with("dilations", json::array()), "ConvNet dilations must not be empty"},
        {"zero dilation", with("dilations", {1, 0}),
         "ConvNet: \"dilations\"[1] (0) must be between 1 and 1048576 (the receptive-field limit)"},
        {"negative dilation", with("dilations", {-4}),
         "ConvNet: \"dilations\"[0] (-4) must be between 1 and 1048576 (the receptive-field limit)"},
        {"no channels", with("channels", 0),
         "ConvNet: \"channels\" (0) must be between 1 and 256 (the channel limit)"},
        {"groups that do not divide the input", with("groups", 2),
         "in_channels (1) must be divisible by numGroups (2)"},
        {"unknown activation", with("activation", "Swish"), "Unknown activation type: Swish"},
        {"no output channel", with("out_channels", 0), "Channel counts must be positive"},
        {"batchnorm as a number", with("batchnorm", 0), nullptr},
        {"dilations not an array", with("dilations", 2), nullptr},
    };
    for(const Case& c : cases)
    {
        // Each fault stops the load before the weights are counted.
        const json document = test_support::model_document("ConvNet", c.config, std::vector<float>(23));
        if(c.message == nullptr)
            EXPECT_THROW(neural::get_dsp(document, neural::DspLoadOptions{}), json::type_error) << c.what;
        else
            expect_message<std::runtime_error>([&] { neural::get_dsp(document, neural::DspLoadOptions{}); },
                                               c.message);
    }
}

// The stateless block chain over a whole history gives what the streaming one gives block by block.
TEST(ConvNetBlock, StatelessFormMatchesStreaming)
{
    auto weights =
        test_support::random_weights(static_cast<std::size_t>(block_weights(2, 3, false, 1)), 5, 0.7f);
    auto it = weights.begin();
    neural::convnet::ConvNetBlock block;
    block.set_weights_(
        2, 3, 4, false,
        neural::activations::ActivationConfig::simple(neural::activations::ActivationType::Tanh), 1, it);
    EXPECT_EQ(it, weights.end());

    const int pad = 4, frames = 40;
    // The pad leading zero columns are the history before the first frame that the streaming form
    // also starts from.
    Eigen::MatrixXf history = Eigen::MatrixXf::Zero(2, pad + frames);
    for(int c = 0; c < 2; ++c)
        for(int t = 0; t < frames; ++t)
            history(c, pad + t) = std::sin(0.3f * t + c);
    Eigen::MatrixXf stateless = Eigen::MatrixXf::Zero(3, pad + frames);
    // Writes only columns pad to pad + frames of the output.
    block.process_(history, stateless, pad, pad + frames);

    block.SetMaxBufferSize(frames);
    // The streaming form sees only the frames themselves and must reach the same values from its
    // own state.
    block.Process(history.rightCols(frames), frames);
    const Eigen::MatrixXf streamed = block.GetOutput(frames);
    EXPECT_TRUE(streamed.isApprox(stateless.rightCols(frames), 1e-6f));
}

} // namespace
