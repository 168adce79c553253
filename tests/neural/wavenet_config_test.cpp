/*
 * Tests parse_config_json, which turns a WaveNet config JSON object and a sample rate into a
 * WaveNetConfig holding one LayerArrayParams per layer array. Most cases start from minimal_array,
 * change one thing, and place the result at index 2 of three arrays with config_with_last_array,
 * then read back that array's fields or the exception text. The tests cover defaults, optional and
 * legacy key forms, the top-level head and head_scale, building the condition DSP when sample
 * rates agree, refusals with their exact messages, and wrong-typed values left to the JSON
 * library's own exceptions. The last test calls the LayerArrayParams constructor directly to pin
 * the order of its validation checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/wavenet/config.h"
#include "support/test_architecture.h"

namespace
{

using neural::activations::ActivationConfig;
using neural::activations::ActivationType;
using neural::wavenet::_FiLMParams;
using neural::wavenet::GatingMode;
using neural::wavenet::LayerArrayParams;
using neural::wavenet::parse_config_json;
using neural::wavenet::WaveNetConfig;
using nlohmann::json;

// Only the required keys of a layer array: everything else takes its default.
json minimal_array()
{
    // A single kernel_size of 2 is spread over the three dilations, and the string activation is
    // likewise applied to every layer.
    return json{{"input_size", 1},        {"condition_size", 1}, {"channels", 3},
                {"head_size", 1},         {"head_bias", false},  {"kernel_size", 2},
                {"dilations", {1, 2, 4}}, {"activation", "Tanh"}};
}

// Three arrays so that every per-array message can be checked for the index of the one that fails.
json config_with_last_array(const json& array)
{
    // head_scale is required at the top level, so every wrapped configuration carries it. The two
    // leading minimal arrays must parse cleanly for a failure to point at index 2.
    return json{{"layers", {minimal_array(), minimal_array(), array}}, {"head_scale", 0.25}};
}

// A complete model document for the test architecture: a two-tap filter with its two weights. A
// null sample_rate leaves the key out entirely, and the refusal test shows that such a document
// reports its rate as -1.
json fir_document(const json& sample_rate)
{
    json document = {{"version", "0.7.0"},
                     {"architecture", test_architecture::kName},
                     {"config", {{"taps", 2}}},
                     {"weights", {0.5, 0.25}}};
    if(!sample_rate.is_null())
        document["sample_rate"] = sample_rate;
    return document;
}

// Compares every field with exact ==, float fields included, so a default must match bit for bit.
bool same(const ActivationConfig& a, const ActivationConfig& b)
{
    return a.type == b.type && a.negative_slope == b.negative_slope &&
           a.negative_slopes == b.negative_slopes && a.min_val == b.min_val && a.max_val == b.max_val &&
           a.min_slope == b.min_slope && a.max_slope == b.max_slope;
}

// Compares the three FiLM fields: active, shift and groups.
bool same(const _FiLMParams& a, const _FiLMParams& b)
{
    return a.active == b.active && a.shift == b.shift && a.groups == b.groups;
}

// A default-constructed config: the secondary activation that any non-gated layer is expected to
// hold.
const ActivationConfig kPlaceholder;
// The secondary activation that a gated layer gets when no secondary_activation is given, and
// always under the legacy "gated" key.
const ActivationConfig kSigmoid = ActivationConfig::simple(ActivationType::Sigmoid);

TEST(WaveNetConfigReader, DefaultsOfAMinimalArray)
{
    const json config = {{"layers", {minimal_array()}}, {"head_scale", 0.25}};
    const json before = config;
    const WaveNetConfig parsed = parse_config_json(config, 48000.0);
    // Parsing must leave the caller's JSON unchanged, so defaults are not written back into it.
    EXPECT_EQ(config, before);

    EXPECT_EQ(parsed.in_channels, 1);
    EXPECT_FLOAT_EQ(parsed.head_scale, 0.25f);
    EXPECT_FALSE(parsed.with_head);
    // No top-level "head" key leaves with_head false and head_params empty.
    EXPECT_FALSE(parsed.head_params.has_value());
    EXPECT_EQ(parsed.condition_dsp, nullptr);
    ASSERT_EQ(parsed.layer_array_params.size(), 1u);

    const LayerArrayParams& p = parsed.layer_array_params[0];
    EXPECT_EQ(p.input_size, 1);
    EXPECT_EQ(p.condition_size, 1);
    EXPECT_EQ(p.channels, 3);
    // With no "bottleneck" key, bottleneck takes the channel count, 3.
    EXPECT_EQ(p.bottleneck, 3);
    EXPECT_EQ(p.head_size, 1);
    // With only the legacy head_size and head_bias keys, the head kernel and dilation both fall
    // back to 1.
    EXPECT_EQ(p.head_kernel_size, 1);
    EXPECT_EQ(p.head_dilation, 1);
    EXPECT_FALSE(p.head_bias);
    EXPECT_EQ(p.kernel_sizes, (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(p.dilations, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(p.groups_input, 1);
    EXPECT_EQ(p.groups_input_mixin, 1);
    EXPECT_TRUE(p.layer1x1_params.active);
    EXPECT_EQ(p.layer1x1_params.groups, 1);
    EXPECT_FALSE(p.head1x1_params.active);
    // The head 1x1 is inactive by default, yet its out_channels still defaults to the channel
    // count.
    EXPECT_EQ(p.head1x1_params.out_channels, 3);
    EXPECT_EQ(p.head1x1_params.groups, 1);
    ASSERT_EQ(p.gating_modes.size(), 3u);
    for(std::size_t j = 0; j < 3; ++j)
    {
        EXPECT_EQ(p.gating_modes[j], GatingMode::NONE);
        EXPECT_TRUE(same(p.activation_configs[j], ActivationConfig::simple(ActivationType::Tanh)));
        EXPECT_TRUE(same(p.secondary_activation_configs[j], kPlaceholder));
    }
    for(const _FiLMParams* film :
        {&p.conv_pre_film_params, &p.conv_post_film_params, &p.input_mixin_pre_film_params,
         &p.input_mixin_post_film_params, &p.activation_pre_film_params, &p.activation_post_film_params,
         &p.layer1x1_post_film_params, &p.head1x1_post_film_params})
        EXPECT_TRUE(same(*film, _FiLMParams{false, false, 1}));
}

// Each case changes the minimal array (index 2 of three) and checks the fields it affects.
TEST(WaveNetConfigReader, OptionalAndLegacyForms)
{
    struct Case
    {
        const char* name;
        // change edits a fresh copy of the minimal array, and check inspects the parsed array at
        // index 2.
        std::function<void(json&)> change;
        std::function<void(const LayerArrayParams&)> check;
    };
    const std::vector<Case> cases = {
        {"head object",
         [](json& a)
         {
             // The legacy keys are removed so that the head object alone must satisfy the head
             // requirement.
             a.erase("head_size");
             a.erase("head_bias");
             a["head"] = {{"out_channels", 2}, {"kernel_size", 4}, {"bias", true}};
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.head_size, 2);
             EXPECT_EQ(p.head_kernel_size, 4);
             EXPECT_EQ(p.head_dilation, 1);
             EXPECT_TRUE(p.head_bias);
         }},
        {"head object with dilation",
         [](json& a) {
             // Inside the head object the dilation key is named head_dilation. Without it the
             // dilation is 1, as in the previous case.
             a["head"] = {{"out_channels", 2}, {"kernel_size", 4}, {"bias", false}, {"head_dilation", 3}};
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.head_dilation, 3);
             EXPECT_FALSE(p.head_bias);
         }},
        {"null head takes the legacy keys",
         [](json& a)
         {
             // A null head counts as absent, so the legacy keys are read instead and kernel size
             // and dilation fall back to 1.
             a["head"] = nullptr;
             a["head_size"] = 8;
             a["head_bias"] = true;
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.head_size, 8);
             EXPECT_TRUE(p.head_bias);
             EXPECT_EQ(p.head_kernel_size, 1);
             EXPECT_EQ(p.head_dilation, 1);
         }},
        {"kernel size list",
         [](json& a)
         {
             // kernel_size must be removed, because giving both kernel forms is refused.
             a.erase("kernel_size");
             a["kernel_sizes"] = {3, 5, 7};
         },
         [](const LayerArrayParams& p) {
             EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 5, 7}));
         }},
        {"numbers convert like the JSON library does",
         [](json& a)
         {
             // Floats truncate toward zero and true reads as 1, so 4.9 gives 4 channels, and
             // bottleneck and the head 1x1 width follow at 4. A kernel_size of 2.5 gives 2 for
             // every layer.
             a["channels"] = 4.9;
             a["groups_input"] = true;
             a["kernel_size"] = 2.5;
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.channels, 4);
             EXPECT_EQ(p.bottleneck, 4);
             EXPECT_EQ(p.head1x1_params.out_channels, 4);
             EXPECT_EQ(p.groups_input, 1);
             EXPECT_EQ(p.kernel_sizes, (std::vector<int>{2, 2, 2}));
         }},
        {"activation list",
         [](json& a) {
             // An object with only a type takes the activation's other defaults, which gives
             // LeakyReLU a negative slope of 0.01.
             a["activation"] = {"ReLU", {{"type", "LeakyReLU"}}, "Softsign"};
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.activation_configs[0].type, ActivationType::ReLU);
             EXPECT_EQ(p.activation_configs[1].type, ActivationType::LeakyReLU);
             EXPECT_EQ(p.activation_configs[1].negative_slope, 0.01f);
             EXPECT_EQ(p.activation_configs[2].type, ActivationType::Softsign);
         }},
        {"single gating mode none", [](json& a) { a["gating_mode"] = "none"; },
         [](const LayerArrayParams& p)
         {
             for(std::size_t j = 0; j < 3; ++j)
             {
                 EXPECT_EQ(p.gating_modes[j], GatingMode::NONE);
                 // A "none" layer keeps the placeholder secondary.
                 EXPECT_TRUE(same(p.secondary_activation_configs[j], kPlaceholder));
             }
         }},
        {"single gating mode with its secondary",
         [](json& a)
         {
             a["gating_mode"] = "blended";
             // A single mode string applies to all three layers, and a single secondary string
             // goes with it.
             a["secondary_activation"] = "Hardtanh";
         },
         [](const LayerArrayParams& p)
         {
             for(std::size_t j = 0; j < 3; ++j)
             {
                 EXPECT_EQ(p.gating_modes[j], GatingMode::BLENDED);
                 EXPECT_EQ(p.secondary_activation_configs[j].type, ActivationType::Hardtanh);
             }
         }},
        {"single gating mode defaults to Sigmoid", [](json& a) { a["gating_mode"] = "gated"; },
         [](const LayerArrayParams& p)
         {
             for(std::size_t j = 0; j < 3; ++j)
             {
                 EXPECT_EQ(p.gating_modes[j], GatingMode::GATED);
                 EXPECT_TRUE(same(p.secondary_activation_configs[j], kSigmoid));
             }
         }},
        {"gating mode list with a secondary list",
         [](json& a)
         {
             // A secondary list is matched to layers by index. The "none" layer at index 1 ignores
             // its "ReLU" entry and keeps the placeholder.
             a["gating_mode"] = {"gated", "none", "blended"};
             a["secondary_activation"] = {"Tanh", "ReLU", "Softsign"};
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.gating_modes,
                       (std::vector<GatingMode>{GatingMode::GATED, GatingMode::NONE, GatingMode::BLENDED}));
             EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::Tanh);
             EXPECT_TRUE(same(p.secondary_activation_configs[1], kPlaceholder));
             EXPECT_EQ(p.secondary_activation_configs[2].type, ActivationType::Softsign);
         }},
        {"gating mode list with one secondary for all",
         [](json& a)
         {
             a["gating_mode"] = {"none", "gated", "gated"};
             // A single secondary is given only to the gated layers, and index 0 stays on the
             // placeholder.
             a["secondary_activation"] = "SiLU";
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_TRUE(same(p.secondary_activation_configs[0], kPlaceholder));
             EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::SiLU);
             EXPECT_EQ(p.secondary_activation_configs[2].type, ActivationType::SiLU);
         }},
        {"legacy gated ignores the secondary",
         [](json& a)
         {
             // The boolean "gated" key forces Sigmoid as the secondary for every layer and ignores
             // secondary_activation.
             a["gated"] = true;
             a["secondary_activation"] = "Tanh";
         },
         [](const LayerArrayParams& p)
         {
             for(std::size_t j = 0; j < 3; ++j)
             {
                 EXPECT_EQ(p.gating_modes[j], GatingMode::GATED);
                 EXPECT_TRUE(same(p.secondary_activation_configs[j], kSigmoid));
             }
         }},
        {"legacy not gated", [](json& a) { a["gated"] = false; },
         [](const LayerArrayParams& p) { EXPECT_EQ(p.gating_modes[1], GatingMode::NONE); }},
        {"FiLM forms",
         [](json& a)
         {
             // An empty object turns FiLM on with shift on and one group. Missing fields take
             // those values, so {"active": false} keeps shift true. A bare false equals the
             // default off form.
             a["conv_pre_film"] = json::object();
             a["conv_post_film"] = {{"shift", false}, {"groups", 2}};
             a["activation_post_film"] = {{"active", false}};
             a["head1x1_post_film"] = false;
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_TRUE(same(p.conv_pre_film_params, _FiLMParams{true, true, 1}));
             EXPECT_TRUE(same(p.conv_post_film_params, _FiLMParams{true, false, 2}));
             EXPECT_TRUE(same(p.activation_post_film_params, _FiLMParams{false, true, 1}));
             EXPECT_TRUE(same(p.head1x1_post_film_params, _FiLMParams{false, false, 1}));
         }},
        {"explicit 1x1s and groups",
         [](json& a)
         {
             // Explicit values replace each default: bottleneck stops following channels, and
             // head1x1 becomes active with its own width.
             a["bottleneck"] = 2;
             a["layer1x1"] = {{"active", true}, {"groups", 2}};
             a["head1x1"] = {{"active", true}, {"out_channels", 5}, {"groups", 3}};
             a["groups_input"] = 3;
             a["groups_input_mixin"] = 2;
         },
         [](const LayerArrayParams& p)
         {
             EXPECT_EQ(p.bottleneck, 2);
             EXPECT_EQ(p.layer1x1_params.groups, 2);
             EXPECT_TRUE(p.head1x1_params.active);
             EXPECT_EQ(p.head1x1_params.out_channels, 5);
             EXPECT_EQ(p.head1x1_params.groups, 3);
             EXPECT_EQ(p.groups_input, 3);
             EXPECT_EQ(p.groups_input_mixin, 2);
         }},
    };
    for(const Case& c : cases)
    {
        // Every case starts from a fresh minimal array, so no change carries over into the next
        // case.
        json array = minimal_array();
        c.change(array);
        SCOPED_TRACE(c.name);
        // The sample rate does not matter here, because no case adds a condition DSP.
        const WaveNetConfig parsed = parse_config_json(config_with_last_array(array), 48000.0);
        c.check(parsed.layer_array_params[2]);
    }
}

TEST(WaveNetConfigReader, TopLevelKeys)
{
    // An integer head_scale of 2 is accepted and read as 2.0f.
    json config = {{"layers", {minimal_array()}},
                   {"head_scale", 2},
                   {"in_channels", 1},
                   {"head",
                    {{"in_channels", nullptr},
                     {"channels", 4},
                     {"out_channels", 2},
                     {"kernel_sizes", {3, 1}},
                     {"activation", "ReLU"}}}};
    WaveNetConfig parsed = parse_config_json(config, 48000.0);
    EXPECT_FLOAT_EQ(parsed.head_scale, 2.0f);
    ASSERT_TRUE(parsed.with_head);
    ASSERT_TRUE(parsed.head_params.has_value());
    EXPECT_EQ(parsed.head_params->in_channels, 1);
    EXPECT_EQ(parsed.head_params->channels, 4);
    EXPECT_EQ(parsed.head_params->out_channels, 2);
    EXPECT_EQ(parsed.head_params->kernel_sizes, (std::vector<int>{3, 1}));
    EXPECT_EQ(parsed.head_params->activation.type, ActivationType::ReLU);

    config["head"]["in_channels"] = 1;
    EXPECT_EQ(parse_config_json(config, 48000.0).head_params->in_channels, 1);
    // Setting the head to null turns the post-stack head off instead of being refused.
    config["head"] = nullptr;
    EXPECT_FALSE(parse_config_json(config, 48000.0).with_head);
}

TEST(WaveNetConfigReader, ConditionModelIsBuiltWhenTheRatesAgree)
{
    for(const auto& [model_rate, wavenet_rate] :
        {std::pair<json, double>{48000.0, 48000.0}, {nullptr, -1.0}, {44100, 44100.0}})
    {
        json config = {
            {"layers", {minimal_array()}}, {"head_scale", 1.0}, {"condition_dsp", fir_document(model_rate)}};
        const WaveNetConfig parsed = parse_config_json(config, wavenet_rate);
        ASSERT_NE(parsed.condition_dsp, nullptr);
        EXPECT_NE(dynamic_cast<const test_architecture::TestFir*>(parsed.condition_dsp.get()), nullptr);
    }
    // A null condition_dsp means no condition model, with no error.
    json config = {{"layers", {minimal_array()}}, {"head_scale", 1.0}, {"condition_dsp", nullptr}};
    EXPECT_EQ(parse_config_json(config, 48000.0).condition_dsp, nullptr);
}

// The refusals, as (change to a valid configuration, expected message). The changes that touch a layer
// array touch index 2, so every per-array message must carry "Layer array 2: ".
TEST(WaveNetConfigReader, RefusalsWithTheirMessages)
{
    // Wraps a change to one layer array so that it edits index 2 of the whole configuration.
    const auto in_array = [](std::function<void(json&)> change)
    { return [change](json& config) { change(config["layers"][2]); }; };
    struct Case
    {
        const char* name;
        std::function<void(json&)> change;
        std::string message;
        // Only the NaN case overrides the default sample rate.
        double sample_rate = 48000.0;
    };
    const std::string prefix = "Layer array 2: ";
    const std::vector<Case> cases = {
        {"condition rate", [](json& c) { c["condition_dsp"] = fir_document(44100); },
         "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n"},
        {"condition rate absent", [](json& c) { c["condition_dsp"] = fir_document(nullptr); },
         "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n"},
        {"condition rate NaN", [](json& c) { c["condition_dsp"] = fir_document(48000.0); },
         "Condition DSP expected sample rate (48000) doesn't match WaveNet expected sample rate (nan!\n",
         std::numeric_limits<double>::quiet_NaN()},
        {"head not an object", in_array([](json& a) { a["head"] = 5; }),
         prefix + "'head' must be a JSON object"},
        {"head kernel",
         in_array(
             [](json& a) {
                 a["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}};
             }),
         prefix + "head.kernel_size must be >= 1"},
        {"no head", in_array([](json& a) { a.erase("head_size"); }),
         prefix +
             "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
             "'head_bias'"},
        {"both kernel forms",
         in_array(
             [](json& a) {
                 // The minimal array already has kernel_size, so adding kernel_sizes gives both
                 // forms.
                 a["kernel_sizes"] = {2, 2, 2};
             }),
         prefix + "only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        {"kernel list not a list",
         in_array(
             [](json& a)
             {
                 a.erase("kernel_size");
                 a["kernel_sizes"] = 3;
             }),
         prefix + "kernel_sizes must be an array"},
        {"kernel list length",
         in_array(
             [](json& a)
             {
                 a.erase("kernel_size");
                 a["kernel_sizes"] = {3, 3};
             }),
         prefix + "kernel_sizes array size (2) must match dilations size (3)"},
        {"no kernel", in_array([](json& a) { a.erase("kernel_size"); }),
         prefix + "either kernel_size (int) or kernel_sizes (array) must be provided"},
        {"activation list length",
         in_array(
             [](json& a) {
                 a["activation"] = {"Tanh", "Tanh"};
             }),
         prefix + "activation array size (2) must match dilations size (3)"},
        {"no activation", in_array([](json& a) { a.erase("activation"); }),
         "Invalid activation config: expected string or object"},
        {"gating name", in_array([](json& a) { a["gating_mode"] = "GATED"; }), "Invalid gating_mode: GATED"},
        {"gating name in a list",
         in_array(
             [](json& a) {
                 a["gating_mode"] = {"none", "Blended", "none"};
             }),
         "Invalid gating_mode: Blended"},
        {"secondary list short",
         in_array(
             [](json& a)
             {
                 a["gating_mode"] = {"gated", "none", "blended"};
                 // A secondary list shorter than the dilations gives an "at least" message. A
                 // longer list, as in the case below, gives a "must match" message instead.
                 a["secondary_activation"] = {"Tanh"};
             }),
         prefix + "secondary_activation array size must be at least 3"},
        {"gating list length",
         in_array(
             [](json& a) {
                 a["gating_mode"] = {"none", "none"};
             }),
         prefix + "gating_mode array size (2) must match dilations size (3)"},
        {"secondary list long",
         in_array(
             [](json& a)
             {
                 a["gating_mode"] = {"gated", "gated", "gated"};
                 a["secondary_activation"] = {"Tanh", "Tanh", "Tanh", "Tanh"};
             }),
         prefix + "secondary_activation array size (4) must match dilations size (3)"},
        {"layer 1x1 FiLM without layer 1x1",
         in_array(
             [](json& a)
             {
                 // Any object, even an empty one, makes layer1x1_post_film active, which is
                 // refused when layer1x1 itself is off.
                 a["layer1x1"] = {{"active", false}, {"groups", 1}};
                 a["layer1x1_post_film"] = json::object();
             }),
         prefix + "layer1x1_post_film cannot be active when layer1x1.active is false"},
        {"layer 1x1 incomplete",
         in_array(
             [](json& a) {
                 a["layer1x1"] = {{"active", true}};
             }),
         prefix + "'layer1x1' requires 'active' and 'groups'"},
        {"head 1x1 incomplete",
         in_array(
             [](json& a) {
                 a["head1x1"] = {{"active", true}, {"groups", 1}};
             }),
         prefix + "'head1x1' requires 'active', 'out_channels' and 'groups'"},
        {"record: no layers", in_array([](json& a) { a["dilations"] = json::array(); }),
         "LayerArrayParams: kernel_sizes must not be empty"},
        {"no arrays", [](json& c) { c["layers"] = json::array(); },
         "WaveNet config requires at least one layer array"},
        {"no layers key", [](json& c) { c.erase("layers"); },
         "WaveNet config requires at least one layer array"},
        {"no head scale", [](json& c) { c.erase("head_scale"); }, "WaveNet config requires 'head_scale'"},
        {"post-stack head width",
         [](json& c)
         {
             // in_channels 3 differs from the last array's head_size of 1.
             c["head"] = {{"in_channels", 3},
                          {"channels", 2},
                          {"out_channels", 1},
                          {"kernel_sizes", {1}},
                          {"activation", "Tanh"}};
         },
         "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)"},
        {"post-stack head kernels",
         [](json& c)
         {
             // channels, out_channels and activation are valid here, so only the empty
             // kernel_sizes list triggers the refusal.
             c["head"] = {{"channels", 2},
                          {"out_channels", 1},
                          {"kernel_sizes", json::array()},
                          {"activation", "Tanh"}};
         },
         "WaveNet config: head.kernel_sizes must be non-empty"},
    };
    for(const Case& c : cases)
    {
        // Each case starts from the three-array configuration, and top-level changes act on that
        // whole object.
        json config = config_with_last_array(minimal_array());
        c.change(config);
        try
        {
            parse_config_json(config, c.sample_rate);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch(const nlohmann::json::exception& e)
        {
            ADD_FAILURE() << c.name << ": JSON library error " << e.what();
        }
        catch(const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

// Values of the wrong JSON type are left to the JSON library's own errors, identified by their ids.
TEST(WaveNetConfigReader, WrongTypesFailWithTheJsonLibraryErrors)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> change;
        // The JSON library's exception id: the 3xx ids are type errors and 403 is a missing key.
        int id;
    };
    const std::vector<Case> cases = {
        {"missing channels", [](json& a) { a.erase("channels"); }, 302},
        {"channels as text", [](json& a) { a["channels"] = "3"; }, 302},
        {"bias as a number", [](json& a) { a["head_bias"] = 1; }, 302},
        {"legacy head without bias", [](json& a) { a.erase("head_bias"); }, 403},
        {"head without out_channels",
         [](json& a) {
             a["head"] = {{"kernel_size", 1}, {"bias", true}};
         },
         403},
        {"layer 1x1 not an object", [](json& a) { a["layer1x1"] = true; }, 304},
        {"head 1x1 null", [](json& a) { a["head1x1"] = nullptr; }, 304},
        {"FiLM true", [](json& a) { a["conv_pre_film"] = true; }, 306},
        {"FiLM null", [](json& a) { a["activation_post_film"] = nullptr; }, 306},
        {"FiLM number", [](json& a) { a["head1x1_post_film"] = 0; }, 306},
        {"gating mode number", [](json& a) { a["gating_mode"] = 1; }, 302},
        {"gating mode null", [](json& a) { a["gating_mode"] = nullptr; }, 302},
        {"kernel list entry",
         [](json& a)
         {
             a.erase("kernel_size");
             a["kernel_sizes"] = {2, "2", 2};
         },
         302},
        {"dilations missing", [](json& a) { a.erase("dilations"); }, 302},
        {"array element not an object", [](json& a) { a = 3; }, 306},
    };
    for(const Case& c : cases)
    {
        json array = minimal_array();
        c.change(array);
        try
        {
            parse_config_json(config_with_last_array(array), 48000.0);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch(const nlohmann::json::exception& e)
        {
            EXPECT_EQ(e.id, c.id) << c.name << ": " << e.what();
        }
    }

    json config = config_with_last_array(minimal_array());
    // An object where the list of arrays should be fails with a different library id, 305.
    config["layers"] = {{"a", minimal_array()}};
    try
    {
        parse_config_json(config, 48000.0);
        ADD_FAILURE() << "an object of arrays was accepted";
    }
    catch(const nlohmann::json::exception& e)
    {
        EXPECT_EQ(e.id, 305);
    }
}

TEST(WaveNetConfigReader, RecordChecksInTheirOrder)
{
    const _FiLMParams off;
    const ActivationConfig tanh;
    // Builds a LayerArrayParams with three dilations, a chosen head kernel size, and chosen
    // lengths for the kernel, activation, gating and secondary lists.
    const auto make = [&](int head_kernel, std::size_t kernels, std::size_t activations, std::size_t gatings,
                          std::size_t secondaries)
    {
        LayerArrayParams(1, 1, 1, 1, head_kernel, 2, 2, std::vector<int>(kernels, 2), std::vector<int>(3, 1),
                         std::vector<ActivationConfig>(activations, tanh),
                         std::vector<GatingMode>(gatings, GatingMode::NONE), true, 1, 1, {true, 1},
                         {false, 2, 1}, std::vector<ActivationConfig>(secondaries, tanh), off, off, off, off,
                         off, off, off, off);
    };
    struct Case
    {
        std::function<void()> build;
        std::string message;
    };
    // Each case fixes the defect the previous case failed on, so every check is reached in turn.
    // For example, a head kernel of 0 is reported even when all the lists are empty.
    const std::vector<Case> cases = {
        {[&] { make(0, 0, 0, 0, 0); }, "LayerArrayParams: head_kernel_size must be >= 1"},
        {[&] { make(1, 0, 0, 0, 0); }, "LayerArrayParams: kernel_sizes must not be empty"},
        {[&] { make(1, 2, 0, 0, 0); },
         "LayerArrayParams: dilations size (3) must match kernel_sizes size (2)"},
        {[&] { make(1, 3, 4, 0, 0); },
         "LayerArrayParams: dilations size (3) must match activation_configs size (4)"},
        {[&] { make(1, 3, 3, 1, 0); },
         "LayerArrayParams: dilations size (3) must match gating_modes size (1)"},
        {[&] { make(1, 3, 3, 3, 2); },
         "LayerArrayParams: dilations size (3) must match secondary_activation_configs size (2)"},
    };
    for(const Case& c : cases)
    {
        try
        {
            c.build();
            ADD_FAILURE() << "accepted: " << c.message;
        }
        catch(const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // With every length at 3 and a head kernel of 1, construction succeeds.
    EXPECT_NO_THROW(make(1, 3, 3, 3, 3));
}

} // namespace
