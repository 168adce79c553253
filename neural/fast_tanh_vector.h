#pragma once

// The fast tanh over eight lanes, shared by the block activations and the product kernels (which apply it to
// a layer's output as they store it), and over four lanes for the portable product kernels. The engine is
// compiled with -ffp-contract=off, so that the compiler fuses nothing beyond what it spells out (x² + kF5
// would fuse); callers of the eight-lane form enable AVX2+FMA by target attribute.

#include <cstdint>

#include "neural/float4.h"

namespace neural::activations::vectors
{

/// The scalar form's operations in its order (fast_tanh()), lane by lane: the same bits.
inline __attribute__((always_inline)) float4::F4 fast_tanh4(float4::F4 x)
{
    using U4 = std::uint32_t __attribute__((vector_size(16)));
    const float4::F4 a = reinterpret_cast<float4::F4>(reinterpret_cast<U4>(x) & 0x7fffffffu);
    const float4::F4 x2 = x * x;
    const float4::F4 num = ((0.82122666f * a + 0.89322984f) * x2 + 2.4555075f * a + 2.4555075f) * x;
    const float4::F4 lin = 0.8146427f * x * a + x;
    const float4::F4 den =
        reinterpret_cast<float4::F4>(reinterpret_cast<U4>(lin) & 0x7fffffffu) * (x2 + 2.4450665f) +
        2.4450665f;
    return num / den;
}

} // namespace neural::activations::vectors

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace neural::activations::vectors
{

// The fast tanh's constants (see fast_tanh()).
constexpr float kF1 = 0.82122666f;
constexpr float kF2 = 0.89322984f;
constexpr float kF3 = 2.4555075f;
constexpr float kF4 = 0.8146427f;
constexpr float kF5 = 2.4450665f;

// The scalar form's formula with its multiply-adds fused, and abs(kF4 x a + x) taken as a + kF4 x², which it
// equals for every x (a = abs(x)). Eight operations where the unfused form takes fourteen: in the products
// they share the two ports that run every multiply-add. Fewer roundings, so it is at least as close to the
// formula as the scalar form (5 ulp at most where the scalar form is 6), and within 6 ulp of it.
__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) __m256 fast_tanh8(__m256 x)
{
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 f3 = _mm256_set1_ps(kF3);
    const __m256 f5 = _mm256_set1_ps(kF5);
    const __m256 inner = _mm256_fmadd_ps(_mm256_set1_ps(kF1), a, _mm256_set1_ps(kF2));
    const __m256 sum = _mm256_fmadd_ps(inner, x2, _mm256_fmadd_ps(f3, a, f3));
    const __m256 num = _mm256_mul_ps(sum, x);
    const __m256 lin = _mm256_fmadd_ps(_mm256_set1_ps(kF4), x2, a);
    const __m256 den = _mm256_fmadd_ps(lin, _mm256_add_ps(x2, f5), f5);
    return _mm256_div_ps(num, den);
}

} // namespace neural::activations::vectors
#endif
