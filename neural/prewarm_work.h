#pragma once

#include <cstdint>

#include "neural/dsp.h"

/// What a model's prewarm costs, for the prewarm limits (neural/engine_limits.h), whatever the architecture.
namespace neural
{

/// Operations one sample costs `model`, as the prewarm-work limit counts them: one per weight it reads for
/// the sample and limits::kLayerOperations per layer, models it runs inside included (a WaveNet's condition
/// model, the active submodel of a container or the active network of a slimmable WaveNet). A model of
/// another kind counts as one layer of a multiply-add from every input to every output.
std::int64_t operations_per_sample(DSP& model);

/// The samples `model.prewarm()` covers: GetPrewarmSamples, or for a slimmable WaveNet, which reports none
/// and prewarms its network, the network's.
std::int64_t prewarm_samples(DSP& model);

/// Refuses `model`, built from a document of `sample_rate`, when its prewarm runs past the prewarm limit or
/// costs more than the prewarm-work limit.
void check_prewarm_limits(DSP& model, double sample_rate);

} // namespace neural
