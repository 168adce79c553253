/*
 * Tests the fast A2 WaveNet path at 3 and 8 channels: the shape predicate that decides whether a
 * configuration qualifies, the weight-stream length checks, and numeric agreement with the
 * straight-loop reference across block splits and kernel instruction sets. Helpers build an
 * embedded-profile configuration, wrap it in a full model document, generate weights in stream
 * order and push a signal through a model in cycled blocks. Models come either straight from
 * create_a2_fast_config(...)->create or through get_dsp and the registered "WaveNet" parser. Each
 * model is prepared with SetMaxBufferSize or Reset before process is called, and ring sizes and
 * positions are read back through the A2FastModel accessors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/network.h"
#include "neural/wavenet/parser.h"
#include "support/a2_reference.h"
#include "support/allocation_check.h"

namespace
{

using nlohmann::json;
namespace a2 = neural::wavenet::a2_fast;

// Frames past an impulse that its effect still reaches at the output; the prewarm count checked
// below is one more, 6347.
constexpr int kReach = 6346;

// The configuration object of an embedded profile, every key spelled out as the profile files have it.
json a2_config(int ch, double head_scale = 0.0075)
{
    // One entry per layer, 23 in all; the near-miss cases show a 22-entry list failing the shape
    // test.
    json activation = json::array();
    json gating = json::array();
    json secondary = json::array();
    for(int i = 0; i < 23; ++i)
    {
        // Every layer gets the same slope; the near-miss cases accept 0.01000001 here and reject
        // 0.0101, so the match has a small tolerance.
        activation.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        gating.push_back("none");
        secondary.push_back(nullptr);
    }
    // An inactive FiLM object that still carries groups and shift keys; only "active" decides, as
    // the "FiLM shift only" case shows.
    const json film = {{"active", false}, {"groups", 1}, {"shift", true}};
    json layer = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", ch},
                  {"bottleneck", ch},
                  {"kernel_sizes", a2::kKernelSizes},
                  {"dilations", a2::kDilations},
                  {"activation", activation},
                  {"gating_mode", gating},
                  {"secondary_activation", secondary},
                  {"head1x1", {{"active", false}, {"groups", 1}, {"out_channels", 1}}},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head", {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}}},
                  {"groups_input", 1},
                  {"groups_input_mixin", 1},
                  {"slimmable", nullptr}};
    // All eight FiLM slots share the one inactive object, so any single slot can be mutated by the
    // near-miss cases.
    for(const char* key :
        {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
         "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        layer[key] = film;
    // The top-level head is null and there is exactly one layer array; a second array, an empty
    // array or a top-level head object each fail the shape test.
    return {{"head", nullptr}, {"head_scale", head_scale}, {"layers", json::array({layer})}};
}

// head_scale is taken from the last weight so that the configuration and the stream agree on it,
// which the round-trip test checks after a float-to-JSON-to-float trip.
json a2_document(int ch, const std::vector<float>& weights)
{
    return {
        {"architecture", "WaveNet"},
        {"config", a2_config(ch, weights.back())},
        {"metadata",
         {{"date", {{"year", 2024}, {"month", 5}, {"day", 1}, {"hour", 12}, {"minute", 0}, {"second", 0}}},
          {"gain", 0.8},
          {"loudness", -20.5}}},
        {"sample_rate", 48000.0},
        {"version", "0.7.0"},
        {"weights", weights}};
}

// Random weights in stream order, scaled so that the signal stays of order one through the 23 layers.
std::vector<float> random_weights(int ch, unsigned seed)
{
    // Stream layout: ch leading values, then per layer the conv weights (ch*ch*k), conv bias (ch),
    // mixin (ch), 1x1 weights (ch*ch) and 1x1 bias (ch), then 16*ch head weights, head bias and
    // head scale. With the 23 kernel sizes summing to 156, ch = 3 gives 3 + 9*156 + 18*23 + 48 + 2
    // = 1871 values.
    std::mt19937 rng(seed);
    auto uniform = [&](float scale) { return std::uniform_real_distribution<float>(-scale, scale)(rng); };
    std::vector<float> w;
    for(int c = 0; c < ch; ++c)
        w.push_back(uniform(1.0f));
    for(int k : a2::kKernelSizes)
    {
        // Scale shrinks with fan-in: for ch = 3 and k = 6 it is 1.5 / sqrt(18), about 0.354.
        const float conv_scale = 1.5f / std::sqrt(static_cast<float>(ch * k));
        for(int i = 0; i < ch * ch * k; ++i)
            w.push_back(uniform(conv_scale));
        for(int i = 0; i < ch; ++i)
            w.push_back(uniform(0.1f));
        for(int i = 0; i < ch; ++i)
            w.push_back(uniform(0.5f));
        // The 1x1 mix has fan-in ch, so its bound is 0.5 / sqrt(ch).
        for(int i = 0; i < ch * ch; ++i)
            w.push_back(uniform(0.5f / std::sqrt(static_cast<float>(ch))));
        for(int i = 0; i < ch; ++i)
            w.push_back(uniform(0.1f));
    }
    for(int i = 0; i < 16 * ch; ++i)
        w.push_back(uniform(0.3f));
    // These two fixed values close the stream as head bias and head scale.
    w.push_back(0.05f);
    w.push_back(0.7f);
    return w;
}

// Uniform samples in [-1, 1], reproducible from the seed.
std::vector<float> random_signal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for(float& v : x)
        v = dist(rng);
    return x;
}

// The reference takes the whole signal in one call, so its output serves as the expected value for
// every block split.
std::vector<float> run_reference(int ch, const std::vector<float>& weights, const std::vector<float>& x)
{
    a2_reference::A2Reference reference(ch, weights);
    std::vector<float> y(x.size());
    reference.process(x.data(), y.data(), static_cast<int>(x.size()));
    return y;
}

std::unique_ptr<neural::DSP> build(int ch, const std::vector<float>& weights)
{
    // Goes straight through the shape-checked fast config, using the default head_scale rather
    // than the stream's last value; callers still have to prepare the model.
    return a2::create_a2_fast_config(a2_config(ch), 48000.0)->create(weights, 48000.0);
}

// Runs `x` through `model` in blocks of the given sizes (cycled), returning the output as float.
std::vector<float> run_blocks(neural::DSP& model, const std::vector<float>& x, const std::vector<int>& sizes)
{
    // The DSP interface works in doubles, so the float signal is widened here and the result
    // narrowed on return.
    std::vector<double> in(x.begin(), x.end());
    std::vector<double> out(x.size(), 0.0);
    std::size_t start = 0;
    for(std::size_t b = 0; start < x.size(); ++b)
    {
        // Block sizes cycle, and the last block is cut to what remains; 9000 frames in 512-frame
        // blocks end with a 296-frame block.
        const int n = std::min<int>(sizes[b % sizes.size()], static_cast<int>(x.size() - start));
        double* ip[] = {in.data() + start};
        double* op[] = {out.data() + start};
        model.process(ip, op, n);
        start += static_cast<std::size_t>(n);
    }
    return std::vector<float>(out.begin(), out.end());
}

// Largest difference relative to the signal's overall size: the sums run in a different order (and may be
// fused), so agreement is to single-precision summation error, not bits.
double relative_error(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // peak and error are taken independently over all frames, so the error at one frame is
    // measured against the loudest frame of the expected signal.
    double peak = 0.0, error = 0.0;
    for(std::size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(expected[i])));
        error = std::max(error, std::fabs(static_cast<double>(actual[i]) - expected[i]));
    }
    // The 1e-30 floor keeps an all-silent expected signal from dividing by zero.
    return error / std::max(peak, 1e-30);
}

// Keeps, in the listed order, only the instruction sets the running machine supports.
std::vector<a2::KernelIsa> supported_isas()
{
    std::vector<a2::KernelIsa> isas;
    for(a2::KernelIsa isa :
        {a2::KernelIsa::Portable, a2::KernelIsa::Sse2, a2::KernelIsa::Avx2Fma, a2::KernelIsa::Neon})
        if(a2::kernel_isa_supported(isa))
            isas.push_back(isa);
    return isas;
}

// Returns what() of the first Exception that f throws, or the sentinel "(no exception)";
// exceptions of other types pass through to the caller.
template <typename Exception, typename F> std::string message_of(F&& f)
{
    try
    {
        f();
    }
    catch(const Exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}

// ---------------------------------------------------------------------------------------------------------
// Shape test

TEST(A2Shape, EmbeddedLayoutPassesWithItsChannelCount)
{
    // The channel count is written through the pointer only on success, and a null pointer is
    // accepted too.
    for(int ch : {3, 8})
    {
        int channels = -1;
        EXPECT_TRUE(a2::is_a2_shape(a2_config(ch), &channels));
        EXPECT_EQ(channels, ch);
        EXPECT_TRUE(a2::is_a2_shape(a2_config(ch), nullptr));
    }
}

// Each case mutates a copy of the 3-channel configuration and states whether the result should
// still pass; one case switches to 8 channels, the only other count that passes.
TEST(A2Shape, NearMisses)
{
    using Mutate = std::function<void(json & config, json & layer)>;
    struct Case
    {
        const char* name;
        Mutate mutate;
        bool passes;
    };
    // These factories return mutators that capture key and value by copy, so the cases outlive the
    // temporaries used to build them.
    const auto set = [](const char* key, json value)
    { return [key, value](json&, json& layer) { layer[key] = value; }; };
    const auto erase = [](const char* key) { return [key](json&, json& layer) { layer.erase(key); }; };
    const auto set_top = [](const char* key, json value)
    { return [key, value](json& config, json&) { config[key] = value; }; };
    // Changes only the sixth layer's activation, showing that every entry is checked, not just the
    // first; a null argument removes the slope key instead.
    const auto slope = [](json value)
    {
        return [value](json&, json& layer)
        {
            if(value.is_null())
                layer["activation"][5].erase("negative_slope");
            else
                layer["activation"][5]["negative_slope"] = value;
        };
    };
    // Lists one entry short of, and exactly matching, the layer count.
    const json nones22 = json(std::vector<std::string>(22, "none"));
    const json nones23 = json(std::vector<std::string>(23, "none"));

    // Notable outcomes: a fractional input_size truncates and passes, a non-boolean "gated" passes
    // while true fails, and absent gating, secondary activation, head1x1, FiLM or slimmable keys
    // all pass.
    const std::vector<Case> cases = {
        {"channels 8 bottleneck 8", [](json&, json& l) { l["channels"] = 8, l["bottleneck"] = 8; }, true},
        {"channels 4 bottleneck 4", [](json&, json& l) { l["channels"] = 4, l["bottleneck"] = 4; }, false},
        {"channels 3 bottleneck 8", set("bottleneck", 8), false},
        {"no bottleneck", erase("bottleneck"), false},
        {"no input_size", erase("input_size"), false},
        {"no condition_size", erase("condition_size"), false},
        {"no layer1x1", erase("layer1x1"), false},
        {"layer1x1 inactive", set("layer1x1", {{"active", false}, {"groups", 1}}), false},
        {"layer1x1 groups 3", set("layer1x1", {{"active", true}, {"groups", 3}}), false},
        {"kernel size 6.0", [](json&, json& l) { l["kernel_sizes"][0] = 6.0; }, false},
        {"kernel_size int only", [](json&, json& l) { l.erase("kernel_sizes"), l["kernel_size"] = 6; },
         false},
        {"one dilation differs", [](json&, json& l) { l["dilations"][9] = 8; }, false},
        {"22 dilations", [](json&, json& l) { l["dilations"].erase(22); }, false},
        {"input_size 1.9 truncates", set("input_size", 1.9), true},
        {"negative_slope 0.01000001", slope(0.01000001), true},
        {"negative_slope 0.0101", slope(0.0101), false},
        {"negative_slope missing", slope(nullptr), false},
        {"activation type missing", [](json&, json& l) { l["activation"][3].erase("type"); }, false},
        {"activation Tanh", [](json&, json& l) { l["activation"][3]["type"] = "Tanh"; }, false},
        {"single activation object", set("activation", {{"type", "LeakyReLU"}, {"negative_slope", 0.01}}),
         false},
        {"activation string", set("activation", "LeakyReLU"), false},
        {"gating_mode absent", erase("gating_mode"), true},
        {"gating_mode null", set("gating_mode", nullptr), true},
        {"gating_mode 23 none", set("gating_mode", nones23), true},
        {"gating_mode string none", set("gating_mode", "none"), false},
        {"gating_mode 22 none", set("gating_mode", nones22), false},
        {"gated false", set("gated", false), true},
        {"gated true", set("gated", true), false},
        {"gated string", set("gated", "yes"), true},
        {"secondary_activation absent", erase("secondary_activation"), true},
        {"secondary_activation 22 null", set("secondary_activation", json(std::vector<json>(22))), false},
        {"secondary_activation Sigmoid", set("secondary_activation", "Sigmoid"), false},
        {"head1x1 true", set("head1x1", true), true},
        {"head1x1 absent", erase("head1x1"), true},
        {"head1x1 active", set("head1x1", {{"active", true}}), false},
        {"head missing", erase("head"), false},
        {"legacy head_size",
         [](json&, json& l) { l.erase("head"), l["head_size"] = 1, l["head_bias"] = true; }, false},
        {"head kernel 15", [](json&, json& l) { l["head"]["kernel_size"] = 15; }, false},
        {"head without bias", [](json&, json& l) { l["head"].erase("bias"); }, false},
        {"head dilation 2", [](json&, json& l) { l["head"]["head_dilation"] = 2; }, false},
        {"FiLM shift only", set("conv_pre_film", {{"shift", true}}), true},
        {"FiLM false", set("head1x1_post_film", false), true},
        {"FiLM absent", erase("activation_post_film"), true},
        {"FiLM active", set("layer1x1_post_film", {{"active", true}}), false},
        {"FiLM true", set("input_mixin_pre_film", true), false},
        {"FiLM number 0", set("conv_post_film", 0), false},
        {"groups_input 3", set("groups_input", 3), false},
        {"groups_input_mixin 3", set("groups_input_mixin", 3), false},
        {"slimmable {}", set("slimmable", json::object()), false},
        {"slimmable absent", erase("slimmable"), true},
        {"in_channels 2", set_top("in_channels", 2), false},
        {"in_channels 1", set_top("in_channels", 1), true},
        {"top-level head object", set_top("head", {{"channels", 8}}), false},
        {"condition_dsp", set_top("condition_dsp", json::object()), false},
        {"head_scale string", set_top("head_scale", "0.01"), false},
        {"head_scale missing", [](json& c, json&) { c.erase("head_scale"); }, false},
        {"empty layers", [](json& c, json&) { c["layers"] = json::array(); }, false},
        {"two layer arrays", [](json& c, json&) { c["layers"].push_back(c["layers"][0]); }, false},
        {"layers object", [](json& c, json&) { c["layers"] = c["layers"][0]; }, false},
        {"config array", [](json& c, json&) { c = json::array({c}); }, false},
    };

    // Every case starts from a fresh configuration, so mutations never accumulate across cases.
    for(const Case& test : cases)
    {
        json config = a2_config(3);
        json layer = config["layers"][0];
        test.mutate(config, layer);
        // The mutated layer is written back only while "layers" is still a one-element array; the
        // cases that replace or reshape the layer list keep their own result.
        if(config.is_object() && config.contains("layers") && config["layers"].is_array() &&
           config["layers"].size() == 1)
            config["layers"][0] = layer;
        int channels = -1;
        const bool passes = a2::is_a2_shape(config, &channels);
        EXPECT_EQ(passes, test.passes) << test.name;
        if(passes)
            EXPECT_TRUE(channels == 3 || channels == 8) << test.name;
        else
            EXPECT_EQ(channels, -1) << test.name << ": a failed test must not write the channel count";
    }
}

// Wrongly typed values raise json::type_error instead of failing the test: id 302 for a value of
// the wrong type, id 306 when the layer is not an object.
TEST(A2Shape, TypeErrorsPropagateThroughTheParser)
{
    struct Case
    {
        const char* name;
        std::function<void(json& layer)> mutate;
        int id;
    };
    const std::vector<Case> cases = {
        {"input_size string", [](json& l) { l["input_size"] = "1"; }, 302},
        {"channels null", [](json& l) { l["channels"] = nullptr; }, 302},
        {"head1x1 active 1",
         [](json& l) {
             l["head1x1"] = {{"active", 1}};
         },
         302},
        {"FiLM active 1",
         [](json& l) {
             l["conv_pre_film"] = {{"active", 1}};
         },
         302},
        {"activation type 5", [](json& l) { l["activation"][0]["type"] = 5; }, 302},
        {"negative_slope string", [](json& l) { l["activation"][0]["negative_slope"] = "x"; }, 302},
        {"head bias 1", [](json& l) { l["head"]["bias"] = 1; }, 302},
        {"layer array not an object", [](json& l) { l = json::array({1}); }, 306},
    };
    for(const Case& test : cases)
    {
        json config = a2_config(3);
        test.mutate(config["layers"][0]);
        try
        {
            // Reaching the next line means the shape test returned instead of throwing, which
            // counts as a failure.
            a2::is_a2_shape(config, nullptr);
            ADD_FAILURE() << test.name << ": no exception from the shape test";
        }
        catch(const json::type_error& e)
        {
            // The id distinguishes the wrong-type error (302) from using value() on a non-object
            // (306).
            EXPECT_EQ(e.id, test.id) << test.name;
        }
        // The registered parser lets it through too: the general reader is not tried.
        EXPECT_THROW(neural::ConfigParserRegistry::instance().parse("WaveNet", config, 48000.0),
                     json::type_error)
            << test.name;
    }
    // A layer that is a plain string fails through value() on a string, which the message names.
    json config = a2_config(3);
    config["layers"][0] = "layer";
    const std::string message = message_of<json::type_error>([&] { a2::is_a2_shape(config, nullptr); });
    EXPECT_NE(message.find("cannot use value() with string"), std::string::npos) << message;
}

// all_none_strings and all_null accept an empty array but reject a non-array; film_inactive counts
// a missing key, null, false, an object with active false and an object with no active key as
// inactive, and anything else as active.
TEST(A2Shape, Helpers)
{
    EXPECT_TRUE(a2::all_none_strings(json::array()));
    EXPECT_TRUE(a2::all_none_strings(json::array({"none", "none"})));
    EXPECT_FALSE(a2::all_none_strings("none"));
    EXPECT_FALSE(a2::all_none_strings(json::array({"none", "gated"})));
    EXPECT_FALSE(a2::all_none_strings(json::array({"none", nullptr})));
    EXPECT_TRUE(a2::all_null(json::array()));
    EXPECT_TRUE(a2::all_null(json::array({nullptr, nullptr})));
    EXPECT_FALSE(a2::all_null(nullptr));
    EXPECT_FALSE(a2::all_null(json::array({nullptr, 0})));

    const json layer = {{"null", nullptr},
                        {"false", false},
                        {"true", true},
                        {"inactive", {{"active", false}}},
                        {"no_active", json::object()},
                        {"active", {{"active", true}}},
                        {"number", 0},
                        {"string", "off"},
                        {"array", json::array()}};
    for(const char* key : {"missing", "null", "false", "inactive", "no_active"})
        EXPECT_TRUE(a2::film_inactive(layer, key)) << key;
    for(const char* key : {"true", "active", "number", "string", "array"})
        EXPECT_FALSE(a2::film_inactive(layer, key)) << key;
}

// A single changed dilation makes the fast config refuse with a runtime_error carrying this exact
// message.
TEST(A2Shape, FastConfigRefusesOtherShapes)
{
    json config = a2_config(3);
    config["layers"][0]["dilations"][0] = 2;
    EXPECT_EQ(message_of<std::runtime_error>([&] { a2::create_a2_fast_config(config, 48000.0); }),
              "create_a2_fast_config: config does not match A2 shape");
}

// ---------------------------------------------------------------------------------------------------------
// Weight stream

TEST(A2FastConfig, WeightCountsAndStreamErrors)
{
    // ch = 8 gives 8 + 64*156 + 88*23 + 128 + 2 = 12146, by the same layout as random_weights.
    EXPECT_EQ(a2_reference::weight_count(3), 1871u);
    EXPECT_EQ(a2_reference::weight_count(8), 12146u);
    for(int ch : {3, 8})
    {
        std::vector<float> weights = random_weights(ch, 1);
        ASSERT_EQ(weights.size(), a2_reference::weight_count(ch));
        EXPECT_NE(build(ch, weights), nullptr);

        // Both a stream one value short and an empty stream are reported as exhausted.
        std::vector<float> shorter(weights.begin(), weights.end() - 1);
        EXPECT_EQ(message_of<std::runtime_error>([&] { build(ch, shorter); }),
                  "A2FastModel: weight stream exhausted");
        EXPECT_EQ(message_of<std::runtime_error>([&] { build(ch, {}); }),
                  "A2FastModel: weight stream exhausted");

        // The reported trailing count equals the number of extra values: 1 after one, then 5 after
        // four more.
        std::vector<float> longer = weights;
        longer.push_back(1.0f);
        EXPECT_EQ(message_of<std::runtime_error>([&] { build(ch, longer); }),
                  "A2FastModel: weight stream has 1 trailing bytes");
        longer.insert(longer.end(), 4, 0.0f);
        EXPECT_EQ(message_of<std::runtime_error>([&] { build(ch, longer); }),
                  "A2FastModel: weight stream has 5 trailing bytes");
    }
}

// ---------------------------------------------------------------------------------------------------------
// The model against the straight-loop reference

template <int CH> a2::A2FastModel<CH>& as_fast(neural::DSP& model)
{
    // Throws std::logic_error if the model is not the fast model with CH channels.
    auto* fast = dynamic_cast<a2::A2FastModel<CH>*>(&model);
    if(fast == nullptr)
        throw std::logic_error("not an A2FastModel");
    return *fast;
}

// Builds a model for `ch`, prepared for `prepared` frames, running the kernels of `isa` (3 channels).
std::unique_ptr<neural::DSP> prepared_model(int ch, const std::vector<float>& weights, int prepared,
                                            a2::KernelIsa isa)
{
    // Kernel selection applies only to the 3-channel model; for 8 channels the isa argument is
    // ignored.
    auto model = build(ch, weights);
    if(ch == 3)
        as_fast<3>(*model).use_kernels(isa);
    // Prepares the rings for blocks of up to `prepared` frames.
    model->SetMaxBufferSize(prepared);
    return model;
}

// A named way to cut the signal: the frame count the model is prepared for and the cycled block
// sizes.
struct Split
{
    const char* name;
    int prepared;
    std::vector<int> blocks;
};

const std::vector<Split>& splits()
{
    // The "one-frame blocks" split prepares for 16 frames but feeds single frames, so the prepared
    // size and the block size differ.
    static const std::vector<Split> all = {
        {"one block", 9000, {9000}},
        {"uneven blocks", 512, {512, 37, 1, 300, 511, 8, 64, 129, 2, 7}},
        {"one-frame blocks", 16, {1}},
        {"512-frame blocks", 512, {512}},
        // Rings barely longer than their look-back: a layer writing past its block's last frame (into the
        // next layer's ring) would overwrite history still to be read.
        {"prepared for one frame", 1, {1}},
        {"prepared for seven frames", 7, {7, 5, 1}},
    };
    return all;
}

TEST(A2FastModel, MatchesReferenceAcrossBlockSplits)
{
    const int frames = 9000; // longer than the receptive field, so every ring wraps
    const std::vector<float> x = random_signal(frames, 11);
    for(int ch : {3, 8})
    {
        const std::vector<float> weights = random_weights(ch, 100 + ch);
        const std::vector<float> expected = run_reference(ch, weights, x);
        // Only the 3-channel model chooses kernels, so the 8-channel model runs one pass, labelled
        // Portable.
        const std::vector<a2::KernelIsa> isas = ch == 3 ? supported_isas() : std::vector<a2::KernelIsa>{};
        for(a2::KernelIsa isa : ch == 3 ? isas : std::vector<a2::KernelIsa>{a2::KernelIsa::Portable})
        {
            // Holds the first split's output; every later split must match it bit for bit.
            std::vector<float> first;
            for(const Split& split : splits())
            {
                auto model = prepared_model(ch, weights, split.prepared, isa);
                const std::vector<float> y = run_blocks(*model, x, split.blocks);
                // The relative tolerance of 2e-5 allows single-precision summation differences
                // against the reference.
                EXPECT_LT(relative_error(y, expected), 2e-5)
                    << "ch " << ch << ", isa " << static_cast<int>(isa) << ", " << split.name;
#if(defined(__x86_64__) || defined(_M_X64)) && !defined(__FMA__)
                // Without fused multiply-adds the 3-channel kernels add in the reference's order exactly.
                if(ch == 3 && (isa == a2::KernelIsa::Portable || isa == a2::KernelIsa::Sse2))
                {
                    EXPECT_EQ(y, expected) << "isa " << static_cast<int>(isa) << ", " << split.name;
                }
#endif
                // Each frame is summed in one fixed order (the 8-channel products too, however a block's
                // windows wrap around the rings): the split changes no bit.
                if(first.empty())
                    first = y;
                else
                    EXPECT_EQ(y, first) << "isa " << static_cast<int>(isa) << ", " << split.name;
            }
        }
    }
}

#if(defined(__x86_64__) || defined(_M_X64)) && !defined(__FMA__)
// Only built on x86-64 without FMA, where both kernel sets multiply and add separately.
TEST(A2FastModel, PortableAndSse2KernelsAgreeToTheBit)
{
    // Both multiply then add, in the same order per frame.
    const std::vector<float> weights = random_weights(3, 5);
    const std::vector<float> x = random_signal(2000, 6);
    auto portable = prepared_model(3, weights, 256, a2::KernelIsa::Portable);
    auto sse2 = prepared_model(3, weights, 256, a2::KernelIsa::Sse2);
    EXPECT_EQ(run_blocks(*portable, x, {256, 13}), run_blocks(*sse2, x, {256, 13}));
}
#endif

// 457 frames: three 64-frame blocks, then the rest in blocks 65, 20, 65, 50 cycling, which ends
// with a 65-frame block after the first 200 of 265 frames.
TEST(A2FastModel, ALongerBlockGrowsTheBuffersAndRestartsFromSilence)
{
    const std::vector<float> x = random_signal(64 * 3 + 65 + 200, 21);
    for(int ch : {3, 8})
    {
        const std::vector<float> weights = random_weights(ch, 7);
        auto model = build(ch, weights);
        // The first 65-frame block exceeds this size, which makes the model grow its buffers and
        // restart from silence.
        model->SetMaxBufferSize(64);
        std::vector<float> head(x.begin(), x.begin() + 64 * 3);
        run_blocks(*model, head, {64});

        // From the 65-frame block on, the output is that of a fresh model over the rest of the signal.
        std::vector<float> rest(x.begin() + 64 * 3, x.end());
        const std::vector<float> y = run_blocks(*model, rest, {65, 20, 65, 50});
        // Because history is cleared on growth, the rest of the signal matches the reference
        // started from zero state.
        EXPECT_LT(relative_error(y, run_reference(ch, weights, rest)), 2e-5) << "ch " << ch;
        if(ch == 3)
        {
            auto fresh = build(ch, weights);
            fresh->SetMaxBufferSize(65);
            EXPECT_EQ(y, run_blocks(*fresh, rest, {65, 20, 65, 50}));
            // Layer 6 has a look-back of 1195; with 65 frames added the ring rounds up to 2048.
            EXPECT_EQ(as_fast<3>(*model).layer_ring_size(6), 2048); // 1195 + 65
        }
    }
}

// Prewarm covers kReach + 1 = 6347 frames at both channel counts.
TEST(A2FastModel, RingSizesPositionsAndEmptyBlocks)
{
    for(int ch : {3, 8})
    {
        auto model = build(ch, random_weights(ch, 3));
        EXPECT_EQ(model->GetPrewarmSamples(), 6347);
        model->SetMaxBufferSize(512);
        const auto check = [&](auto& fast)
        {
            for(int i = 0; i < 23; ++i)
            {
                const int lookback = (a2::kKernelSizes[i] - 1) * a2::kDilations[i];
                // With 512 frames prepared, layers with look-back up to 505 get 1024-entry rings
                // and the rest 2048.
                EXPECT_EQ(fast.layer_ring_size(i), lookback <= 505 ? 1024 : 2048) << "layer " << i;
                // Each ring's write position starts at its layer's look-back, so the first frame's
                // taps read zeroed history.
                EXPECT_EQ(fast.layer_ring_pos(i), lookback) << "layer " << i;
            }
            EXPECT_EQ(fast.get_head_ring_size(), 1024);
            // The head ring is 1024 entries, starting at position 15 for its 16 taps.
            EXPECT_EQ(fast.get_head_ring_pos(), 15);

            // 7.0 is a sentinel: a zero-frame call must leave the output untouched and move no
            // position.
            double sample = 0.25, out = 7.0;
            double* in[] = {&sample};
            double* op[] = {&out};
            fast.process(in, op, 0);
            EXPECT_EQ(out, 7.0);
            EXPECT_EQ(fast.layer_ring_pos(0), 5);
            EXPECT_EQ(fast.get_head_ring_pos(), 15);

            std::vector<double> block(300, 0.0);
            double* bp[] = {block.data()};
            // Four 300-frame blocks advance every position by 1200 modulo its ring size: layer 0
            // to 157, layer 6 to 347 and the head to 191.
            for(int b = 0; b < 4; ++b)
                fast.process(bp, bp, 300);
            EXPECT_EQ(fast.layer_ring_pos(0), (5 + 1200) % 1024);
            EXPECT_EQ(fast.layer_ring_pos(6), (1195 + 1200) % 2048);
            EXPECT_EQ(fast.get_head_ring_pos(), (15 + 1200) % 1024);

            fast.SetMaxBufferSize(512); // clears history and positions even with an unchanged size
            EXPECT_EQ(fast.layer_ring_pos(6), 1195);
        };
        if(ch == 3)
            check(as_fast<3>(*model));
        else
            check(as_fast<8>(*model));
    }
}

// Blocks up to the prepared 256 frames must allocate nothing; only the 300-frame block may
// allocate.
TEST(A2FastModel, ProcessAllocatesOnlyToGrow)
{
    for(int ch : {3, 8})
    {
        auto model = build(ch, random_weights(ch, 13));
        model->SetMaxBufferSize(256);
        std::vector<double> block(300, 0.1);
        double* p[] = {block.data()};
        {
            // Allocations are counted only while this scope is alive.
            test_support::ScopedAllocationCheck check;
            for(int n : {256, 1, 255, 100})
                model->process(p, p, n);
            EXPECT_EQ(check.allocations(), 0) << "ch " << ch;
        }
        {
            test_support::ScopedAllocationCheck check;
            model->process(p, p, 300);
            EXPECT_GT(check.allocations(), 0) << "ch " << ch << ": a longer block grows the buffers";
        }
    }
}

// Processing in place must give the same bits as separate input and output buffers.
TEST(A2FastModel, InputAndOutputMayBeTheSameBuffer)
{
    for(int ch : {3, 8})
    {
        const std::vector<float> weights = random_weights(ch, 9);
        const std::vector<float> x = random_signal(700, 10);
        // Both models use the best available kernels, so any difference can come only from the
        // buffer aliasing.
        auto separate = prepared_model(ch, weights, 256, a2::best_kernel_isa());
        auto in_place = prepared_model(ch, weights, 256, a2::best_kernel_isa());
        const std::vector<float> expected = run_blocks(*separate, x, {256});

        std::vector<double> buffer(x.begin(), x.end());
        for(std::size_t start = 0; start < buffer.size(); start += 256)
        {
            double* p[] = {buffer.data() + start};
            in_place->process(p, p, static_cast<int>(std::min<std::size_t>(256, buffer.size() - start)));
        }
        EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.end()), expected) << "ch " << ch;
    }
}

// After prewarm the model has settled, so silent input yields the same value at every frame.
TEST(A2FastModel, SilenceAfterPrewarmIsConstant)
{
    auto model = build(3, random_weights(3, 12));
    model->Reset(48000.0, 128);
    model->prewarm();
    std::vector<double> silence(128, 0.0);
    double* p[] = {silence.data()};
    model->process(p, p, 128);
    for(double v : silence)
        EXPECT_EQ(v, silence[0]);
}

// ---------------------------------------------------------------------------------------------------------
// Loading through the engine

TEST(A2FastModel, RoundTripThroughGetDsp)
{
    const std::vector<float> x = random_signal(8000, 31);
    for(int ch : {3, 8})
    {
        const std::vector<float> weights = random_weights(ch, 40 + ch);
        const json document = a2_document(ch, weights);
        // The float head scale survives being stored in JSON and read back as float unchanged.
        EXPECT_EQ(document["config"]["head_scale"].get<float>(), weights.back());

        auto model = neural::get_dsp(document, neural::DspLoadOptions{false});
        ASSERT_TRUE(model);
        if(ch == 3)
            EXPECT_NE(dynamic_cast<a2::A2FastModel<3>*>(model.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<a2::A2FastModel<8>*>(model.get()), nullptr);
        // Loudness comes from the document's metadata and the prewarm count from the fast model.
        EXPECT_EQ(model->GetPrewarmSamples(), 6347);
        EXPECT_DOUBLE_EQ(model->GetLoudness(), -20.5);

        model->Reset(48000.0, 256);
        EXPECT_LT(relative_error(run_blocks(*model, x, {256, 100}), run_reference(ch, weights, x)), 2e-5)
            << "ch " << ch;
    }
}

// Weights through which an impulse travels along both the newest and the oldest tap of every layer: its
// effect reaches exactly the receptive field, 6346 frames past the impulse, and nothing after.
std::vector<float> impulse_path_weights(int ch)
{
    // The leading values are all one, every layer's conv passes each channel to itself through its
    // first and last tap only, and the 1x1 is the identity.
    std::vector<float> w;
    for(int c = 0; c < ch; ++c)
        w.push_back(1.0f);
    for(int k : a2::kKernelSizes)
    {
        for(int o = 0; o < ch; ++o)
            for(int c = 0; c < ch; ++c)
                for(int j = 0; j < k; ++j)
                    w.push_back(o == c && (j == 0 || j == k - 1) ? 1.0f : 0.0f);
        // Conv bias and mixin are zero, so silence stays silent through every layer.
        w.insert(w.end(), 2 * ch, 0.0f); // conv bias, mixin
        for(int o = 0; o < ch; ++o)
            for(int c = 0; c < ch; ++c)
                w.push_back(o == c ? 1.0f : 0.0f);
        w.insert(w.end(), ch, 0.0f); // 1x1 bias
    }
    // Each of the 16 head taps has the same weight, so the head sums its window evenly.
    w.insert(w.end(), 16 * ch, 0.125f);
    w.push_back(0.25f); // head bias
    w.push_back(2.0f);  // head scale
    return w;
}

// With the newest tap the impulse reaches y[0] at once; with the oldest tap in every layer it last
// reaches y[6346], and nothing after.
TEST(A2FastModel, ImpulseReachesTheOutputAtOnceAndLastly6346FramesLater)
{
    for(int ch : {3, 8})
    {
        auto model =
            neural::get_dsp(a2_document(ch, impulse_path_weights(ch)), neural::DspLoadOptions{false});
        model->Reset(48000.0, 512);
        model->prewarm();
        std::vector<float> x(kReach + 600, 0.0f);
        x[0] = 1.0f;
        const std::vector<float> y = run_blocks(*model, x, {512});
        // A silent output here is head bias times head scale, 0.25 * 2.0 = 0.5, as the test
        // asserts.
        const float silent = 0.25f * 2.0f;
        EXPECT_NE(y[0], silent) << "ch " << ch;
        EXPECT_NE(y[kReach], silent) << "ch " << ch;
        for(std::size_t t = kReach + 1; t < y.size(); ++t)
            ASSERT_EQ(y[t], silent) << "ch " << ch << ", frame " << t;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The "WaveNet" parser

TEST(WaveNetParser, IsRegisteredAndSendsTheA2ShapeToTheFastPath)
{
    // The "WaveNet" parser must be registered and must send an A2-shaped configuration to the
    // 3-channel fast model.
    ASSERT_TRUE(neural::ConfigParserRegistry::instance().hasParser("WaveNet"));
    auto config = neural::ConfigParserRegistry::instance().parse("WaveNet", a2_config(3), 48000.0);
    auto model = config->create(random_weights(3, 2), 48000.0);
    EXPECT_NE(dynamic_cast<a2::A2FastModel<3>*>(model.get()), nullptr);
}

// A configuration that just fails the shape test still loads, but as the general WaveNet network
// rather than the fast model.
TEST(WaveNetParser, NearMissesOfTheA2ShapeBuildTheGeneralNetwork)
{
    const std::vector<float> weights = random_weights(3, 4);
    json one_dilation = a2_document(3, weights);
    one_dilation["config"]["layers"][0]["dilations"][9] = 8;
    json empty_slimmable = a2_document(3, weights);
    empty_slimmable["config"]["layers"][0]["slimmable"] = json::object();
    for(const json& document : {one_dilation, empty_slimmable})
    {
        auto model = neural::get_dsp(document, neural::DspLoadOptions{false});
        EXPECT_NE(dynamic_cast<neural::wavenet::WaveNet*>(model.get()), nullptr);
        EXPECT_EQ(dynamic_cast<a2::A2FastModel<3>*>(model.get()), nullptr);
    }
}

// Only the general configuration rejects an unsupported slimmable method, naming it in the
// message.
TEST(WaveNetParser, SlimmableMethods)
{
    json config = a2_config(3);
    config["layers"][0]["slimmable"] = {{"method", "uniform"}};
    EXPECT_EQ(message_of<std::runtime_error>([&] { neural::wavenet::create_config(config, 48000.0); }),
              "SlimmableWavenet: unsupported slimmable method 'uniform'");

    // An empty method is passed over; a later array's method decides.
    config["layers"][0]["slimmable"] = json::object();
    json second = config["layers"][0];
    second["slimmable"] = {{"method", "channels_by_magic"}};
    config["layers"].push_back(second);
    EXPECT_EQ(message_of<std::runtime_error>([&] { neural::wavenet::create_config(config, 48000.0); }),
              "SlimmableWavenet: unsupported slimmable method 'channels_by_magic'");

    // A "slimmable" that is not an object is no request.
    config["layers"][1]["slimmable"] = "slice_channels_uniform";
    config["layers"].erase(0);
    EXPECT_FALSE(a2::is_a2_shape(config, nullptr));
}

} // namespace
