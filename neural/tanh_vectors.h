#pragma once

// The tanh functions over eight lanes, shared by the block activations and the product kernels (which apply
// them to a layer's output as they store it). Every function here computes exactly what the block
// activations do: callers compile them with -ffp-contract=off and AVX2+FMA enabled by target attribute.

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define NEURAL_TANH_VECTORS 1
#include <immintrin.h>

#define NEURAL_VECTOR_FN __attribute__((target("avx2,fma"))) inline __attribute__((always_inline))

namespace neural::activations::vectors
{

// The fast tanh's constants (see fast_tanh()).
constexpr float kF1 = 0.82122666f;
constexpr float kF2 = 0.89322984f;
constexpr float kF3 = 2.4555075f;
constexpr float kF4 = 0.8146427f;
constexpr float kF5 = 2.4450665f;

// tanh in float, eight lanes at once, within 2 ulp of the correctly rounded value (1 ulp nearly everywhere).
// Below kTanhSplit, where tanh < 1/2, an odd polynomial: a + a^3 P(a^2), P fitted to 5e-9 relative. From
// there on 1 - 2 / (e^(2a) + 1), which is at least 1/2, so the error of the quotient (at most 1/2) weighs
// at most 1.5 ulp of the result. e^y = 2^n (1 + r + r^2 Q(r)) with n = round(y / ln 2) and r = y - n ln 2
// (ln 2 in two parts, so r is exact), Q fitted to 5e-9 relative on |r| <= ln 2 / 2.
constexpr float kTanhSplit = 0.5493062f; // just above atanh(1/2)
constexpr float kTanhClampF = 9.1f;      // tanh(9.02) rounds to 1
constexpr float kTanhP0 = -0.33333319425582886f;
constexpr float kTanhP1 = 0.13332608342170715f;
constexpr float kTanhP2 = -0.05385462939739227f;
constexpr float kTanhP3 = 0.021081192418932915f;
constexpr float kTanhP4 = -0.006287671625614166f;
constexpr float kExpQ0 = 0.5f;
constexpr float kExpQ1 = 0.166665181517601f;
constexpr float kExpQ2 = 0.04166620597243309f;
constexpr float kExpQ3 = 0.008368887938559055f;
constexpr float kExpQ4 = 0.0013950488064438105f;
constexpr float kLog2eF = 1.44269504f;
constexpr float kLn2Hi = 0.693359375f; // 9 significant bits: n kLn2Hi is exact
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr float kExpMagic = 0x1.8p23f + 127.0f;

NEURAL_VECTOR_FN __m256 horner5(__m256 t, float c0, float c1, float c2, float c3, float c4)
{
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(c4), t, _mm256_set1_ps(c3));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(c2));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(c1));
    return _mm256_fmadd_ps(p, t, _mm256_set1_ps(c0));
}

NEURAL_VECTOR_FN __m256 tanh8(__m256 x)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // The clamp keeps e^(2a) finite; a NaN passes (min returns its second operand then) and stays a NaN.
    const __m256 a = _mm256_min_ps(_mm256_set1_ps(kTanhClampF), _mm256_andnot_ps(sign, x));

    const __m256 a2 = _mm256_mul_ps(a, a);
    const __m256 small =
        _mm256_fmadd_ps(_mm256_mul_ps(a, a2), horner5(a2, kTanhP0, kTanhP1, kTanhP2, kTanhP3, kTanhP4), a);

    // y / ln 2 + kExpMagic rounds to n + 127 in the low bits of the sum: the biased exponent of 2^n.
    const __m256 y = _mm256_add_ps(a, a);
    const __m256 magic = _mm256_set1_ps(kExpMagic);
    const __m256 biased = _mm256_fmadd_ps(y, _mm256_set1_ps(kLog2eF), magic);
    const __m256 n = _mm256_sub_ps(biased, magic);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Hi), y);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Lo), r);
    const __m256 q = horner5(r, kExpQ0, kExpQ1, kExpQ2, kExpQ3, kExpQ4);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 m = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(r, r), q, r), one);
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(biased), 23));
    const __m256 large =
        _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_fmadd_ps(m, scale, one)));

    const __m256 t = _mm256_blendv_ps(large, small, _mm256_cmp_ps(a, _mm256_set1_ps(kTanhSplit), _CMP_LT_OQ));
    return _mm256_or_ps(t, _mm256_and_ps(sign, x));
}

// The scalar form's operations in its order, unfused, so the results are the scalar form's bit for bit.
NEURAL_VECTOR_FN __m256 fast_tanh8(__m256 x)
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

#undef NEURAL_VECTOR_FN
#else
#define NEURAL_TANH_VECTORS 0
#endif
