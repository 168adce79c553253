#pragma once

// Signals, weights and documents for the architecture tests, and a runner that feeds a model its input in
// blocks of varying length, as a host does.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"

namespace test_support
{

/// channels x frames.
using Signal = std::vector<std::vector<double>>;

inline Signal random_signal(int channels, int frames, unsigned seed, double amplitude = 1.0)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    Signal signal(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    for(auto& channel : signal)
        for(auto& sample : channel)
            sample = dist(rng);
    return signal;
}

inline std::vector<float> random_weights(std::size_t count, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> weights(count);
    for(auto& w : weights)
        w = dist(rng);
    return weights;
}

/// Runs the whole input through `model` in consecutive blocks whose lengths cycle through `block_lengths`
/// (the last block is cut to what remains). Returns out_channels x frames.
inline Signal run_in_blocks(neural::DSP& model, const Signal& input, int out_channels,
                            const std::vector<int>& block_lengths)
{
    const int frames = input.empty() ? 0 : static_cast<int>(input[0].size());
    Signal output(static_cast<std::size_t>(out_channels),
                  std::vector<double>(static_cast<std::size_t>(frames)));
    std::vector<double*> in_ptrs(input.size());
    std::vector<double*> out_ptrs(output.size());
    std::size_t which = 0;
    for(int start = 0; start < frames;)
    {
        const int n = std::min(block_lengths[which++ % block_lengths.size()], frames - start);
        for(std::size_t c = 0; c < input.size(); ++c)
            in_ptrs[c] = const_cast<double*>(input[c].data()) + start;
        for(std::size_t c = 0; c < output.size(); ++c)
            out_ptrs[c] = output[c].data() + start;
        model.process(in_ptrs.data(), out_ptrs.data(), n);
        start += n;
    }
    return output;
}

/// The largest block length in `block_lengths`, for SetMaxBufferSize / Reset.
inline int largest(const std::vector<int>& block_lengths)
{
    return *std::max_element(block_lengths.begin(), block_lengths.end());
}

inline nlohmann::json model_document(const std::string& architecture, const nlohmann::json& config,
                                     const std::vector<float>& weights,
                                     std::optional<double> sample_rate = 48000.0)
{
    nlohmann::json document{
        {"version", "0.7.0"}, {"architecture", architecture}, {"config", config}, {"weights", weights}};
    if(sample_rate)
        document["sample_rate"] = *sample_rate;
    return document;
}

} // namespace test_support
