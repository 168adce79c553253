#pragma once

// The "standard" WaveNet document: two layer arrays of 16 then 8 channels, kernel 3, dilations 1, 2, 4 ...
// 512 (ten layers each), tanh, heads of 8 and 1 outputs. Its weights come from a small portable generator, so
// the recorded-output tests and the engine benchmark run the same network on every platform and library.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support
{

/// A 64-bit linear congruential generator: the same numbers on every compiler and standard library.
class PortableRandom
{
public:
    explicit PortableRandom(std::uint64_t seed) : _state(seed * 2862933555777941757ull + 3037000493ull) {}

    /// Uniform in [-1, 1), from the top 24 bits.
    double next()
    {
        _state = _state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(_state >> 40) / 8388608.0 - 1.0;
    }

private:
    std::uint64_t _state;
};

inline std::vector<float> portable_weights(std::size_t count, std::uint64_t seed, double scale)
{
    PortableRandom rng(seed);
    std::vector<float> weights(count);
    for(float& w : weights)
        w = static_cast<float>(scale * rng.next());
    return weights;
}

inline std::vector<double> portable_signal(std::size_t frames, std::uint64_t seed, double amplitude)
{
    PortableRandom rng(seed);
    std::vector<double> signal(frames);
    for(double& x : signal)
        x = amplitude * rng.next();
    return signal;
}

inline nlohmann::json standard_wavenet_config()
{
    std::vector<int> dilations;
    for(int d = 1; d <= 512; d *= 2)
        dilations.push_back(d);
    const auto layer_array = [&](int input_size, int channels, int head_size, bool head_bias)
    {
        return nlohmann::json{{"input_size", input_size}, {"condition_size", 1},    {"channels", channels},
                              {"bottleneck", channels},   {"head_size", head_size}, {"kernel_size", 3},
                              {"dilations", dilations},   {"activation", "Tanh"},   {"gated", false},
                              {"head_bias", head_bias}};
    };
    return {{"layers", nlohmann::json::array({layer_array(1, 16, 8, false), layer_array(16, 8, 1, true)})},
            {"head", nullptr},
            {"head_scale", 0.02}};
}

/// Per layer: dilated convolution with bias, input mixin, 1x1 with bias; per array: rechannel and head; the
/// head scale last.
inline std::size_t standard_wavenet_weight_count()
{
    const auto array_count = [](int input_size, int channels, int head_size, bool head_bias)
    {
        const int layer = 3 * channels * channels + channels + channels + channels * channels + channels;
        return input_size * channels + 10 * layer + channels * head_size + (head_bias ? head_size : 0);
    };
    return static_cast<std::size_t>(array_count(1, 16, 8, false) + array_count(16, 8, 1, true) + 1);
}

inline nlohmann::json standard_wavenet_document()
{
    std::vector<float> weights = portable_weights(standard_wavenet_weight_count(), 20, 0.1);
    weights.back() = 0.5f; // head scale
    return {{"version", "0.7.0"},
            {"architecture", "WaveNet"},
            {"config", standard_wavenet_config()},
            {"weights", weights},
            {"sample_rate", 48000.0}};
}

/// Multiply-accumulates per sample of the standard WaveNet (convolutions, mixins, 1x1s, rechannels, heads).
inline constexpr long kStandardWavenetMacs = 13320;

} // namespace test_support
