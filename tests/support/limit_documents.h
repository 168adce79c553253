#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/wavenet/config.h"
#include "neural/wavenet/network.h"
#include "support/model_signals.h"

/// Model documents that test the engine's memory and work limits: wide and deep models a user could write,
/// generated here rather than stored (some are megabytes of weights).
namespace test_support::limit_documents
{

using nlohmann::json;

/// A WaveNet of one array of `layers` layers of `channels` channels, kernel `kernel_size`, dilation 1 but
/// for the first layer's `first_dilation`, the input convolution and the layer 1x1 in `groups` groups, gated
/// or not; one input, one output.
inline json grouped_wavenet(int channels, int groups, int layers, int kernel_size, bool gated,
                            int first_dilation = 1)
{
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t rows = gated ? 2 * c : c;
    const std::size_t per_group = c / static_cast<std::size_t>(groups);
    // Rechannel; per layer the convolution and its bias, the condition mix, the layer 1x1 and its bias; the
    // head rechannel; the head scale.
    const std::size_t weights =
        c +
        static_cast<std::size_t>(layers) *
            (static_cast<std::size_t>(kernel_size) * rows * per_group + rows + rows + c * per_group + c) +
        c + 1;
    json array = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", channels},
                  {"head_size", 1},
                  {"head_bias", false},
                  {"kernel_size", kernel_size},
                  {"dilations", std::vector<int>(static_cast<std::size_t>(layers), 1)},
                  {"activation", "Tanh"},
                  {"groups_input", groups},
                  {"layer1x1", {{"active", true}, {"groups", groups}}}};
    array["dilations"][0] = first_dilation;
    if(gated)
        array["gating_mode"] = "gated";
    return model_document("WaveNet", {{"layers", {array}}, {"head_scale", 1.0}},
                          std::vector<float>(weights, 0.01f));
}

/// The shape of a one-array WaveNet of one input and one output, for documents at the limits of each of the
/// layer's routes: convolutions of one channel or depthwise, gated or blended layers, FiLMs.
struct WaveNetShape
{
    int channels = 1;
    int layers = 1;
    int kernel_size = 2;
    int dilation = 1;
    /// The input convolution's and the layer 1x1's groups; `channels` makes both depthwise.
    int groups = 1;
    /// "none", "gated" or "blended".
    const char* gating = "none";
    /// All eight FiLMs, each with a shift.
    bool films = false;
    const char* activation = "Tanh";
};

/// A WaveNet of `shape`, tanh layers, a layer 1x1 and no head 1x1, every weight 0.01.
inline json wavenet(const WaveNetShape& shape)
{
    const std::size_t c = static_cast<std::size_t>(shape.channels);
    const std::size_t per_group = c / static_cast<std::size_t>(shape.groups);
    const std::size_t rows = std::string(shape.gating) == "none" ? c : 2 * c;
    // Per layer: the convolution and its bias, the condition mix, the layer 1x1 and its bias, and each FiLM's
    // one-channel conditioning mix with its bias, scale and shift rows: of the layer input, the convolution's
    // output, the condition, the mix's output, the sum before and the signal after the activation, the layer
    // 1x1's output.
    std::size_t layer =
        static_cast<std::size_t>(shape.kernel_size) * rows * per_group + rows + rows + c * per_group + c;
    if(shape.films)
        for(const std::size_t dim : {c, rows, std::size_t{1}, rows, rows, c, c})
            layer += 2 * (2 * dim);
    // The rechannel, the layers, the head rechannel, the head scale.
    const std::size_t weights = c + static_cast<std::size_t>(shape.layers) * layer + c + 1;
    json array = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", shape.channels},
                  {"head_size", 1},
                  {"head_bias", false},
                  {"kernel_size", shape.kernel_size},
                  {"dilations", std::vector<int>(static_cast<std::size_t>(shape.layers), shape.dilation)},
                  {"activation", shape.activation},
                  {"gating_mode", shape.gating},
                  {"groups_input", shape.groups},
                  {"layer1x1", {{"active", true}, {"groups", shape.groups}}}};
    if(shape.films)
        for(const char* key :
            {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
             "activation_pre_film", "activation_post_film", "layer1x1_post_film"})
            array[key] = {{"active", true}, {"shift", true}};
    return model_document("WaveNet", {{"layers", {array}}, {"head_scale", 1.0}},
                          std::vector<float>(weights, 0.01f));
}

/// The weights a WaveNet "config" object reads, the head scale included, as the engine's reader counts them.
inline std::size_t wavenet_weight_count(const json& config)
{
    const neural::wavenet::WaveNetConfig parsed = neural::wavenet::parse_config_json(config, 48000.0);
    std::int64_t count = 1;
    for(const auto& array : parsed.layer_array_params)
        count += neural::wavenet::detail::LayerArray::num_weights(array);
    return static_cast<std::size_t>(count);
}

/// A WaveNet of one array of `layers` gated layers of `channels` channels, kernel 3, dilations 1, 2, 4 ...
/// 256 over and over, with a layer 1x1, a head 1x1 and all eight FiLMs (with shift); one input, one output.
inline json gated_film_wavenet(int channels, int layers)
{
    std::vector<int> dilations;
    for(int i = 0; i < layers; ++i)
        dilations.push_back(1 << (i % 9));
    json array = {{"input_size", 1},
                  {"condition_size", 1},
                  {"channels", channels},
                  {"head_size", 1},
                  {"head_bias", false},
                  {"kernel_size", 3},
                  {"dilations", dilations},
                  {"activation", "Tanh"},
                  {"gating_mode", "gated"},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head1x1", {{"active", true}, {"out_channels", channels}, {"groups", 1}}}};
    for(const char* key : neural::wavenet::kFiLMKeys)
        array[key] = {{"active", true}, {"shift", true}};
    const json config = {{"layers", {array}}, {"head_scale", 1.0}};
    return model_document("WaveNet", config, std::vector<float>(wavenet_weight_count(config), 0.01f));
}

/// A ConvNet of `blocks` blocks of `channels` channels in `groups` groups, `in_channels` inputs, one output,
/// every dilation `dilation`.
inline json convnet(int channels, int groups, int blocks, int in_channels, int dilation)
{
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t g = static_cast<std::size_t>(groups);
    // Per block two taps and the bias; the head's weights and bias.
    std::size_t weights = 2 * c * (static_cast<std::size_t>(in_channels) / g) + c;
    weights += static_cast<std::size_t>(blocks - 1) * (2 * c * (c / g) + c);
    weights += c + 1;
    return model_document("ConvNet",
                          {{"channels", channels},
                           {"dilations", std::vector<int>(static_cast<std::size_t>(blocks), dilation)},
                           {"batchnorm", false},
                           {"activation", "Tanh"},
                           {"groups", groups},
                           {"in_channels", in_channels}},
                          std::vector<float>(weights, 0.01f));
}

/// A container of `count` copies of `submodel`, at the submodel's sample rate.
inline json container_of(const json& submodel, int count)
{
    json submodels = json::array();
    for(int i = 0; i < count; ++i)
        submodels.push_back({{"max_value", static_cast<double>(i + 1) / count}, {"model", submodel}});
    return model_document("SlimmableContainer", {{"submodels", submodels}}, {},
                          submodel.value("sample_rate", 48000.0));
}

/// A Linear model of `channels` inputs and outputs and `taps` taps, in the direct form.
inline json linear(int channels, int taps, const char* implementation = "direct")
{
    return model_document("Linear",
                          {{"receptive_field", taps},
                           {"bias", false},
                           {"in_channels", channels},
                           {"out_channels", channels},
                           {"implementation", implementation}},
                          std::vector<float>(static_cast<std::size_t>(taps), 0.001f));
}

/// An LSTM of `layers` layers of `hidden` units, one input, one output, at `sample_rate`.
inline json lstm(int layers, int hidden, double sample_rate)
{
    const std::size_t h = static_cast<std::size_t>(hidden);
    std::size_t weights = h + 1;
    for(int l = 0; l < layers; ++l)
        weights += 4 * h * ((l == 0 ? 1 : h) + h) + 6 * h;
    return model_document("LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}},
                          std::vector<float>(weights, 0.01f), sample_rate);
}

/// An LSTM of 1 x 1 followed by `trailing` weights of `value`, which it ignores.
inline json lstm_with_trailing_weights(std::size_t trailing, float value)
{
    json document = lstm(1, 1, 48000.0);
    std::vector<float> weights = document["weights"].get<std::vector<float>>();
    weights.resize(weights.size() + trailing, value);
    document["weights"] = weights;
    return document;
}

struct NamedDocument
{
    std::string name;
    json (*make)();
    /// The block a host prepares the model for and runs it in, in frames.
    int host_block = 4096;
};

/// Documents close below the memory limit, the work-per-sample limit, the prewarm-work limit and the limits
/// of a document's text and parsed size, of each architecture that can reach them within the other limits;
/// the name starts with the limit ("memory", "work", "prewarm work", "text", "document size").
inline const std::vector<NamedDocument>& documents_at_the_limits()
{
    static const std::vector<NamedDocument> documents = {
        {"memory: ConvNet 64 channels, dilation 31000", [] { return convnet(64, 1, 1, 1, 31000); }},
        {"memory: Linear 2 channels, 800000 taps", [] { return linear(2, 800000, "auto"); }},
        {"memory: WaveNet 10 depthwise layers of 256 channels",
         [] { return grouped_wavenet(256, 256, 10, 3, false); }},
        {"memory: container of 7 ConvNets of 32 channels",
         [] { return container_of(convnet(32, 1, 1, 1, 1), 7); }},
        {"work: LSTM 2 x 200", [] { return lstm(2, 200, 48000.0); }},
        {"work: WaveNet 24 layers of 64 channels, kernel 3",
         [] { return grouped_wavenet(64, 1, 24, 3, false); }},
        {"work: ConvNet 128 channels, 13 blocks", [] { return convnet(128, 1, 13, 1, 1); }},
        {"work: Linear 480000 direct taps", [] { return linear(1, 480000); }},
        {"prewarm work: LSTM 1 x 256 at 147 kHz", [] { return lstm(1, 256, 147000.0); }},
        {"prewarm work: WaveNet 100 layers of 16 channels, first dilation 34700",
         [] { return grouped_wavenet(16, 1, 100, 3, false, 34700); }},
        // Each of a layer's routes: per-channel convolutions of one channel and of 256, gated, blended and
        // FiLM-modulated layers of one channel, and a container's switch of submodel.
        {"prewarm work: WaveNet 20 one-channel layers of kernel 1024, dilation 15",
         [] {
             return wavenet({1, 20, 1024, 15});
         }},
        {"prewarm work: WaveNet 77 one-channel layers of kernel 1024",
         [] {
             return wavenet({1, 77, 1024, 1});
         }},
        {"work: WaveNet one depthwise layer of 256 channels, kernel 900, dilation 8",
         [] {
             return wavenet({256, 1, 900, 8, 256});
         }},
        {"prewarm work: WaveNet 256 gated one-channel layers, dilation 250",
         [] {
             return wavenet({1, 256, 2, 250, 1, "gated"});
         }},
        {"prewarm work: WaveNet 256 blended one-channel layers, dilation 250",
         [] {
             return wavenet({1, 256, 2, 250, 1, "blended"});
         }},
        {"prewarm work: WaveNet 256 one-channel layers with FiLMs, dilation 170",
         [] {
             return wavenet({1, 256, 2, 170, 1, "none", true});
         }},
        {"work: WaveNet 256 gated one-channel layers with FiLMs",
         [] {
             return wavenet({1, 256, 2, 1, 1, "gated", true});
         }},
        {"prewarm work: WaveNet 256 gated one-channel layers with FiLMs, dilation 150",
         [] {
             return wavenet({1, 256, 2, 150, 1, "gated", true});
         }},
        // Its 4096-frame block buffers were once first written by the first block after Reset (RSS 55 -> 248
        // MB in that block, 20 times a later block's time, for 36 such layers).
        {"work: WaveNet 65 gated 16-channel layers with FiLMs",
         [] {
             return wavenet({16, 65, 2, 1, 1, "gated", true});
         }},
        {"prewarm work: WaveNet 64 gated 16-channel layers with FiLMs, dilation 600",
         [] {
             return wavenet({16, 64, 2, 600, 1, "gated", true});
         }},
        {"switch: container of 3 LSTMs 2 x 128", [] { return container_of(lstm(2, 128, 48000.0), 3); }},
        // Once held 16 times its count at these blocks: 3.1 GB, and a Reset of 45 s.
        {"memory: WaveNet 10 depthwise layers of 256 channels, host blocks of 65536 frames",
         [] { return grouped_wavenet(256, 256, 10, 3, false); }, 65536},
        // Weights of 21 characters each ("0.009999999776482582,"), as a training script writes them.
        {"text: LSTM 1 x 1 with 1550000 trailing weights",
         [] { return lstm_with_trailing_weights(1550000, 0.01f); }},
        {"text: container of 7 LSTMs 2 x 128", [] { return container_of(lstm(2, 128, 48000.0), 7); }},
        // Four characters a weight ("0.0,"), 32 bytes each once parsed.
        {"document size: LSTM 1 x 1 with 2000000 trailing zero weights",
         [] { return lstm_with_trailing_weights(2000000, 0.0f); }},
    };
    return documents;
}

/// Documents the engine once accepted and then spent seconds, gigabytes or
/// many times real time on.
inline const std::vector<NamedDocument>& costly_documents()
{
    static const std::vector<NamedDocument> documents = {
        {"WaveNet 256 channels, groups 128, 64 layers of kernel 15",
         [] { return grouped_wavenet(256, 128, 64, 15, false); }},
        {"WaveNet 256 channels, groups 128, 256 gated layers of kernel 11",
         [] { return grouped_wavenet(256, 128, 256, 11, true); }},
        {"ConvNet 256 channels, groups 128, 256 blocks, 256 inputs",
         [] { return convnet(256, 128, 256, 256, 1); }},
        {"ConvNet 256 channels, one block, dilation 8128", [] { return convnet(256, 1, 1, 1, 8128); }},
        {"container of 32 one-channel ConvNets, dilation 699050",
         [] { return container_of(convnet(1, 1, 1, 1, 699050), 32); }},
        {"Linear 256 channels, 8192 direct taps", [] { return linear(256, 8192); }},
        {"LSTM 4 x 256 at 2 Hz", [] { return lstm(4, 256, 2.0); }},
        {"WaveNet 20 one-channel layers of kernel 1024, dilation 23",
         [] {
             return wavenet({1, 20, 1024, 23});
         }},
        {"WaveNet 95 one-channel layers of kernel 1024",
         [] {
             return wavenet({1, 95, 1024, 1});
         }},
        {"container of 3 LSTMs 2 x 128 at 192 kHz", [] { return container_of(lstm(2, 128, 192000.0), 3); }},
    };
    return documents;
}

} // namespace test_support::limit_documents
