#pragma once

// A plain WaveNet written from its equations, for checking the engine's network: whole signals at once,
// double precision, direct loops, zero input before the first frame. It also writes the model document
// of the network it describes, so the engine is driven through its real loader.

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wavenet_reference
{

using Signal = std::vector<std::vector<double>>; // [channel][frame]

struct Film
{
    bool active = false;
    bool shift = true;
};

// FiLM positions, in their weight order.
enum FilmPosition
{
    kConvPre,
    kConvPost,
    kInputMixinPre,
    kInputMixinPost,
    kActivationPre,
    kActivationPost,
    kLayer1x1Post,
    kHead1x1Post,
    kFilmCount
};

struct Array
{
    int input_size = 1;
    int condition_size = 1;
    int channels = 2;
    int bottleneck = 2;
    int head_size = 1;
    int head_kernel_size = 1;
    int head_dilation = 1;
    bool head_bias = true;
    bool legacy_head = false; // "head_size"/"head_bias" keys instead of a "head" object
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<nlohmann::json> activations; // one per layer
    std::vector<std::string> gating;         // one per layer: "none", "gated" or "blended"
    std::vector<nlohmann::json> secondary;   // one per layer (ignored for "none")
    int groups_input = 1;
    int groups_input_mixin = 1;
    bool layer1x1 = true;
    int layer1x1_groups = 1;
    bool head1x1 = false;
    int head1x1_out_channels = 0;
    Film films[kFilmCount];
};

struct PostHead
{
    int channels = 0;
    int out_channels = 1;
    std::vector<int> kernel_sizes;
    nlohmann::json activation;
};

struct Network
{
    int in_channels = 1;
    std::vector<Array> arrays;
    std::optional<PostHead> head;
    // A nested WaveNet run as the condition model, with its own weights.
    std::shared_ptr<Network> condition;
    std::vector<float> condition_weights;
};

/// An array of plain layers on one condition channel: the bottleneck as wide as the channels, every layer's
/// kernel `kernel`, tanh, ungated.
Array plain_array(int input_size, int channels, int head_size, std::vector<int> dilations, int kernel);

nlohmann::json config_json(const Network& network);
nlohmann::json document(const Network& network, const std::vector<float>& weights,
                        double sample_rate = 48000.0);
long weight_count(const Network& network);
int output_channels(const Network& network);
std::vector<float> random_weights(const Network& network, std::mt19937& rng, float range = 0.5f);
Signal random_signal(int channels, int frames, std::mt19937& rng);

/// The network's output for `input` (in_channels rows) from silence.
Signal run(const Network& network, const std::vector<float>& weights, const Signal& input);

} // namespace wavenet_reference
