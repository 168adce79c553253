#pragma once

// Where the processor has AVX2 and FMA, the engine runs its AVX2+FMA kernels. Disallowed, every choice made
// afterwards takes what a processor without them runs: the portable products, per-channel convolutions and
// block activations, the portable LSTM products, the SSE2 kernels of the A2 fast path. So tests and
// benchmarks can run those paths on any machine.
// Trap: the products, per-channel convolutions and block activations choose on every call, while the LSTM and
// the A2 fast path choose when a model is built; change the setting only while no model is being built or
// run.

namespace neural
{

/// Allowed by default.
void allow_avx2_kernels(bool allowed);
bool avx2_kernels_allowed();

} // namespace neural
