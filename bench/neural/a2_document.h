#pragma once

// The A2-shape document every WaveNet benchmark runs: the fast path and the general network read the same
// configuration and the same weights, so their figures stand side by side.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <random>
#include <vector>

#include "neural/wavenet/a2_fast.h"
#include "support/a2_config.h"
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
