/*
 * Edits JSON model documents in place, driven by a seeded minstd_rand. collect flattens a document
 * into parts, each a pointer to a value with the key that names it, weight lists left out.
 * mutate_document makes one edit through one chosen part: it wraps a model in a container,
 * replaces a value with one of its key's kind or any kind, or edits the value by its kind.
 * cross_over grafts a donor part over a part of the document. Each public function collects its
 * parts afresh before its single edit.
 */
#include "mutations.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz
{

namespace
{

using nlohmann::json;

// Integers at and around the engine's limits and the int range, and the sizes real models use; 128 groups,
// 8128 and 699050 (the longest dilations of a 256-channel and a one-channel ConvNet within the history limit)
// and 31000 bring models to the memory and work limits.
const long long kIntegers[] = {
    0,         1,          2,       3,      4,       7,       8,       16,         23,
    128,       255,        256,     257,    1023,    1024,    1025,    4096,       8128,
    31000,     48000,      65536,   699050, 1048575, 1048576, 1048577, 2097152,    67108863,
    100000000, 2000000000, INT_MAX, -1,     -2,      -3,      INT_MIN, 4294967296, -4294967296};
// 1e39 and -1e39 lie beyond the range of float, and 1e-300 and 1e300 sit near the ends of double's
// range.
const double kReals[] = {0.5, -0.5, 1.5, 0.01, 1e10, 1e39, -1e39, 1e-300, 1e300};
// Besides common rates: negative, zero, tiny and huge rates, and 384001, one above 384000.
const double kSampleRates[] = {48000.0, 44100.0, -1.0, 0.0, 1.0, 8000.0, 384000.0, 384001.0, 1e12, 1e-300};
// Some entries, such as "wavenet", "tanh", "GATED" and "partitioned fft" below, differ only in
// case or spelling from a neighbouring entry.
const char* const kArchitectures[] = {
    "WaveNet", "LSTM", "ConvNet", "Linear", "SlimmableWavenet", "SlimmableContainer", "wavenet"};
const char* const kVersions[] = {"0.7.0", "0.5.0", "0.6.3", "0.7.1",
                                 "0.4.9", "0.8.0", "0.7",   "1.2.99999999999"};
const char* const kActivations[] = {"Tanh",    "Hardtanh", "Fasttanh",  "ReLU",          "LeakyReLU", "PReLU",
                                    "Sigmoid", "SiLU",     "Hardswish", "LeakyHardtanh", "Softsign",  "tanh"};
const char* const kGatingModes[] = {"none", "gated", "blended", "GATED"};
const char* const kImplementations[] = {"auto",   "direct",          "fft",
                                        "legacy", "partitioned-fft", "partitioned fft"};
const char* const kMethods[] = {"slice_channels_uniform", "", "uniform"};
// Keys the engine reads somewhere in a model document.
const char* const kKeys[] = {"channels",
                             "bottleneck",
                             "input_size",
                             "condition_size",
                             "head_size",
                             "head_bias",
                             "head",
                             "kernel_size",
                             "kernel_sizes",
                             "dilations",
                             "activation",
                             "gating_mode",
                             "gated",
                             "secondary_activation",
                             "head1x1",
                             "layer1x1",
                             "groups_input",
                             "groups_input_mixin",
                             "conv_pre_film",
                             "conv_post_film",
                             "input_mixin_pre_film",
                             "input_mixin_post_film",
                             "activation_pre_film",
                             "activation_post_film",
                             "layer1x1_post_film",
                             "head1x1_post_film",
                             "slimmable",
                             "condition_dsp",
                             "in_channels",
                             "out_channels",
                             "head_scale",
                             "layers",
                             "num_layers",
                             "hidden_size",
                             "receptive_field",
                             "bias",
                             "implementation",
                             "batchnorm",
                             "groups",
                             "submodels",
                             "max_value",
                             "model",
                             "sample_rate",
                             "metadata",
                             "loudness",
                             "head_dilation",
                             "kwargs",
                             "allowed_channels",
                             "method",
                             "active",
                             "shift",
                             "type",
                             "negative_slope",
                             "negative_slopes",
                             "min_val",
                             "max_val",
                             "min_slope",
                             "max_slope"};
// Keys whose values size buffers, matrices and loops.
const char* const kSizeKeys[] = {"channels",           "bottleneck",       "input_size",    "condition_size",
                                 "head_size",          "out_channels",     "in_channels",   "kernel_size",
                                 "kernel_sizes",       "dilations",        "head_dilation", "groups_input",
                                 "groups_input_mixin", "groups",           "num_layers",    "hidden_size",
                                 "receptive_field",    "allowed_channels", "sample_rate",   "max_value"};
// Keys whose values are real numbers rather than sizes.
const char* const kRealKeys[] = {"head_scale", "max_value", "loudness",  "negative_slope", "negative_slopes",
                                 "min_val",    "max_val",   "min_slope", "max_slope"};

// The index is rng() modulo N, so N must be nonzero; the reference points into the static table
// and stays valid.
template <typename T, std::size_t N> const T& pick(const T (&values)[N], std::minstd_rand& rng)
{
    return values[rng() % N];
}

// True about once in one_in draws; chance(rng, 3) is true about one time in three.
bool chance(std::minstd_rand& rng, unsigned one_in)
{
    return rng() % one_in == 0;
}

bool key_in(const std::string& key, const char* const* begin, const char* const* end)
{
    return std::find_if(begin, end, [&key](const char* k) { return key == k; }) != end;
}

/// A part of the document and the key that names it: its object key, or for an array element the array's.
template <typename Json> struct Part
{
    Json* value;
    // Array elements carry their array's key, so every entry of a "dilations" list gets
    // dilation-like values; the root carries the key the caller passes.
    std::string key;
};

/// Every part of the document except the entries of weight lists, the document itself first.
template <typename Json> void collect(Json& value, const std::string& key, std::vector<Part<Json>>& parts)
{
    // Pre-order, so parts[0] is always the value passed in; some_part_below relies on this to keep
    // the root out of its picks.
    parts.push_back({&value, key});
    if(value.is_object())
    {
        // The "weights" member is skipped whole: neither the list nor its entries become parts, so
        // no edit lands in them.
        for(auto it = value.begin(); it != value.end(); ++it)
            if(it.key() != "weights")
                collect(it.value(), it.key(), parts);
    }
    else if(value.is_array())
        for(auto& child : value)
            collect(child, key, parts);
}

bool is_model_document(const json& value)
{
    return value.is_object() && value.contains("architecture") && value.contains("config");
}

/// A copy of a model document in `document` (the document itself included), to nest it somewhere.
json some_model_document(const json& document, std::minstd_rand& rng)
{
    std::vector<Part<const json>> parts;
    collect(document, "", parts);
    std::vector<const json*> models;
    for(const Part<const json>& part : parts)
        if(is_model_document(*part.value))
            models.push_back(part.value);
    // With no model document anywhere, the whole document is returned instead.
    return models.empty() ? document : *models[rng() % models.size()];
}

json some_activation(std::minstd_rand& rng)
{
    // Three in four draws give an object form with its parameters; the default gives a bare name
    // from kActivations.
    switch(rng() % 4)
    {
    case 0:
        return json{{"type", "LeakyReLU"}, {"negative_slope", pick(kReals, rng)}};
    case 1:
        return json{{"type", "PReLU"}, {"negative_slopes", chance(rng, 2) ? json::array() : json{0.1, 0.2}}};
    case 2:
        return json{{"type", "LeakyHardtanh"}, {"min_val", pick(kReals, rng)}, {"max_slope", 0.5}};
    default:
        return pick(kActivations, rng);
    }
}

json some_number(std::minstd_rand& rng)
{
    // A quarter of draws take kReals, a quarter kIntegers and half a small integer from 0 to 4.
    switch(rng() % 4)
    {
    case 0:
        return pick(kReals, rng);
    case 1:
        return pick(kIntegers, rng);
    default:
        return static_cast<int>(rng() % 5); // the small sizes and counts of real models, 0 included
    }
}

/// A value of the kind the engine reads under `key`.
json value_for(const std::string& key, const json& document, std::minstd_rand& rng)
{
    // Checks run in order, so a key in several tables takes the first match: max_value, in both
    // kSizeKeys and kRealKeys, always gets a real.
    if(key == "condition_dsp" || key == "model")
        return some_model_document(document, rng);
    if(key == "architecture")
        return pick(kArchitectures, rng);
    if(key == "version")
        return pick(kVersions, rng);
    // Under "type" an activation is returned, which may itself be an object with its own "type".
    if(key == "activation" || key == "secondary_activation" || key == "type")
        return some_activation(rng);
    if(key == "gating_mode")
        return pick(kGatingModes, rng);
    if(key == "implementation")
        return pick(kImplementations, rng);
    if(key == "method")
        return pick(kMethods, rng);
    if(key == "sample_rate")
        return pick(kSampleRates, rng);
    if(key_in(key, std::begin(kRealKeys), std::end(kRealKeys)))
        return pick(kReals, rng);
    if(key == "head_bias" || key == "bias" || key == "batchnorm" || key == "gated" || key == "active" ||
       key == "shift")
        return chance(rng, 2);
    if(key == "dilations" || key == "kernel_sizes" || key == "allowed_channels")
    {
        json list = json::array();
        for(unsigned n = 1 + rng() % 3; n > 0; --n)
            list.push_back(some_number(rng));
        return list;
    }
    // The length test keeps a key of exactly five characters from matching; e.g. "conv_pre_film"
    // ends in "_film" and gets the switch object below.
    const bool film = key.size() > 5 && key.compare(key.size() - 5, 5, "_film") == 0;
    if(key == "head1x1" || key == "layer1x1" || film)
        return json{
            {"active", chance(rng, 2)}, {"out_channels", some_number(rng)}, {"groups", some_number(rng)}};
    // Any other key, unknown ones and the root's included, gets a number.
    return some_number(rng);
}

/// A value of any kind: what a document written by mistake holds.
json any_value(const json& document, std::minstd_rand& rng)
{
    // Six cases, one each: null, an empty object, an activation name, a boolean, a copy of a part,
    // a number.
    switch(rng() % 6)
    {
    case 0:
        return nullptr;
    case 1:
        return json::object();
    case 2:
        return pick(kActivations, rng);
    case 3:
        return chance(rng, 2);
    case 4:
    {
        // A copy of another part of the same document.
        std::vector<Part<const json>> parts;
        // parts is never empty since collect pushes the root first; picking the root copies the
        // whole document, which then nests inside itself.
        collect(document, "", parts);
        return *parts[rng() % parts.size()].value;
    }
    default:
        return some_number(rng);
    }
}

json nearby_number(const json& value, std::minstd_rand& rng)
{
    // Signed integers move by a step from -2 to 2, a zero step turned into +1, so the value always
    // changes: -3 becomes one of -5, -4, -2 or -1. The bound check keeps the sum inside long long.
    if(value.is_number_integer() && !value.is_number_unsigned())
    {
        const long long number = value.get<long long>();
        const long long step = static_cast<long long>(rng() % 5) - 2;
        if(number > LLONG_MIN + 2 && number < LLONG_MAX - 2)
            return number + (step == 0 ? 1 : step);
    }
    // Floats are doubled or halved, e.g. 0.01 to 0.02 or 0.005; a float zero stays zero.
    if(value.is_number_float())
        return value.get<double>() * (chance(rng, 2) ? 2.0 : 0.5);
    // Unsigned values and integers within two of the long long limits get a fresh number.
    return some_number(rng);
}

void mutate_object(json& object, const json& document, std::minstd_rand& rng)
{
    // One time in three a non-empty object loses a random member; otherwise a key from kKeys is
    // added or overwritten.
    if(!object.empty() && chance(rng, 3))
    {
        auto it = object.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng() % object.size()));
        object.erase(it);
        return;
    }
    const std::string key = pick(kKeys, rng);
    object[key] = value_for(key, document, rng);
}

void mutate_array(json& array, const std::string& key, const json& document, std::minstd_rand& rng)
{
    const std::size_t size = array.size();
    // Five cases: duplicate an element, erase one, swap two, clear, or append; on an array too
    // small for its case control falls through to appending.
    switch(rng() % 5)
    {
    case 0:
        if(size > 0)
        {
            array.push_back(array[rng() % size]);
            return;
        }
        break;
    case 1:
        if(size > 0)
        {
            array.erase(array.begin() + static_cast<std::ptrdiff_t>(rng() % size));
            return;
        }
        break;
    case 2:
        if(size > 1)
        {
            std::swap(array[rng() % size], array[rng() % size]);
            return;
        }
        break;
    case 3:
        array.clear();
        return;
    default:
        break;
    }
    const json value = value_for(key, document, rng);
    // List values are unwrapped to their first element, so a "dilations" list gains a number
    // rather than a nested list.
    if(value.is_array() && !value.empty())
        array.push_back(value[0]);
    else
        array.push_back(value);
}

// A part below the document itself, which stays an object.
template <typename Json> Part<Json>& some_part_below(std::vector<Part<Json>>& parts, std::minstd_rand& rng)
{
    // For 4 parts the index spans 1 to 3; with the root alone the root itself is returned.
    return parts.size() > 1 ? parts[1 + rng() % (parts.size() - 1)] : parts[0];
}

} // namespace

/// Puts the model document `model` into a container as its only submodel, so that any architecture is tried
/// as a submodel.
void wrap_in_container(json& model)
{
    // The copy of model is taken here, before model is overwritten by the container; the one
    // submodel is given max_value 1.0 and the container an empty weight list.
    json container = {{"version", "0.7.0"},
                      {"architecture", "SlimmableContainer"},
                      {"config", {{"submodels", {{{"max_value", 1.0}, {"model", model}}}}}},
                      {"weights", json::array()}};
    if(model.contains("sample_rate"))
        container["sample_rate"] = model["sample_rate"];
    model = std::move(container);
}

void mutate_document(json& document, std::minstd_rand& rng)
{
    std::vector<Part<json>> parts;
    collect(document, "", parts);
    // One time in twenty a model document is wrapped; with none found, control goes on to the
    // other edits.
    if(chance(rng, 20))
    {
        std::vector<json*> models;
        for(Part<json>& part : parts)
            if(is_model_document(*part.value))
                models.push_back(part.value);
        if(!models.empty())
        {
            wrap_in_container(*models[rng() % models.size()]);
            return;
        }
    }
    // One time in ten a part below the root is replaced outright, and of those one in three by a
    // value of any kind.
    if(chance(rng, 10) && parts.size() > 1)
    {
        // Mostly the kind of value the key holds, now and then any kind.
        Part<json>& part = some_part_below(parts, rng);
        *part.value = chance(rng, 3) ? any_value(document, rng) : value_for(part.key, document, rng);
        return;
    }
    // Half the time one of the values everything is sized from: most parts of a document (activations, gating
    // modes, FiLM switches) size nothing.
    std::vector<Part<json>*> sizes;
    // Only numeric values under size keys qualify; with none, any part, the root included, is
    // picked.
    if(chance(rng, 2))
        for(Part<json>& candidate : parts)
            if(candidate.value->is_number() &&
               key_in(candidate.key, std::begin(kSizeKeys), std::end(kSizeKeys)))
                sizes.push_back(&candidate);
    Part<json>& part = sizes.empty() ? parts[rng() % parts.size()] : *sizes[rng() % sizes.size()];
    json& value = *part.value;
    // Numbers are nudged one time in three and otherwise replaced by value_for; strings and null
    // are always replaced.
    if(value.is_object())
        mutate_object(value, document, rng);
    else if(value.is_array())
        mutate_array(value, part.key, document, rng);
    else if(value.is_number() && chance(rng, 3))
        value = nearby_number(value, rng);
    else if(value.is_boolean())
        value = !value.get<bool>();
    else
        value = value_for(part.key, document, rng);
}

void cross_over(json& document, const json& donor, std::minstd_rand& rng)
{
    std::vector<Part<json>> parts;
    collect(document, "", parts);
    if(parts.size() < 2)
        return;
    std::vector<Part<const json>> donor_parts;
    collect(donor, "", donor_parts);
    // Preferably a part of the same kind: one the donor holds under the same key (a layer array for a layer
    // array), or any of its model documents for a model document.
    Part<json>& part = some_part_below(parts, rng);
    const bool model = is_model_document(*part.value);
    std::vector<const json*> alike;
    for(const Part<const json>& candidate : donor_parts)
        if(candidate.key == part.key || (model && is_model_document(*candidate.value)))
            alike.push_back(candidate.value);
    *part.value = !alike.empty() && !chance(rng, 4) ? *alike[rng() % alike.size()]
                                                    : *donor_parts[rng() % donor_parts.size()].value;
}

} // namespace fuzz
