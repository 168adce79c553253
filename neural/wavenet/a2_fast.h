#pragma once

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "neural/model_config.h"

namespace neural::wavenet::a2_fast
{

inline constexpr int kNumLayers = 23;
inline constexpr int kHeadTaps = 16;

/// Kernel size and dilation of each of the 23 layers of the A2 shape, input side first.
inline constexpr std::array<int, kNumLayers> kKernelSizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                                             6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int, kNumLayers> kDilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                                           101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

/// True when `config` (a "WaveNet" document's "config" object) has exactly the A2 shape: one layer array of
/// 23 layers with 3 or 8 channels, LeakyReLU 0.01, no gating, no FiLM, active 1x1, a 16-tap head with bias
/// and one output, and nothing else that changes the network. On true, stores the channel count in
/// `*channels` when it is not null; on false writes nothing.
/// Trap: it reads keys with the JSON library's defaulted lookups and does not catch their type errors, so a
/// mistyped key (e.g. "input_size": "1") throws instead of answering false.
bool is_a2_shape(const nlohmann::json& config, int* channels);

/// An array whose elements are all the string "none" (an empty array counts).
bool all_none_strings(const nlohmann::json& value);
/// An array whose elements are all null (an empty array counts).
bool all_null(const nlohmann::json& value);
/// True when the FiLM placement `key` of a layer array is switched off: absent, null, false, or an object
/// whose "active" is false or missing.
bool film_inactive(const nlohmann::json& layer, const char* key);

/// The fast-path configuration for an A2-shape `config`; its `create` reads the weight stream into an
/// A2FastModel. Throws std::runtime_error when the configuration does not have the shape.
std::unique_ptr<neural::ModelConfig> create_a2_fast_config(const nlohmann::json& config, double sample_rate);

} // namespace neural::wavenet::a2_fast
