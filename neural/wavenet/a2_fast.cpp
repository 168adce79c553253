/*
 * Decides whether a WaveNet "config" object has exactly the fixed A2 shape and, if so, returns a
 * configuration whose `create` builds a model for its channel count. `is_a2_shape` checks the
 * top-level keys first, then the single layer array's keys, and rejects at the first mismatch; the
 * helpers above it check one key each, with strict integer and table matching.
 * `create_a2_fast_config` runs that check first and passes only the channel count on.
 * `A2FastConfig::create` later picks `A2FastModel<3>` or `A2FastModel<8>` and loads the weight
 * stream into it.
 */
#include "neural/wavenet/a2_fast.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "neural/bounds.h"
#include "neural/wavenet/a2_fast_model.h"
#include "neural/wavenet/config.h"

namespace neural::wavenet::a2_fast
{
namespace
{

using nlohmann::json;

// `object.value(key, fallback)` read as an int equals `expected`. A number outside the int range equals
// nothing (reading it as an int would be undefined); a value that is not a number or boolean fails with the
// JSON library's type error, as the defaulted read does.
bool int_value_is(const json& object, const char* key, int fallback, int expected)
{
    // Non-objects go through the library's own defaulted read, so they behave as that read does.
    if(!object.is_object())
        return object.value(key, fallback) == expected;
    const auto found = object.find(key);
    // A missing key compares the fallback. For example, a layer without "groups_input", read with
    // fallback 1, matches expected 1.
    return (found == object.end() ? std::optional<int>(fallback) : json_int_value(*found)) == expected;
}

bool absent_or_null(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() || found->is_null();
}

// An array of exactly the table's entries, each an integer JSON number (6.0 does not count).
bool matches_table(const json& layer, const char* key, const std::array<int, kNumLayers>& table)
{
    const auto found = layer.find(key);
    // The size check also keeps the indexing below in range.
    if(found == layer.end() || !found->is_array() || found->size() != table.size())
        return false;
    for(std::size_t i = 0; i < table.size(); ++i)
    {
        const json& entry = (*found)[i];
        // Unsigned numbers are compared as uint64, so a value beyond the int64 range cannot wrap
        // into a match. The table holds no negatives, so the cast is exact.
        if(entry.is_number_unsigned())
        {
            if(entry.get<std::uint64_t>() != static_cast<std::uint64_t>(table[i]))
                return false;
        }
        else if(entry.is_number_integer())
        {
            if(entry.get<std::int64_t>() != table[i])
                return false;
        }
        else
            return false;
    }
    return true;
}

bool leaky_relu_activations(const json& layer)
{
    const auto found = layer.find("activation");
    if(found == layer.end() || !found->is_array() || found->size() != static_cast<std::size_t>(kNumLayers))
        return false;
    for(const json& activation : *found)
    {
        if(!activation.is_object())
            return false;
        // A missing "type" reads as an empty string and fails.
        if(activation.value("type", std::string()) != "LeakyReLU")
            return false;
        // A missing slope defaults to 0, which falls outside the tolerance.
        const float slope = activation.value("negative_slope", 0.0f);
        // Written so that a NaN difference fails.
        if(!(std::fabs(slope - 0.01f) <= 1e-7f))
            return false;
    }
    return true;
}

bool head_matches(const json& layer)
{
    const auto found = layer.find("head");
    if(found == layer.end() || !found->is_object())
        return false;
    const json& head = *found;
    // An absent "head_dilation" passes through its fallback of 1. "bias" must be present and true.
    return int_value_is(head, "out_channels", 0, 1) && int_value_is(head, "kernel_size", 0, kHeadTaps) &&
           int_value_is(head, "head_dilation", 1, 1) && head.value("bias", false);
}

/// The fast-path configuration: only the channel count, the rest of the shape is fixed.
/// Trap: `create` trusts that the shape test has passed; it checks only the channel count and the length of
/// the weight stream.
class A2FastConfig : public neural::ModelConfig
{
public:
    explicit A2FastConfig(int channels_) : channels(channels_) {}

    std::unique_ptr<neural::DSP> create(std::vector<float> weights, double sample_rate) override
    {
        // These are the only counts `is_a2_shape` ever reports.
        if(channels == 3)
            return build<3>(weights, sample_rate);
        if(channels == 8)
            return build<8>(weights, sample_rate);
        throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
    }

private:
    template <int CH>
    static std::unique_ptr<neural::DSP> build(const std::vector<float>& weights, double sample_rate)
    {
        // `set_weights` throws when the stream is too short or too long; the unique_ptr then frees
        // the model.
        auto model = std::make_unique<A2FastModel<CH>>(sample_rate);
        model->set_weights(weights);
        return model;
    }

    int channels;
};

} // namespace

bool all_none_strings(const json& value)
{
    if(!value.is_array())
        return false;
    for(const json& entry : value)
        if(!entry.is_string() || entry.get_ref<const std::string&>() != "none")
            return false;
    return true;
}

bool all_null(const json& value)
{
    if(!value.is_array())
        return false;
    for(const json& entry : value)
        if(!entry.is_null())
            return false;
    return true;
}

bool film_inactive(const json& layer, const char* key)
{
    const auto found = layer.find(key);
    // Absent and null both count as switched off.
    if(found == layer.end() || found->is_null())
        return true;
    if(found->is_boolean())
        return !found->get<bool>();
    if(found->is_object())
        return !found->value("active", false);
    // Any other type, such as a number, string or array, counts as active and rejects the shape.
    return false;
}

bool is_a2_shape(const json& config, int* channels)
{
    const auto layers = config.find("layers");
    // Exactly one layer array.
    if(layers == config.end() || !layers->is_array() || layers->size() != 1)
        return false;
    if(!absent_or_null(config, "head") || !absent_or_null(config, "condition_dsp"))
        return false;
    const auto head_scale = config.find("head_scale");
    // Only the presence and numeric type of "head_scale" are checked; the scale the model uses
    // comes from the weight stream.
    if(head_scale == config.end() || !head_scale->is_number())
        return false;
    if(!int_value_is(config, "in_channels", 1, 1))
        return false;

    const json& layer = (*layers)[0];
    if(!int_value_is(layer, "input_size", 0, 1) || !int_value_is(layer, "condition_size", 0, 1))
        return false;
    // `ch` stays 0 unless "channels" is 3 or 8.
    int ch = 0;
    for(const int candidate : {3, 8})
        if(int_value_is(layer, "channels", 0, candidate))
            ch = candidate;
    // The `ch == 0` test is needed: with channels 5 and no "bottleneck", the fallback 0 equals
    // `ch` 0 and would pass.
    if(!int_value_is(layer, "bottleneck", 0, ch) || ch == 0)
        return false;
    if(!matches_table(layer, "kernel_sizes", kKernelSizes) || !matches_table(layer, "dilations", kDilations))
        return false;
    if(!leaky_relu_activations(layer))
        return false;

    const auto gating_mode = layer.find("gating_mode");
    // An empty "none" array passes `all_none_strings`, so the length must also be 23.
    if(gating_mode != layer.end() && !gating_mode->is_null() &&
       !(all_none_strings(*gating_mode) && gating_mode->size() == static_cast<std::size_t>(kNumLayers)))
        return false;
    const auto gated = layer.find("gated");
    // Only a boolean true rejects; a non-boolean "gated" is ignored.
    if(gated != layer.end() && gated->is_boolean() && gated->get<bool>())
        return false;
    const auto secondary = layer.find("secondary_activation");
    if(secondary != layer.end() && !secondary->is_null() &&
       !(all_null(*secondary) && secondary->size() == static_cast<std::size_t>(kNumLayers)))
        return false;

    const auto head1x1 = layer.find("head1x1");
    if(head1x1 != layer.end() && head1x1->is_object() && head1x1->value("active", false))
        return false;
    const auto layer1x1 = layer.find("layer1x1");
    // The 1x1 must be present and active. A missing "groups" defaults to 1.
    if(layer1x1 == layer.end() || !layer1x1->is_object() || !layer1x1->value("active", false) ||
       !int_value_is(*layer1x1, "groups", 1, 1))
        return false;
    if(!head_matches(layer))
        return false;
    for(const char* key : kFiLMKeys)
        if(!film_inactive(layer, key))
            return false;
    if(!int_value_is(layer, "groups_input", 1, 1) || !int_value_is(layer, "groups_input_mixin", 1, 1))
        return false;
    if(!absent_or_null(layer, "slimmable"))
        return false;

    // `*channels` is written only on success.
    if(channels != nullptr)
        *channels = ch;
    return true;
}

std::unique_ptr<neural::ModelConfig> create_a2_fast_config(const json& config, double /*sample_rate*/)
{
    int channels = 0;
    // The shape is checked here because `A2FastConfig::create` relies on it and checks only the
    // channel count.
    if(!is_a2_shape(config, &channels))
        throw std::runtime_error("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<A2FastConfig>(channels);
}

} // namespace neural::wavenet::a2_fast
