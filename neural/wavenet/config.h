#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/activations.h"
#include "neural/dsp.h"
#include "neural/model_config.h"

namespace neural
{
namespace wavenet
{

enum class GatingMode : std::int32_t
{
    NONE = 0,
    GATED = 1,
    BLENDED = 2,
};

/// One FiLM placement of a layer: whether it exists, whether it adds a shift, its conditioning groups.
struct _FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

/// The per-layer 1x1 convolution from the activated signal back to the residual channels.
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

/// The per-layer 1x1 convolution from the activated signal to the array's head sum.
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/// The post-stack head: activation-then-convolution steps after the last layer array.
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

/// Parameters of one layer array. The per-layer lists all have one entry per dilation.
/// Trap: the constructor checks only the list sizes and the head kernel; the channel relations between
/// arrays are checked when the network is built.
struct LayerArrayParams
{
    LayerArrayParams(
        int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
        int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
        std::vector<activations::ActivationConfig> activation_configs, std::vector<GatingMode> gating_modes,
        bool head_bias, int groups_input, int groups_input_mixin, const Layer1x1Params& layer1x1_params,
        const Head1x1Params& head1x1_params,
        std::vector<activations::ActivationConfig> secondary_activation_configs,
        const _FiLMParams& conv_pre_film_params, const _FiLMParams& conv_post_film_params,
        const _FiLMParams& input_mixin_pre_film_params, const _FiLMParams& input_mixin_post_film_params,
        const _FiLMParams& activation_pre_film_params, const _FiLMParams& activation_post_film_params,
        const _FiLMParams& layer1x1_post_film_params, const _FiLMParams& head1x1_post_film_params);

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film_params;
    _FiLMParams conv_post_film_params;
    _FiLMParams input_mixin_pre_film_params;
    _FiLMParams input_mixin_post_film_params;
    _FiLMParams activation_pre_film_params;
    _FiLMParams activation_post_film_params;
    _FiLMParams layer1x1_post_film_params;
    _FiLMParams head1x1_post_film_params;
};

/// The JSON keys of a layer array's eight FiLM placements, in their fixed order (also their weight order).
inline constexpr std::array<const char*, 8> kFiLMKeys = {
    "conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
    "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};

/// An array's eight FiLM placements, in the order of kFiLMKeys.
std::array<const _FiLMParams*, 8> film_params(const LayerArrayParams& params);

/// Width of the signal a layer array's head rechannel convolution reads: the head 1x1 output when there
/// is one, the bottleneck otherwise.
inline int head_input_channels(const LayerArrayParams& p)
{
    return p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
}

/// Input and output width of the post-stack head's convolution i.
inline std::pair<int, int> head_conv_widths(const HeadParams& p, std::size_t i)
{
    return {i == 0 ? p.in_channels : p.channels,
            i + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels};
}

/// Parameters of one layer, taken from its array's parameters and the array's entry for the layer.
struct LayerParams
{
    LayerParams(int condition_size, int channels, int bottleneck, int kernel_size, int dilation,
                const activations::ActivationConfig& activation_config, GatingMode gating_mode,
                int groups_input, int groups_input_mixin, const Layer1x1Params& layer1x1_params,
                const Head1x1Params& head1x1_params,
                const activations::ActivationConfig& secondary_activation_config,
                const _FiLMParams& conv_pre_film_params, const _FiLMParams& conv_post_film_params,
                const _FiLMParams& input_mixin_pre_film_params,
                const _FiLMParams& input_mixin_post_film_params,
                const _FiLMParams& activation_pre_film_params, const _FiLMParams& activation_post_film_params,
                const _FiLMParams& layer1x1_post_film_params, const _FiLMParams& head1x1_post_film_params);

    /// Layer `index` of an array.
    static LayerParams of_array(const LayerArrayParams& array, std::size_t index);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation_config;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    activations::ActivationConfig secondary_activation_config;
    _FiLMParams conv_pre_film_params;
    _FiLMParams conv_post_film_params;
    _FiLMParams input_mixin_pre_film_params;
    _FiLMParams input_mixin_post_film_params;
    _FiLMParams activation_pre_film_params;
    _FiLMParams activation_post_film_params;
    _FiLMParams layer1x1_post_film_params;
    _FiLMParams head1x1_post_film_params;
};

/// A parsed general WaveNet configuration; `create` builds the network from the weight list.
/// Trap: it owns the condition model until `create` moves it into the network, so `create` builds once.
class WaveNetConfig : public ModelConfig
{
public:
    WaveNetConfig() = default;
    WaveNetConfig(WaveNetConfig&&) = default;
    WaveNetConfig& operator=(WaveNetConfig&&) = default;
    ~WaveNetConfig() override = default;

    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 0.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;
};

/// Reads a WaveNet "config" object: every key, its defaults and legacy forms, and the nested
/// "condition_dsp" document, which is built here and must share `sample_rate`.
WaveNetConfig parse_config_json(const nlohmann::json& config, double sample_rate);

} // namespace wavenet
} // namespace neural
