#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "neural/model_config.h"

namespace neural::wavenet
{

/// The parser registered under "WaveNet": sends a configuration with a slimmable layer array to the
/// slimmable WaveNet, an A2-shape configuration to the fast path, and every other one to the general reader.
/// Trap: the A2 shape test lets JSON type errors through, so a mistyped key the test reads fails here
/// without the general reader being tried.
std::unique_ptr<neural::ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace neural::wavenet
