#pragma once

#include <cstdint>

#include "neural/dsp.h"

/// The limits a built model is held to as a whole (neural/engine_limits.h), whatever the architecture: each
/// model answers its own memory, work per sample and prewarm through the model interface.
namespace neural
{

/// The samples `model.prewarm()` processes, counted for the prewarm-work limit: the model's prewarm work
/// samples rounded up to whole blocks of limits::kReferenceBlock frames, as a prewarm of a model prepared for
/// such blocks runs them (0 when it runs none).
std::int64_t prewarm_samples(DSP& model);

/// Bytes the prewarm of `model` allocates for its silent blocks, counted for blocks of
/// limits::kReferenceBlock frames.
std::int64_t prewarm_scratch_bytes(const DSP& model);

/// Refuses `model`, built from a document of `sample_rate`, when it and its prewarm's blocks hold more than
/// the memory limit beside the models its load built before it, when a sample costs more than the
/// work-per-sample limit, or when its prewarm runs past the prewarm limit or costs more than the
/// prewarm-work limit.
void check_model_limits(DSP& model, double sample_rate);

} // namespace neural
