#pragma once

// The A2-shape document every WaveNet benchmark runs: the fast path and the general network read the same
// configuration and the same weights, so their figures stand side by side.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <random>
#include <vector>

#include "neural/wavenet/a2_fast.h"
#include "support/a2_reference.h"

namespace bench_support
{

inline std::vector<float> a2_weights(int ch)
{
    std::mt19937 rng(1234u + static_cast<unsigned>(ch));
    std::vector<float> w(a2_reference::weight_count(ch));
    const float scale = ch == 3 ? 0.2f : 0.08f;
    std::uniform_real_distribution<float> dist(-scale, scale);
    for(float& v : w)
        v = dist(rng);
    w.back() = 0.01f;
    return w;
}

inline nlohmann::json a2_config(int ch)
{
    namespace a2 = neural::wavenet::a2_fast;
    nlohmann::json activation = nlohmann::json::array();
    for(int i = 0; i < a2::kNumLayers; ++i)
        activation.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    nlohmann::json layer = {{"input_size", 1},
                            {"condition_size", 1},
                            {"channels", ch},
                            {"bottleneck", ch},
                            {"kernel_sizes", a2::kKernelSizes},
                            {"dilations", a2::kDilations},
                            {"activation", activation},
                            {"layer1x1", {{"active", true}, {"groups", 1}}},
                            {"head", {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}}}};
    return {{"head", nullptr}, {"head_scale", 0.01}, {"layers", nlohmann::json::array({layer})}};
}

/// Multiply-accumulates per sample: 23 convolutions (156 taps in all), mixins and 1x1s, the rechannel and the
/// 16-tap head (1,731 at 3 channels, 11,776 at 8).
inline double a2_macs(int ch)
{
    return 179.0 * ch * ch + 40.0 * ch;
}

inline std::vector<double> a2_input(int frames)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> x(static_cast<std::size_t>(frames));
    for(double& v : x)
        v = dist(rng);
    return x;
}

} // namespace bench_support
