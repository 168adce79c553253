/*
 * Checks a built model against the whole-model limits: its memory plus its prewarm's scratch
 * beside what the load already holds, its operations per sample, its prewarm length at the sample
 * rate, and the work of that prewarm rounded to whole blocks.
 */
#include "neural/prewarm_work.h"

#include <cstdint>

#include "neural/bounds.h"
#include "neural/engine_limits.h"

namespace neural
{

std::int64_t prewarm_samples(DSP& model)
{
    const std::int64_t samples = model.GetPrewarmWorkSamples();
    if(samples <= 0)
        return 0;
    const std::int64_t block = limits::kReferenceBlock;
    // Below the prewarm limit's samples, so the rounding cannot overflow; a larger count is refused by it.
    return samples >= INT64_MAX - block ? samples : (samples + block - 1) / block * block;
}

std::int64_t prewarm_scratch_bytes(const DSP& model)
{
    // One double per input and output channel per frame, so 2 inputs and 1 output take 24 bytes a
    // frame.
    return static_cast<std::int64_t>(sizeof(double)) * limits::kReferenceBlock *
           (static_cast<std::int64_t>(model.NumInputChannels()) + model.NumOutputChannels());
}

void check_model_limits(DSP& model, double sample_rate)
{
    check_memory_beside(ScopedModelMemory::held_before_innermost(),
                        model.GetMemoryBytes() + prewarm_scratch_bytes(model), "");
    check_operations_per_sample(model.GetOperationsPerSample(), "");
    check_prewarm(model.GetPrewarmWorkSamples(), sample_rate);
    check_prewarm_work(prewarm_samples(model), model.GetOperationsPerSample());
}

} // namespace neural
