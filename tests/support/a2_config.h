#pragma once

// The short configuration object of an A2-shape WaveNet with `ch` channels: the keys the reader needs, no
// optional ones. Shared by the recorded-output test and the WaveNet benchmarks, so both run the same network.

#include <nlohmann/json.hpp>

#include "neural/wavenet/a2_fast.h"

namespace test_support
{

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

} // namespace test_support
