#pragma once

#include <random>

#include <nlohmann/json.hpp>

namespace fuzz
{

/// Applies one structural mutation to a model document, keeping it a JSON value: a number, boolean or string
/// replaced by a value that probes a limit or a type (0, -1, 2^31 - 1, 1e39, 0.5, false, a known name), an
/// object given a key the engine reads or losing one, an array grown, shrunk or reordered, a part replaced by
/// a copy of another part, or a model document (the whole document included) put into a container. Weight
/// lists are left to fit_weights.
void mutate_document(nlohmann::json& document, std::minstd_rand& rng);

/// Replaces a random part of `document` by a copy of a random part of `donor`.
void cross_over(nlohmann::json& document, const nlohmann::json& donor, std::minstd_rand& rng);

} // namespace fuzz
