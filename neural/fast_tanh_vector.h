#pragma once

// The fast tanh over eight lanes, shared by the block activations and the product kernels (which apply it to
// a layer's output as they store it). It computes exactly what the scalar form does: callers compile it with
// -ffp-contract=off and AVX2+FMA enabled by target attribute.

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

// The scalar form's operations in its order, unfused, so the results are the scalar form's bit for bit.
__attribute__((target("avx2,fma"))) inline __attribute__((always_inline)) __m256 fast_tanh8(__m256 x)
{
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 f3 = _mm256_set1_ps(kF3);
    const __m256 f5 = _mm256_set1_ps(kF5);
    const __m256 inner = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kF1), a), _mm256_set1_ps(kF2));
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(inner, x2), _mm256_mul_ps(f3, a));
    const __m256 num = _mm256_mul_ps(_mm256_add_ps(sum, f3), x);
    const __m256 lin = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(kF4), x), a), x);
    const __m256 den =
        _mm256_add_ps(_mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), lin), _mm256_add_ps(x2, f5)), f5);
    return _mm256_div_ps(num, den);
}

} // namespace neural::activations::vectors
#endif
