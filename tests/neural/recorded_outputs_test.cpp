// Every architecture's output on fixed documents and inputs, against outputs recorded from the engine before
// its kernels were rewritten (tests/fixtures/recorded/). A rewrite may reorder sums and fuse multiply-adds,
// which moves the last bits of float32 results; the test prints, per case, whether the output is still bit
// exact or the largest error relative to the output's RMS.
//
// The bound is 1e-6 of the RMS, channel by channel, which is at the float32 resolution of these outputs: the
// engine's two implementations of the A2 network, both correct, already differed by 8.4e-7 of the RMS when
// recorded (a2_fast_3 against a2_general_3), and the standard WaveNet's float32 output differs from its exact
// value by 3-4e-7 of the RMS with the weights used here (by 4e-6 with weights of +-0.25). The product
// kernels keep it by summing in the recorded layers' order (a mix from zero, then its bias, then the signal
// it is added to); only the multiply-adds are fused. The portable kernels (for processors without AVX2 and
// FMA) round every product, and the grouped WaveNet then comes to 1.2e-6: there the bound is 2e-6. A wrong
// kernel is off by far more.
//
// To record again (only when a change is meant to alter outputs): DROVENMARK_RECORD_OUTPUTS=1 neural_tests
// --gtest_filter='RecordedOutputs*'.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/activations.h"
#include "neural/dsp.h"
#include "neural/get_dsp.h"
#include "neural/kernel_choice.h"
#include "neural/products.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/config.h"
#include "support/a2_config.h"
#include "support/a2_reference.h"
#include "support/model_signals.h"
#include "support/standard_wavenet.h"
#include "wavenet_reference.h"

namespace
{

using nlohmann::json;
using test_support::a2_config;
using test_support::portable_weights;
using test_support::Signal;
namespace ref = wavenet_reference;

const std::filesystem::path kFixtureDir =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "recorded";

const std::vector<int> kBlocks = {64, 1, 512, 37, 200, 5};
// Of the output's RMS.
const double kPortableTolerance = 2e-6;
const double kTolerance =
    neural::products::best_isa() == neural::products::Isa::Avx2Fma ? 1e-6 : kPortableTolerance;

json document(const std::string& architecture, const json& config, const std::vector<float>& weights)
{
    return test_support::model_document(architecture, config, weights);
}

// ---- documents ----

json linear_document(int taps, const char* implementation)
{
    return document("Linear", {{"receptive_field", taps}, {"bias", true}, {"implementation", implementation}},
                    portable_weights(static_cast<std::size_t>(taps) + 1, 100 + taps, 0.1));
}

json lstm_document(int layers, int hidden)
{
    long count = hidden + 1;
    for(int l = 0; l < layers; ++l)
        count += 4L * hidden * ((l == 0 ? 1 : hidden) + hidden) + 6L * hidden;
    return document("LSTM",
                    {{"num_layers", layers},
                     {"input_size", 1},
                     {"hidden_size", hidden},
                     {"in_channels", 1},
                     {"out_channels", 1}},
                    portable_weights(static_cast<std::size_t>(count), 200 + hidden, 0.4));
}

json convnet_document(int in_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                      int groups, const char* activation)
{
    // Per block: a two-tap convolution (with bias unless batch-normalised), then batch normalisation's
    // running mean, running variance, weight, bias and epsilon; the head last.
    std::vector<float> weights;
    for(std::size_t b = 0; b < dilations.size(); ++b)
    {
        const int per_group = (b == 0 ? in_channels : channels) / groups;
        const auto conv = portable_weights(
            static_cast<std::size_t>(2 * channels * per_group + (batchnorm ? 0 : channels)), 300 + b, 0.5);
        weights.insert(weights.end(), conv.begin(), conv.end());
        if(batchnorm)
        {
            const auto mean = portable_weights(static_cast<std::size_t>(channels), 310 + b, 0.1);
            weights.insert(weights.end(), mean.begin(), mean.end());
            for(int c = 0; c < channels; ++c)
                weights.push_back(0.5f + 0.05f * static_cast<float>(c)); // variance
            const auto scale_shift = portable_weights(static_cast<std::size_t>(2 * channels), 320 + b, 0.8);
            weights.insert(weights.end(), scale_shift.begin(), scale_shift.end());
            weights.push_back(1e-5f);
        }
    }
    const auto head = portable_weights(static_cast<std::size_t>(channels + 1), 330, 0.4);
    weights.insert(weights.end(), head.begin(), head.end());
    return document("ConvNet",
                    {{"channels", channels},
                     {"dilations", dilations},
                     {"batchnorm", batchnorm},
                     {"activation", activation},
                     {"groups", groups},
                     {"in_channels", in_channels},
                     {"out_channels", 1}},
                    weights);
}

// Gated and blended layers, FiLMs with and without shift, a bottleneck, head 1x1s, an inactive layer 1x1, a
// dilated head rechannel, a nested condition model and a post-stack head.
ref::Network rich_network()
{
    auto condition = std::make_shared<ref::Network>();
    condition->arrays = {ref::plain_array(1, 2, 2, {1, 2}, 2)};

    ref::Network network;
    network.condition = condition;
    network.condition_weights =
        portable_weights(static_cast<std::size_t>(ref::weight_count(*condition)), 400, 0.5);

    ref::Array a0 = ref::plain_array(1, 4, 4, {1, 2, 4}, 2);
    a0.condition_size = 2;
    a0.bottleneck = 3;
    a0.head_kernel_size = 2;
    a0.head_dilation = 2;
    a0.kernel_sizes = {2, 3, 2};
    a0.activations = {"Tanh", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, "ReLU"};
    a0.gating = {"gated", "blended", "none"};
    a0.secondary = {"Sigmoid", "Softsign", nullptr};
    a0.head1x1 = true;
    a0.head1x1_out_channels = 3;
    a0.films[ref::kConvPre] = {true, true};
    a0.films[ref::kConvPost] = {true, false};
    a0.films[ref::kInputMixinPre] = {true, true};
    a0.films[ref::kActivationPre] = {true, false};
    a0.films[ref::kActivationPost] = {true, true};
    a0.films[ref::kLayer1x1Post] = {true, true};
    a0.films[ref::kHead1x1Post] = {true, false};

    ref::Array a1 = ref::plain_array(4, 4, 2, {1, 3}, 3);
    a1.condition_size = 2;
    a1.head_bias = false;
    a1.activations = {"Tanh", "Hardtanh"};
    a1.gating = {"gated", "none"};
    a1.secondary = {"Sigmoid", nullptr};
    a1.layer1x1 = false;
    a1.films[ref::kInputMixinPost] = {true, true};

    network.arrays = {a0, a1};
    network.head = ref::PostHead{3, 1, {2, 3}, "Softsign"};
    return network;
}

// Two arrays of 16 and 8 channels with gated and blended layers and FiLMs; also the slimmable network.
ref::Network two_array_network()
{
    ref::Array a0 = ref::plain_array(1, 16, 8, {1, 2, 4}, 2);
    a0.gating = {"gated", "none", "blended"};
    a0.secondary = {"Sigmoid", nullptr, "Sigmoid"};
    a0.films[ref::kConvPre] = {true, true};
    a0.films[ref::kConvPost] = {true, true};
    a0.films[ref::kInputMixinPre] = {true, false};
    a0.films[ref::kActivationPost] = {true, true};
    ref::Array a1 = ref::plain_array(16, 8, 1, {1, 3}, 2);
    a1.films[ref::kInputMixinPost] = {true, true};
    a1.films[ref::kActivationPre] = {true, false};
    a1.films[ref::kLayer1x1Post] = {true, true};
    ref::Network network;
    network.arrays = {a0, a1};
    return network;
}

// Grouped input convolution and input mixin with odd channel counts.
ref::Network grouped_network()
{
    ref::Array a = ref::plain_array(1, 6, 1, {1, 2, 8, 16}, 3);
    a.groups_input = 2;
    a.bottleneck = 6;
    ref::Network network;
    network.arrays = {a};
    return network;
}

// One channel throughout: long and dilated kernels (per-channel convolutions), the condition mix and the
// layer 1x1 as single gains, gated and blended layers, FiLMs of one channel.
ref::Network one_channel_network()
{
    ref::Array a = ref::plain_array(1, 1, 1, {1, 3, 2, 7, 1, 5}, 2);
    a.kernel_sizes = {64, 17, 200, 5, 1, 9};
    a.activations = {"Tanh", "Tanh", "ReLU", "Tanh", "Tanh", "Softsign"};
    a.gating = {"none", "gated", "blended", "none", "gated", "none"};
    a.secondary = {nullptr, "Sigmoid", "Sigmoid", nullptr, "Sigmoid", nullptr};
    a.films[ref::kConvPost] = {true, true};
    a.films[ref::kActivationPost] = {true, false};
    a.films[ref::kLayer1x1Post] = {true, true};
    ref::Network network;
    network.arrays = {a};
    return network;
}

// Per-channel (depthwise) convolutions and layer 1x1s of 12 channels, then of 5 (a count that does not divide
// the kernels' vectors).
ref::Network depthwise_network()
{
    ref::Array a0 = ref::plain_array(1, 12, 5, {1, 4, 16}, 3);
    a0.kernel_sizes = {3, 9, 33};
    a0.groups_input = 12;
    a0.layer1x1_groups = 12;
    ref::Array a1 = ref::plain_array(12, 5, 1, {1, 2, 1}, 7);
    a1.kernel_sizes = {7, 2, 1};
    a1.groups_input = 5;
    a1.layer1x1_groups = 5;
    ref::Network network;
    network.arrays = {a0, a1};
    return network;
}

json wavenet_document(const ref::Network& network, std::uint64_t seed, double scale = 0.5)
{
    return ref::document(network,
                         portable_weights(static_cast<std::size_t>(ref::weight_count(network)), seed, scale));
}

json slimmable_document()
{
    ref::Network network = two_array_network();
    json doc = wavenet_document(network, 500);
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                               {"kwargs", {{"allowed_channels", {4, 8, 12, 16}}}}};
    return doc;
}

std::vector<float> a2_weights(int ch)
{
    auto weights = portable_weights(a2_reference::weight_count(ch), 600 + ch, ch == 3 ? 0.2 : 0.08);
    weights.back() = 0.01f;
    return weights;
}

json container_document()
{
    json list = json::array();
    list.push_back({{"max_value", 0.5}, {"model", linear_document(16, "direct")}});
    list.push_back({{"max_value", 1.0}, {"model", wavenet_document(grouped_network(), 700, 0.3)}});
    return document("SlimmableContainer", {{"submodels", list}}, {});
}

// ---- cases ----

struct Case
{
    std::string name;
    std::function<std::unique_ptr<neural::DSP>()> load;
    int frames = 3000;
    bool fast_tanh = false;
    double slimmable_size = -1.0; // < 0: leave the model's default
};

std::unique_ptr<neural::DSP> from_document(const json& doc)
{
    return neural::get_dsp(doc, neural::DspLoadOptions{false});
}

std::unique_ptr<neural::DSP> general_wavenet(const json& config, std::vector<float> weights)
{
    neural::ScopedPrewarmOnResetDefault no_prewarm(false);
    return neural::wavenet::parse_config_json(config, 48000.0).create(std::move(weights), 48000.0);
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    const auto add = [&](std::string name, std::function<json()> make, int frames, bool with_fast_tanh)
    {
        list.push_back({name, [make] { return from_document(make()); }, frames, false});
        if(with_fast_tanh)
            list.push_back({name + "_fast_tanh", [make] { return from_document(make()); }, frames, true});
    };
    add(
        "linear_direct", [] { return linear_document(48, "direct"); }, 3000, false);
    add(
        "linear_fft", [] { return linear_document(600, "fft"); }, 3000, false);
    add(
        "lstm", [] { return lstm_document(2, 12); }, 3000, true);
    add(
        "convnet",
        [] {
            return convnet_document(1, 8, {1, 2, 4, 8, 16}, false, 1, "Tanh");
        },
        3000, true);
    add(
        "convnet_batchnorm_grouped",
        [] {
            return convnet_document(2, 6, {1, 3, 9}, true, 2, "LeakyReLU");
        },
        3000, false);
    add(
        "wavenet_rich", [] { return wavenet_document(rich_network(), 800); }, 3000, true);
    add(
        "wavenet_two_arrays", [] { return wavenet_document(two_array_network(), 810); }, 3000, true);
    add(
        "wavenet_grouped", [] { return wavenet_document(grouped_network(), 820, 0.3); }, 3000, true);
    add(
        "wavenet_one_channel", [] { return wavenet_document(one_channel_network(), 830, 0.3); }, 3000, true);
    add(
        "wavenet_depthwise", [] { return wavenet_document(depthwise_network(), 840, 0.3); }, 3000, true);
    add(
        "convnet_one_channel",
        [] {
            return convnet_document(1, 1, {1, 2, 4, 8, 16, 32}, false, 1, "Tanh");
        },
        3000, false);
    add("container", container_document, 3000, true);
    add("standard_wavenet", test_support::standard_wavenet_document, 5000, true);
    for(const int ch : {3, 8})
    {
        const std::string suffix = std::to_string(ch);
        add(
            "a2_fast_" + suffix, [ch] { return document("WaveNet", a2_config(ch), a2_weights(ch)); }, 6000,
            false);
        list.push_back(
            {"a2_general_" + suffix, [ch] { return general_wavenet(a2_config(ch), a2_weights(ch)); }, 6000});
    }
    for(const double size : {0.3, 0.6, 1.0})
    {
        Case c{"slimmable_" + std::to_string(static_cast<int>(size * 10)),
               [] { return from_document(slimmable_document()); }, 3000};
        c.slimmable_size = size;
        list.push_back(c);
    }
    return list;
}

Signal input_signal(int channels, int frames)
{
    // Steady noise, then silence for the last fifth: a steady level keeps the output's crest factor low, so
    // that the tolerance, relative to the RMS, is not below float32 resolution at the output's peaks.
    Signal x(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    for(int c = 0; c < channels; ++c)
    {
        const auto noise = test_support::portable_signal(static_cast<std::size_t>(frames),
                                                         900u + static_cast<unsigned>(c), 1.0);
        for(int t = 0; t < frames; ++t)
        {
            const double level = t < frames * 4 / 5 ? 0.6 : 0.0;
            x[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)] =
                level * noise[static_cast<std::size_t>(t)];
        }
    }
    return x;
}

Signal run_case(const Case& c, int* out_channels)
{
    if(c.fast_tanh)
        neural::activations::Activation::enable_fast_tanh();
    // Some models pick their tanh when loaded, others (LSTM) on every step: the switch stays on throughout.
    struct RestoreExactTanh
    {
        ~RestoreExactTanh() { neural::activations::Activation::disable_fast_tanh(); }
    } restore;
    std::unique_ptr<neural::DSP> model = c.load();
    if(c.slimmable_size >= 0.0)
    {
        auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
        EXPECT_NE(slimmable, nullptr) << c.name;
        if(slimmable != nullptr)
            slimmable->SetSlimmableSize(c.slimmable_size);
    }
    model->Reset(48000.0, test_support::largest(kBlocks));
    *out_channels = model->NumOutputChannels();
    return test_support::run_in_blocks(*model, input_signal(model->NumInputChannels(), c.frames),
                                       *out_channels, kBlocks);
}

// One line per frame, the channels' values as hexadecimal floating point (exact).
void write_recording(const std::filesystem::path& path, const Signal& y)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path);
    char text[64];
    for(std::size_t t = 0; t < y[0].size(); ++t)
    {
        for(std::size_t c = 0; c < y.size(); ++c)
        {
            std::snprintf(text, sizeof text, "%s%a", c == 0 ? "" : " ", y[c][t]);
            file << text;
        }
        file << '\n';
    }
}

Signal read_recording(const std::filesystem::path& path, int channels)
{
    std::ifstream file(path);
    Signal y(static_cast<std::size_t>(channels));
    std::string line;
    while(std::getline(file, line))
    {
        std::istringstream values(line);
        for(auto& channel : y)
        {
            std::string word;
            values >> word;
            channel.push_back(std::strtod(word.c_str(), nullptr));
        }
    }
    return y;
}

// Runs every case with the kernels chosen now and compares it with its recording within `tolerance` of the
// RMS (or records it, with `record`).
void check_recordings(bool record, double tolerance)
{
    int bit_exact = 0;
    const auto all = cases();
    for(const Case& c : all)
    {
        int channels = 0;
        const Signal y = run_case(c, &channels);
        const auto path = kFixtureDir / (c.name + ".txt");
        if(record)
        {
            write_recording(path, y);
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const Signal expected = read_recording(path, channels);
        bool exact = true;
        double worst_ratio = 0.0;
        for(int ch = 0; ch < channels; ++ch)
        {
            const auto& e = expected[static_cast<std::size_t>(ch)];
            const auto& a = y[static_cast<std::size_t>(ch)];
            ASSERT_EQ(e.size(), a.size()) << c.name;
            double energy = 0.0;
            for(double v : e)
                energy += v * v;
            const double rms = std::sqrt(energy / static_cast<double>(e.size()));
            ASSERT_GT(rms, 0.0) << c.name << ": a silent recording checks nothing";
            double worst = 0.0;
            std::size_t worst_frame = 0;
            for(std::size_t t = 0; t < e.size(); ++t)
            {
                ASSERT_TRUE(std::isfinite(a[t])) << c.name << ", frame " << t;
                const double error = std::fabs(a[t] - e[t]);
                if(error > worst)
                {
                    worst = error;
                    worst_frame = t;
                }
            }
            exact = exact && worst == 0.0;
            worst_ratio = std::max(worst_ratio, worst / rms);
            EXPECT_LE(worst, tolerance * rms) << c.name << ", channel " << ch << ": worst error " << worst
                                              << " at frame " << worst_frame << ", RMS " << rms;
        }
        if(exact)
            ++bit_exact;
        std::cout << "[ recorded ] " << c.name;
        if(exact)
            std::cout << ": bit exact\n";
        else
            std::cout << ": largest error " << worst_ratio << " of the RMS\n";
    }
    if(record)
        std::cout << "[ recorded ] " << all.size() << " outputs in " << kFixtureDir << "\n";
    else
        std::cout << "[ recorded ] " << bit_exact << " of " << all.size() << " cases bit exact\n";
}

TEST(RecordedOutputs, EveryArchitectureMatchesItsRecording)
{
    const bool record = std::getenv("DROVENMARK_RECORD_OUTPUTS") != nullptr;
    check_recordings(record, kTolerance);
    if(record)
        GTEST_SKIP() << "recorded";
}

// The kernels of a processor without AVX2 and FMA, which this one may have.
TEST(RecordedOutputs, ThePortableKernelsMatchTheRecordings)
{
    if(neural::products::best_isa() == neural::products::Isa::Portable)
        GTEST_SKIP() << "the portable kernels are this processor's: the test above ran them";
    if(std::getenv("DROVENMARK_RECORD_OUTPUTS") != nullptr)
        GTEST_SKIP() << "recordings come from the best kernels";
    neural::allow_avx2_kernels(false);
    struct AllowAvx2Again
    {
        ~AllowAvx2Again() { neural::allow_avx2_kernels(true); }
    } allow_again;
    check_recordings(false, kPortableTolerance);
}

} // namespace
