#pragma once

#include <nlohmann/json.hpp>

namespace fuzz
{

/// Registers what the plug-in registers besides the engine's own parsers and switches the engine's tanh to
/// the fast approximation, as the plug-in's processor does before its first load. Call once.
void prepare_engine();

/// Loads `document` the way the plug-in loads a profile (no prewarm on reset, a slimmable model set to its
/// smallest size, reset for 48 kHz, prewarmed) and runs its first blocks, then runs again at full size.
/// A refused document is the expected outcome of most inputs; anything that escapes after a successful load
/// (an exception from processing, an allocation failure) is a finding and propagates.
void exercise(const nlohmann::json& document);

} // namespace fuzz
