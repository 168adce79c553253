#pragma once

#include <nlohmann/json.hpp>

namespace drovenmark
{
/**
 * Reduces a "SlimmableContainer" model document to its submodel with the smallest "max_value" (the first of
 * equal values), copying the container's "sample_rate" and "metadata" into it where it lacks them.
 * Trap: a container without usable submodels is returned unchanged and goes to the engine whole; a
 * non-string "architecture" throws the JSON library's type error.
 */
nlohmann::json unwrapSlimmableContainer(nlohmann::json doc);
} // namespace drovenmark
