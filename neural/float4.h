#pragma once

// Four float lanes for the portable kernels, as a GCC/Clang vector type: the compilers make SSE2 code of it
// on x86-64 and NEON code on arm64. The engine is built without contraction, so every operation rounds as
// the same scalar operation does, and a lane computes exactly what the scalar code computes.

#include <cstring>

namespace neural::float4
{

using F4 = float __attribute__((vector_size(16)));

inline __attribute__((always_inline)) F4 load(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) void store(float* p, F4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline __attribute__((always_inline)) F4 broadcast(float x)
{
    return F4{x, x, x, x};
}

} // namespace neural::float4
