/*
 * Keeps one process-wide flag, on by default, that allows AVX2 kernels; reads and writes are
 * atomic but relaxed.
 */
#include "neural/kernel_choice.h"

#include <atomic>

namespace neural
{

namespace
{
std::atomic<bool> g_avx2_allowed{true};
} // namespace

void allow_avx2_kernels(bool allowed)
{
    g_avx2_allowed.store(allowed, std::memory_order_relaxed);
}

bool avx2_kernels_allowed()
{
    return g_avx2_allowed.load(std::memory_order_relaxed);
}

} // namespace neural
