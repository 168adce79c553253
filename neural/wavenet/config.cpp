/*
 * Turns a WaveNet JSON config into a `WaveNetConfig`: the optional condition DSP, one
 * `LayerArrayParams` per element of "layers", the head scale, the input channel count and the
 * optional post-stack head, which `create` then hands to the network. `LayerArrayReader` reads one
 * element into its own copy, filling defaults and expanding single values into per-layer lists of
 * one entry per dilation. The `LayerArrayParams` constructor then checks again that those lists
 * line up. Errors from reading are std::runtime_error prefixed with the array index; the
 * constructor throws std::invalid_argument.
 */
#include "neural/wavenet/config.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "neural/bounds.h"
#include "neural/get_dsp.h"
#include "neural/wavenet/network.h"

namespace neural
{
namespace wavenet
{

using activations::ActivationConfig;
using activations::ActivationType;
using nlohmann::json;

// Checks only the head kernel size and the lengths of the per-layer lists; value ranges are left
// to the bounds check.
LayerArrayParams::LayerArrayParams(
    int input_size_, int condition_size_, int head_size_, int head_dilation_, int head_kernel_size_,
    int channels_, int bottleneck_, std::vector<int> kernel_sizes_, std::vector<int> dilations_,
    std::vector<ActivationConfig> activation_configs_, std::vector<GatingMode> gating_modes_, bool head_bias_,
    int groups_input_, int groups_input_mixin_, const Layer1x1Params& layer1x1_params_,
    const Head1x1Params& head1x1_params_, std::vector<ActivationConfig> secondary_activation_configs_,
    const _FiLMParams& conv_pre_film_params_, const _FiLMParams& conv_post_film_params_,
    const _FiLMParams& input_mixin_pre_film_params_, const _FiLMParams& input_mixin_post_film_params_,
    const _FiLMParams& activation_pre_film_params_, const _FiLMParams& activation_post_film_params_,
    const _FiLMParams& layer1x1_post_film_params_, const _FiLMParams& head1x1_post_film_params_)
    : input_size(input_size_), condition_size(condition_size_), head_size(head_size_),
      head_dilation(head_dilation_), head_kernel_size(head_kernel_size_), channels(channels_),
      bottleneck(bottleneck_), kernel_sizes(std::move(kernel_sizes_)), dilations(std::move(dilations_)),
      activation_configs(std::move(activation_configs_)), gating_modes(std::move(gating_modes_)),
      head_bias(head_bias_), groups_input(groups_input_), groups_input_mixin(groups_input_mixin_),
      layer1x1_params(layer1x1_params_), head1x1_params(head1x1_params_),
      secondary_activation_configs(std::move(secondary_activation_configs_)),
      conv_pre_film_params(conv_pre_film_params_), conv_post_film_params(conv_post_film_params_),
      input_mixin_pre_film_params(input_mixin_pre_film_params_),
      input_mixin_post_film_params(input_mixin_post_film_params_),
      activation_pre_film_params(activation_pre_film_params_),
      activation_post_film_params(activation_post_film_params_),
      layer1x1_post_film_params(layer1x1_post_film_params_),
      head1x1_post_film_params(head1x1_post_film_params_)
{
    // Builds the error for a list whose length differs from dilations; 3 dilations and 2 kernel
    // sizes give "dilations size (3) must match kernel_sizes size (2)".
    const auto mismatch = [this](const char* what, std::size_t size)
    {
        return std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(dilations.size()) +
                                     ") must match " + what + " size (" + std::to_string(size) + ")");
    };
    if(head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    // Since every list must match dilations, this also refuses an array with no layers.
    if(kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    if(dilations.size() != kernel_sizes.size())
        throw mismatch("kernel_sizes", kernel_sizes.size());
    if(dilations.size() != activation_configs.size())
        throw mismatch("activation_configs", activation_configs.size());
    if(dilations.size() != gating_modes.size())
        throw mismatch("gating_modes", gating_modes.size());
    if(dilations.size() != secondary_activation_configs.size())
        throw mismatch("secondary_activation_configs", secondary_activation_configs.size());
}

// The order is the positional order in which the reader passes films[0] to films[7] to the
// constructor, so index 6 is layer1x1_post_film and index 7 is head1x1_post_film.
std::array<const _FiLMParams*, 8> film_params(const LayerArrayParams& p)
{
    return {&p.conv_pre_film_params,         &p.conv_post_film_params,      &p.input_mixin_pre_film_params,
            &p.input_mixin_post_film_params, &p.activation_pre_film_params, &p.activation_post_film_params,
            &p.layer1x1_post_film_params,    &p.head1x1_post_film_params};
}

LayerParams::LayerParams(
    int condition_size_, int channels_, int bottleneck_, int kernel_size_, int dilation_,
    const ActivationConfig& activation_config_, GatingMode gating_mode_, int groups_input_,
    int groups_input_mixin_, const Layer1x1Params& layer1x1_params_, const Head1x1Params& head1x1_params_,
    const ActivationConfig& secondary_activation_config_, const _FiLMParams& conv_pre_film_params_,
    const _FiLMParams& conv_post_film_params_, const _FiLMParams& input_mixin_pre_film_params_,
    const _FiLMParams& input_mixin_post_film_params_, const _FiLMParams& activation_pre_film_params_,
    const _FiLMParams& activation_post_film_params_, const _FiLMParams& layer1x1_post_film_params_,
    const _FiLMParams& head1x1_post_film_params_)
    : condition_size(condition_size_), channels(channels_), bottleneck(bottleneck_),
      kernel_size(kernel_size_), dilation(dilation_), activation_config(activation_config_),
      gating_mode(gating_mode_), groups_input(groups_input_), groups_input_mixin(groups_input_mixin_),
      layer1x1_params(layer1x1_params_), head1x1_params(head1x1_params_),
      secondary_activation_config(secondary_activation_config_), conv_pre_film_params(conv_pre_film_params_),
      conv_post_film_params(conv_post_film_params_),
      input_mixin_pre_film_params(input_mixin_pre_film_params_),
      input_mixin_post_film_params(input_mixin_post_film_params_),
      activation_pre_film_params(activation_pre_film_params_),
      activation_post_film_params(activation_post_film_params_),
      layer1x1_post_film_params(layer1x1_post_film_params_),
      head1x1_post_film_params(head1x1_post_film_params_)
{
}

// Layer i takes entry i of each per-layer list and shares every array-wide value; i must be below
// dilations.size().
LayerParams LayerParams::of_array(const LayerArrayParams& p, std::size_t i)
{
    return LayerParams(
        p.condition_size, p.channels, p.bottleneck, p.kernel_sizes[i], p.dilations[i],
        p.activation_configs[i], p.gating_modes[i], p.groups_input, p.groups_input_mixin, p.layer1x1_params,
        p.head1x1_params, p.secondary_activation_configs[i], p.conv_pre_film_params, p.conv_post_film_params,
        p.input_mixin_pre_film_params, p.input_mixin_post_film_params, p.activation_pre_film_params,
        p.activation_post_film_params, p.layer1x1_post_film_params, p.head1x1_post_film_params);
}

// Moves the head parameters, weights and condition DSP into the new network.
std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head,
                                     std::move(head_params), std::move(weights), std::move(condition_dsp),
                                     sample_rate);
}

namespace
{

const std::string kHeadPrefix = "WaveNet config: ";

// Names must match exactly; anything else, including other letter cases, throws.
GatingMode gating_mode_from_name(const std::string& name)
{
    if(name == "none")
        return GatingMode::NONE;
    if(name == "gated")
        return GatingMode::GATED;
    if(name == "blended")
        return GatingMode::BLENDED;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

// Reads one layer-array element. Works on its own copy: a missing key read with [] becomes null there, so a
// missing required value fails with the JSON library's type error, and the caller's document is untouched.
class LayerArrayReader
{
public:
    // Copies the element, so the [] reads below may insert nulls without touching the caller's
    // document.
    LayerArrayReader(const json& element, std::size_t index)
        : layer(element), prefix("Layer array " + std::to_string(index) + ": ")
    {
    }

    // The order of reads matters: channels comes before bottleneck and head1x1, whose defaults use
    // it, and n is set from dilations before any per-layer list is read or expanded.
    LayerArrayParams read()
    {
        const int groups_input = json_to_int_or(layer, "groups_input", 1, prefix);
        const int groups_input_mixin = json_to_int_or(layer, "groups_input_mixin", 1, prefix);
        const int channels = read_int(layer["channels"], quoted("channels"));
        // A missing bottleneck defaults to channels.
        const int bottleneck = json_to_int_or(layer, "bottleneck", channels, prefix);
        const Layer1x1Params layer1x1 = read_layer1x1();
        const int input_size = read_int(layer["input_size"], quoted("input_size"));
        const int condition_size = read_int(layer["condition_size"], quoted("condition_size"));
        read_array_head();
        // A missing "dilations" becomes null here and counts 0, which is then handed to the range
        // check.
        n = layer["dilations"].size();
        // Every per-layer list below gets n entries.
        check_range(static_cast<std::int64_t>(n), ranges::kLayers, prefix + "number of dilations");
        std::vector<int> kernel_sizes = read_kernel_sizes();
        std::vector<ActivationConfig> activations = read_activations();
        read_gating();
        const Head1x1Params head1x1 = read_head1x1(channels);

        _FiLMParams films[8];
        for(std::size_t f = 0; f < kFiLMKeys.size(); ++f)
            films[f] = read_film(kFiLMKeys[f]);
        // A post-1x1 FiLM needs an active 1x1 to follow.
        if(!layer1x1.active && films[6].active)
            throw std::runtime_error(prefix +
                                     "layer1x1_post_film cannot be active when layer1x1.active is false");

        // The dilation values are converted last, after every list was sized from their count.
        std::vector<int> dilations = json_to_int_list(layer["dilations"], prefix, "dilations");

        return LayerArrayParams(
            input_size, condition_size, head_size, head_dilation, head_kernel_size, channels, bottleneck,
            std::move(kernel_sizes), std::move(dilations), std::move(activations), std::move(gating_modes),
            head_bias, groups_input, groups_input_mixin, layer1x1, head1x1, std::move(secondary_activations),
            films[0], films[1], films[2], films[3], films[4], films[5], films[6], films[7]);
    }

private:
    // Without "layer1x1" the defaults of Layer1x1Params stand; when present, both keys are
    // required.
    Layer1x1Params read_layer1x1()
    {
        Layer1x1Params params;
        if(!layer.contains("layer1x1"))
            return params;
        const json& value = layer["layer1x1"];
        require_keys(value, {"active", "groups"}, "'layer1x1' requires 'active' and 'groups'");
        params.active = value.at("active").get<bool>();
        params.groups = read_int(value.at("groups"), quoted_member("layer1x1", "groups"));
        return params;
    }

    // Without "head1x1": inactive, out_channels equal to channels, one group.
    Head1x1Params read_head1x1(int channels)
    {
        Head1x1Params params{false, channels, 1};
        if(!layer.contains("head1x1"))
            return params;
        const json& value = layer["head1x1"];
        require_keys(value, {"active", "out_channels", "groups"},
                     "'head1x1' requires 'active', 'out_channels' and 'groups'");
        params.active = value.at("active").get<bool>();
        params.out_channels = read_int(value.at("out_channels"), quoted_member("head1x1", "out_channels"));
        params.groups = read_int(value.at("groups"), quoted_member("head1x1", "groups"));
        return params;
    }

    // A missing key of an object gets a message naming the object; other values keep the library's error.
    void require_keys(const json& value, std::initializer_list<const char*> keys, const char* message) const
    {
        // A non-object is let through, so the following at() raises the JSON library's own error.
        if(!value.is_object())
            return;
        for(const char* key : keys)
            if(!value.contains(key))
                throw std::runtime_error(prefix + message);
    }

    // Two forms: a "head" object (out_channels, kernel_size and bias required, head_dilation
    // optional and otherwise 1) or the legacy head_size and head_bias with kernel and dilation 1.
    // A null "head" falls through to the legacy form.
    void read_array_head()
    {
        if(layer.contains("head") && !layer["head"].is_null())
        {
            const json& head = layer["head"];
            if(!head.is_object())
                throw std::runtime_error(prefix + "'head' must be a JSON object");
            head_size = read_int(head.at("out_channels"), quoted_member("head", "out_channels"));
            if(head.contains("head_dilation"))
                head_dilation = read_int(head.at("head_dilation"), quoted_member("head", "head_dilation"));
            head_kernel_size = read_int(head.at("kernel_size"), quoted_member("head", "kernel_size"));
            // Refused here, with the array's prefix, before the constructor's own check of the
            // same rule.
            if(head_kernel_size < 1)
                throw std::runtime_error(prefix + "head.kernel_size must be >= 1");
            head_bias = head.at("bias").get<bool>();
            return;
        }
        if(!layer.contains("head_size"))
            throw std::runtime_error(prefix +
                                     "expected 'head' object with out_channels, kernel_size, and bias, "
                                     "or legacy 'head_size' and 'head_bias'");
        head_size = read_int(layer["head_size"], quoted("head_size"));
        // at() throws if head_bias is missing, even when head_size is present.
        head_bias = layer.at("head_bias").get<bool>();
        head_kernel_size = 1;
        head_dilation = 1;
    }

    // Exactly one of the two keys must be given; a single kernel_size of 3 with 4 dilations
    // becomes {3, 3, 3, 3}.
    std::vector<int> read_kernel_sizes()
    {
        const bool has_single = layer.contains("kernel_size");
        const bool has_list = layer.contains("kernel_sizes");
        if(has_single && has_list)
            throw std::runtime_error(prefix +
                                     "only one of kernel_size (int) or kernel_sizes (array) may be provided");
        if(has_list)
        {
            const json& list = layer["kernel_sizes"];
            if(!list.is_array())
                throw std::runtime_error(prefix + "kernel_sizes must be an array");
            std::vector<int> kernel_sizes = json_to_int_list(list, prefix, "kernel_sizes");
            if(kernel_sizes.size() != n)
                throw std::runtime_error(prefix + "kernel_sizes array size (" +
                                         std::to_string(kernel_sizes.size()) +
                                         ") must match dilations size (" + std::to_string(n) + ")");
            return kernel_sizes;
        }
        if(has_single)
            return std::vector<int>(n, read_int(layer["kernel_size"], quoted("kernel_size")));
        throw std::runtime_error(prefix +
                                 "either kernel_size (int) or kernel_sizes (array) must be provided");
    }

    // A non-array value, including a missing key read as null, is parsed once and repeated for all
    // n layers; an array must have exactly n entries.
    std::vector<ActivationConfig> read_activations()
    {
        const json& value = layer["activation"];
        if(!value.is_array())
            return std::vector<ActivationConfig>(n, ActivationConfig::from_json(value));
        std::vector<ActivationConfig> configs;
        for(const json& entry : value)
            configs.push_back(ActivationConfig::from_json(entry));
        if(configs.size() != n)
            throw std::runtime_error(prefix + "activation array size (" + std::to_string(configs.size()) +
                                     ") must match dilations size (" + std::to_string(n) + ")");
        return configs;
    }

    // Fills gating_modes and secondary_activations with n entries each; non-gated layers get a
    // default ActivationConfig and gated or blended ones default to Sigmoid.
    void read_gating()
    {
        const ActivationConfig placeholder;
        const ActivationConfig sigmoid = ActivationConfig::simple(ActivationType::Sigmoid);
        const bool has_secondary = layer.contains("secondary_activation");

        if(layer.contains("gating_mode"))
        {
            const json& modes = layer["gating_mode"];
            if(!modes.is_array())
            {
                // One mode string applies to all n layers, and a non-array secondary_activation
                // (or Sigmoid) to all of them unless the mode is "none".
                const GatingMode mode = gating_mode_from_name(modes.get<std::string>());
                const ActivationConfig secondary =
                    mode == GatingMode::NONE
                        ? placeholder
                        : (has_secondary ? ActivationConfig::from_json(layer["secondary_activation"])
                                         : sigmoid);
                gating_modes.assign(n, mode);
                secondary_activations.assign(n, secondary);
                return;
            }

            // Per-layer secondary activations are used only when secondary_activation is an array;
            // otherwise one value is shared.
            const json* secondary_list = has_secondary && layer["secondary_activation"].is_array()
                                             ? &layer["secondary_activation"]
                                             : nullptr;
            for(std::size_t k = 0; k < modes.size(); ++k)
            {
                const GatingMode mode = gating_mode_from_name(modes[k].get<std::string>());
                gating_modes.push_back(mode);
                if(mode == GatingMode::NONE)
                    secondary_activations.push_back(placeholder);
                else if(secondary_list != nullptr)
                {
                    // Entries of "none" layers are skipped but still take a slot, so with modes
                    // ["gated", "none", "gated"] and a two-entry list, k = 2 needs size 3 and
                    // throws.
                    if(secondary_list->size() < k + 1)
                        throw std::runtime_error(prefix +
                                                 "secondary_activation array size must be at least " +
                                                 std::to_string(k + 1));
                    secondary_activations.push_back(ActivationConfig::from_json((*secondary_list)[k]));
                }
                else if(has_secondary)
                    secondary_activations.push_back(
                        ActivationConfig::from_json(layer["secondary_activation"]));
                else
                    secondary_activations.push_back(sigmoid);
            }
            // Lengths are checked after the loop, so an invalid mode name is reported first.
            if(gating_modes.size() != n)
                throw std::runtime_error(prefix + "gating_mode array size (" +
                                         std::to_string(gating_modes.size()) +
                                         ") must match dilations size (" + std::to_string(n) + ")");
            // The secondary list must in the end have exactly n entries, not only enough to reach
            // the last gated layer.
            if(secondary_list != nullptr && secondary_list->size() != n)
                throw std::runtime_error(prefix + "secondary_activation array size (" +
                                         std::to_string(secondary_list->size()) +
                                         ") must match dilations size (" + std::to_string(n) + ")");
            return;
        }

        // Legacy form: a gated layer always takes the Sigmoid; "secondary_activation" is not read.
        const bool gated = layer.contains("gated") && layer["gated"].get<bool>();
        gating_modes.assign(n, gated ? GatingMode::GATED : GatingMode::NONE);
        secondary_activations.assign(n, gated ? sigmoid : placeholder);
    }

    // A missing key or false gives the default _FiLMParams; an object is read with active and
    // shift defaulting to true and groups to 1.
    _FiLMParams read_film(const char* key)
    {
        if(!layer.contains(key))
            return _FiLMParams{};
        const json& value = layer[key];
        if(value.is_boolean() && !value.get<bool>())
            return _FiLMParams{};
        return _FiLMParams{value.value("active", true), value.value("shift", true),
                           json_to_int_or(value, "groups", 1, prefix + quoted(key) + ".")};
    }

    int read_int(const json& value, const std::string& key) const { return json_to_int(value, prefix + key); }

    // Own copy of the element; the members below are filled by the read_* helpers and gathered in
    // read().
    json layer;
    const std::string prefix;
    // The dilation count, set in read() before any per-layer list is read.
    std::size_t n = 0;
    int head_size = 0;
    // Defaults the legacy head form and a head object without head_dilation keep.
    int head_dilation = 1;
    int head_kernel_size = 1;
    bool head_bias = false;
    std::vector<GatingMode> gating_modes;
    // The array form of gating_mode appends to this and gating_modes, which start empty.
    std::vector<ActivationConfig> secondary_activations;
};

// in_channels is optional and, when given, must equal the last array's head_size (8 against 16
// throws); the result always takes last_head_size. channels, out_channels, kernel_sizes and
// activation are required, and at() throws when one is missing.
HeadParams read_post_stack_head(const json& head, int last_head_size)
{
    HeadParams params;
    if(head.contains("in_channels") && !head.at("in_channels").is_null())
    {
        const int in_channels =
            json_to_int(head.at("in_channels"), kHeadPrefix + quoted_member("head", "in_channels"));
        if(in_channels != last_head_size)
        {
            std::stringstream message;
            message << "WaveNet config: head.in_channels (" << in_channels
                    << ") must equal last layer's head_size (" << last_head_size << ")";
            throw std::runtime_error(message.str());
        }
    }
    params.in_channels = last_head_size;
    params.channels = json_to_int(head.at("channels"), kHeadPrefix + quoted_member("head", "channels"));
    params.out_channels =
        json_to_int(head.at("out_channels"), kHeadPrefix + quoted_member("head", "out_channels"));
    params.kernel_sizes =
        json_to_int_list(head.at("kernel_sizes"), kHeadPrefix + quoted("head") + ".", "kernel_sizes");
    params.activation = ActivationConfig::from_json(head.at("activation"));
    if(params.kernel_sizes.empty())
        throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
    return params;
}

} // namespace

// The condition DSP is built and its rate checked first, then the layer arrays, head scale and
// in_channels; the post-stack head is read last because it needs the last array's head_size.
WaveNetConfig parse_config_json(const json& config, double sample_rate)
{
    WaveNetConfig result;

    const auto condition = config.find("condition_dsp");
    if(condition != config.end() && !condition->is_null())
    {
        result.condition_dsp = get_nested_dsp(*condition, "condition_dsp");
        const double condition_rate = result.condition_dsp->GetExpectedSampleRate();
        // Written as a negated equality so that a NaN rate, which compares unequal, is refused
        // too.
        if(!(condition_rate == sample_rate))
        {
            std::stringstream message;
            message << "Condition DSP expected sample rate (" << condition_rate
                    << ") doesn't match WaveNet expected sample rate (" << sample_rate << "!\n";
            throw std::runtime_error(message.str());
        }
    }

    // A missing "layers" counts as null: no arrays, refused below.
    static const json no_layers;
    const auto layers_entry = config.find("layers");
    const json& layers = layers_entry != config.end() ? *layers_entry : no_layers;
    // Arrays are read in order, so an error names the first failing array's index.
    for(std::size_t i = 0; i < layers.size(); ++i)
        result.layer_array_params.push_back(LayerArrayReader(layers[i], i).read());

    const auto head = config.find("head");
    result.with_head = head != config.end() && !head->is_null();
    // head_scale has no default and must be present.
    if(!config.contains("head_scale"))
        throw std::runtime_error("WaveNet config requires 'head_scale'");
    result.head_scale = config.at("head_scale").get<float>();
    // in_channels defaults to 1.
    result.in_channels = json_to_int_or(config, "in_channels", 1, "WaveNet: ");

    // Checked after reading, so errors inside an array are reported before this one.
    if(result.layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");
    if(result.with_head)
        result.head_params = read_post_stack_head(*head, result.layer_array_params.back().head_size);
    return result;
}

} // namespace wavenet
} // namespace neural
