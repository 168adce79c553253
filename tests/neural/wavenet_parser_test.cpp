// The "WaveNet" parser's three routes, and the general WaveNet as the independent check of the A2 fast path:
// for an A2 document both must compute the same function, up to the order of their single-precision sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/network.h"
#include "neural/wavenet/slimmable.h"

namespace
{

using nlohmann::json;
namespace a2 = neural::wavenet::a2_fast;

// An A2 configuration spelled out the way the embedded profiles write it.
json a2_profile_config(int channels, double head_scale)
{
    // The layer fixes kernel sizes and dilations to the A2 constants and turns off head1x1, the
    // slimmable option and, below, every FiLM. Only the channel count and head_scale vary between
    // calls, so the config keeps the shape the fast path is expected to accept.
    json layer = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", channels},
                  {"bottleneck", channels},
                  {"kernel_sizes", a2::kKernelSizes},
                  {"dilations", a2::kDilations},
                  {"activation", json::array()},
                  {"gating_mode", json::array()},
                  {"secondary_activation", json::array()},
                  {"head1x1", {{"active", false}, {"groups", 1}, {"out_channels", 1}}},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head", {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}}},
                  {"groups_input", 1},
                  {"groups_input_mixin", 1},
                  {"slimmable", nullptr}};
    // Each of the three per-layer lists gets exactly kNumLayers entries, one per dilation, all
    // ungated LeakyReLU with no secondary activation.
    for(int i = 0; i < a2::kNumLayers; ++i)
    {
        layer["activation"].push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        layer["gating_mode"].push_back("none");
        layer["secondary_activation"].push_back(nullptr);
    }
    // Every FiLM position is written out explicitly as inactive rather than left absent.
    for(const char* key :
        {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        layer[key] = {{"active", false}, {"groups", 1}, {"shift", true}};
    // There is a single layer array and a null post-head, so head_scale is the only top-level
    // value the tests change.
    return {{"head", nullptr}, {"head_scale", head_scale}, {"layers", {layer}}};
}

// Wraps a config in a complete model document at 48 kHz, the same rate the agreement checks later
// pass to ResetAndPrewarm.
json document_of(const json& config, std::vector<float> weights)
{
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", config},
            {"weights", weights},
            {"sample_rate", 48000.0}};
}

// Checks which model type the loader returns for four documents: the exact A2 shape, a one-value
// departure from it, an empty slimmable method, and a real slimmable method.
TEST(WaveNetParser, RoutesEveryKindOfDocument)
{
    using neural::slimmable_wavenet::SlimmableWavenet;
    using neural::wavenet::WaveNet;
    // All four documents share this constant list; 1871 is also the three-channel length in
    // RandomWeights.
    const std::vector<float> weights(1871, 0.01f);
    const auto build = [&](const json& config)
    { return neural::get_dsp(document_of(config, weights), neural::DspLoadOptions{false}); };

    // The fast-path model is recognised only by being neither of the two general types.
    auto fast = build(a2_profile_config(3, 0.01));
    EXPECT_EQ(dynamic_cast<WaveNet*>(fast.get()), nullptr);
    EXPECT_EQ(dynamic_cast<SlimmableWavenet*>(fast.get()), nullptr);

    json near_miss = a2_profile_config(3, 0.01);
    // Changing a single dilation is enough to leave the A2 shape, so the general WaveNet must take
    // the document.
    near_miss["layers"][0]["dilations"][5] = 100;
    EXPECT_NE(dynamic_cast<WaveNet*>(build(near_miss).get()), nullptr);

    // An empty method asks for nothing: the general reader takes the document (the A2 test refuses it).
    json empty_method = a2_profile_config(3, 0.01);
    empty_method["layers"][0]["slimmable"] = {{"method", ""}};
    EXPECT_NE(dynamic_cast<WaveNet*>(build(empty_method).get()), nullptr);

    json slimmable = a2_profile_config(3, 0.01);
    slimmable["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
    EXPECT_NE(dynamic_cast<SlimmableWavenet*>(build(slimmable).get()), nullptr);
}

// A decaying pluck repeats every 0.1 s: s restarts every 4800 frames, so t = 4801 gives s =
// 1/48000 and a near-full amplitude of about 0.4.
std::vector<double> guitar_like(int frames, std::mt19937& rng)
{
    // Plucked decaying partials plus a little noise, at guitar DI levels.
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    std::vector<double> x(static_cast<std::size_t>(frames));
    for(int t = 0; t < frames; ++t)
    {
        const double s = (t % 4800) / 48000.0;
        x[t] = 0.4 * std::exp(-6.0 * s) *
                   (std::sin(2 * M_PI * 110.0 * s) + 0.5 * std::sin(2 * M_PI * 330.0 * s)) +
               noise(rng);
    }
    return x;
}

// Feeds the input in blocks of `block` frames, with a shorter last block when the length is not a
// multiple. For example, 20000 frames at 512 end with a 32-frame block. The input is taken by
// value because process takes non-const pointers into it.
std::vector<double> run(neural::DSP& model, std::vector<double> input, int block)
{
    std::vector<double> output(input.size());
    for(std::size_t position = 0; position < input.size(); position += static_cast<std::size_t>(block))
    {
        const int n = static_cast<int>(std::min<std::size_t>(block, input.size() - position));
        double* in = input.data() + position;
        double* out = output.data() + position;
        model.process(&in, &out, n);
    }
    return output;
}

// Both models from one document: the loader's choice (the fast path) and the general network.
void expect_same_function(const json& document, const std::string& what)
{
    // The loader must pick the fast path here, otherwise the comparison would only check the
    // general network against itself.
    auto fast = neural::get_dsp(document, neural::DspLoadOptions{false});
    ASSERT_EQ(dynamic_cast<neural::wavenet::WaveNet*>(fast.get()), nullptr) << what << ": not the fast path";
    std::unique_ptr<neural::DSP> general;
    {
        // The scope limits the default set by no_prewarm to building the general network; both
        // models are prewarmed explicitly below with the same block size.
        neural::ScopedPrewarmOnResetDefault no_prewarm(false);
        general = neural::wavenet::parse_config_json(document.at("config"), 48000.0)
                      .create(neural::GetWeights(document), 48000.0);
    }
    // Both models must ask for the same prewarm length, or their outputs would start from
    // different histories.
    EXPECT_EQ(general->GetPrewarmSamples(), fast->GetPrewarmSamples()) << what;

    std::mt19937 rng(17);
    const std::vector<double> input = guitar_like(20000, rng);
    // Two block sizes check that block boundaries change neither model's result.
    for(int block : {64, 512})
    {
        fast->ResetAndPrewarm(48000.0, block);
        general->ResetAndPrewarm(48000.0, block);
        const std::vector<double> y_fast = run(*fast, input, block);
        const std::vector<double> y_general = run(*general, input, block);

        // Each output sums a few thousand single-precision products; their order differs between the two.
        double scale = 0.0;
        // The tolerance is relative to the largest general output: a peak of 0.5 allows a
        // difference of 5e-5 per frame.
        for(double y : y_general)
            scale = std::max(scale, std::fabs(y));
        // An all-zero output would make the tolerance zero and the comparison meaningless.
        ASSERT_GT(scale, 0.0) << what;
        for(std::size_t t = 0; t < input.size(); ++t)
            ASSERT_NEAR(y_fast[t], y_general[t], 1e-4 * scale)
                << what << ", block " << block << ", frame " << t;
    }
}

TEST(WaveNetFastPathAgreement, RandomWeights)
{
    // Three and eight channels give two different widths through the same A2 layer shape; each
    // width gets its own seed.
    for(int channels : {3, 8})
    {
        std::mt19937 rng(100 + channels);
        // Weights small enough to keep every layer in its useful range, as trained ones are.
        std::uniform_real_distribution<float> uniform(channels == 3 ? -0.3f : -0.15f,
                                                      channels == 3 ? 0.3f : 0.15f);
        // The list lengths here are the ones these two channel counts need.
        std::vector<float> weights(channels == 3 ? 1871 : 12146);
        for(float& w : weights)
            w = uniform(rng);
        weights.back() = 0.02f;
        expect_same_function(document_of(a2_profile_config(channels, 0.02), weights),
                             std::to_string(channels) + " channels");
    }
}

// Compares every .json document found in resources/profiles, three directories above this source
// file, and skips the test when there are none.
TEST(WaveNetFastPathAgreement, EmbeddedProfiles)
{
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" / "profiles";
    std::vector<std::filesystem::path> profiles;
    if(std::filesystem::is_directory(folder))
        for(const auto& entry : std::filesystem::directory_iterator(folder))
            if(entry.path().extension() == ".json")
                profiles.push_back(entry.path());
    if(profiles.empty())
        GTEST_SKIP() << "no profile documents in " << folder;
    // Sorting by path makes failures appear in the same order on every run.
    std::sort(profiles.begin(), profiles.end());
    for(const auto& path : profiles)
    {
        std::ifstream file(path);
        expect_same_function(json::parse(file), path.filename().string());
    }
}

} // namespace
