#pragma once

#include <cstddef>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace fuzz
{

/// Resizes the "weights" of `document`, and of every model document nested in its configuration (innermost
/// first), to the count its configuration needs, so that a structural mutation reaches model building instead
/// of stopping at the weight count. The count comes from the engine itself: the architecture is built with
/// trial weight lists and the count read from its weight-count message (an LSTM's "needs N", a WaveNet's
/// "assigned K weights", the fast path's "N trailing"); Linear and ConvNet messages carry no count, so theirs
/// is worked out from their configuration. Kept values stay, new ones are small random numbers from `rng`.
/// Trap: a list is left alone when the configuration is refused for another reason, or needs more than
/// `max_weights`.
void fit_weights(nlohmann::json& document, std::minstd_rand& rng, std::size_t max_weights);

/// Makes every trial build first write the document it builds, trial weights included, to `path`: a crash
/// inside the mutator is reported by libFuzzer with an empty input, and the file then holds the document.
void record_trials_in(const std::string& path);

} // namespace fuzz
