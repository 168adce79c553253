#include "neural/activation_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "neural/activations.h"
#include "neural/fast_tanh_vector.h"
#include "neural/kernel_choice.h"

// The x86 kernels use GCC/Clang target attributes and processor checks.
#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ACT_X86 1
#include <immintrin.h>
#else
#define ACT_X86 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ACT_INLINE inline __attribute__((always_inline))
#else
#define ACT_INLINE inline
#endif

namespace neural::activations::kernels
{
namespace
{

// exp(y) = 2^n (1 + p) with n = round(y / ln 2), r = y - n ln 2 (|r| <= ln 2 / 2) and p = expm1(r) from its
// Taylor series to r^9: the truncation is below 1e-11 relative, far under half a float ulp, so rounding the
// double results to float gives the correctly rounded value but for rare near-ties. The series runs in
// Estrin's order (a shallow tree of multiply-adds, not a chain): in the LSTM the activations sit on the
// recurrence, so their latency counts.
constexpr double kLog2e = 1.4426950408889634;
constexpr double kLn2 = 0.6931471805599453;
// y / ln 2 + kScaleMagic rounds to n + 1023 in the low bits of the sum: the biased exponent of 2^n.
constexpr double kScaleMagic = 0x1.8p52 + 1023.0;
constexpr double kC2 = 1.0 / 2.0;
constexpr double kC3 = 1.0 / 6.0;
constexpr double kC4 = 1.0 / 24.0;
constexpr double kC5 = 1.0 / 120.0;
constexpr double kC6 = 1.0 / 720.0;
constexpr double kC7 = 1.0 / 5040.0;
constexpr double kC8 = 1.0 / 40320.0;
constexpr double kC9 = 1.0 / 362880.0;
// tanh(20) rounds to 1 in float, with 2 |x| far from exp's overflow.
constexpr double kTanhClamp = 40.0;
// Beyond +-100 the sigmoid is 1 in float, or 0 by the overflow rule below.
constexpr double kSigmoidClamp = 100.0;
// The float form 1 / (expf(-x) + 1) is 0 from here down: expf(-x) overflows to infinity.
constexpr float kExpOverflow = -88.72283935546875f;
// Where the sigmoid is subnormal, the swish follows the float form (sigmoid rounded to float, times x): the
// few significant bits of a subnormal sigmoid decide the product there.
constexpr float kSmallestNormal = 0x1p-126f;

// Plain C++, one value at a time, branch-free so compilers can vectorise it; the same steps as the AVX2
// kernels below, without fused multiply-adds.
namespace portable
{

// expm1 of the reduced argument; `scale` receives 2^n.
ACT_INLINE double exp_parts(double y, double& scale)
{
    const double biased = y * kLog2e + kScaleMagic;
    const double n = biased - kScaleMagic;
    const double r = y - n * kLn2;
    std::uint64_t bits;
    std::memcpy(&bits, &biased, sizeof bits);
    bits <<= 52;
    std::memcpy(&scale, &bits, sizeof scale);
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double low = (kC5 * r + kC4) * r2 + (kC3 * r + kC2);
    const double high = (kC9 * r + kC8) * r2 + (kC7 * r + kC6);
    return (high * r4 + low) * r2 + r;
}

ACT_INLINE float tanh1(float x)
{
    double a = 2.0 * std::fabs(static_cast<double>(x));
    a = a < kTanhClamp ? a : kTanhClamp;
    double scale;
    const double p = exp_parts(a, scale);
    const double e = scale * p + (scale - 1.0); // expm1(2 |x|)
    const float t = std::copysign(static_cast<float>(e / (e + 2.0)), x);
    return x != x ? x : t;
}

// The sigmoid in double precision, before the float corner cases.
ACT_INLINE double sigmoid_wide(float x)
{
    double y = -static_cast<double>(x);
    y = y < kSigmoidClamp ? y : kSigmoidClamp;
    y = y > -kSigmoidClamp ? y : -kSigmoidClamp;
    double scale;
    const double p = exp_parts(y, scale);
    return 1.0 / (1.0 + (scale * p + scale));
}

ACT_INLINE float sigmoid1(float x)
{
    const float s = x <= kExpOverflow ? 0.0f : static_cast<float>(sigmoid_wide(x));
    return x != x ? x : s;
}

ACT_INLINE float swish1(float x)
{
    const float s = x <= kExpOverflow ? 0.0f : static_cast<float>(sigmoid_wide(x));
    const float wide = static_cast<float>(sigmoid_wide(x) * static_cast<double>(x));
    return s < kSmallestNormal ? s * x : wide;
}

ACT_INLINE float fast_sigmoid1(float x)
{
    return 0.5f * (activations::fast_tanh(0.5f * x) + 1.0f);
}

// The arrays do not overlap (see Kernels), and clang's cost model, which keeps this loop scalar, is
// overruled: its vector code takes less than half the time (measured on x86-64).
template <float (*Sigmoid)(float), float (*Tanh)(float)>
void lstm_cell_block(const float* gates, float* c, float* h, long n)
{
    const float* __restrict in = gates;
    float* __restrict state = c;
    float* __restrict out = h;
#if defined(__clang__)
#pragma clang loop vectorize(enable)
#endif
    for(long j = 0; j < n; ++j)
    {
        const float i = Sigmoid(in[j]);
        const float f = Sigmoid(in[n + j]);
        const float o = Sigmoid(in[2 * n + j]);
        const float g = Tanh(in[3 * n + j]);
        const float cell = f * state[j] + i * g;
        state[j] = cell;
        out[j] = o * Tanh(cell);
    }
}

ACT_INLINE float fast_tanh1(float x)
{
    return activations::fast_tanh(x);
}

void tanh_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = tanh1(data[i]);
}
void sigmoid_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = sigmoid1(data[i]);
}
void swish_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = swish1(data[i]);
}
void fast_tanh_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = activations::fast_tanh(data[i]);
}
void fast_sigmoid_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = fast_sigmoid1(data[i]);
}
void tanh_sum_block(float* data, float* sum, long n)
{
    for(long i = 0; i < n; ++i)
    {
        data[i] = tanh1(data[i]);
        sum[i] += data[i];
    }
}
void fast_tanh_sum_block(float* data, float* sum, long n)
{
    for(long i = 0; i < n; ++i)
    {
        data[i] = activations::fast_tanh(data[i]);
        sum[i] += data[i];
    }
}

} // namespace portable

// The piecewise functions: exact arithmetic in every instruction set (no multiply-add is fused: the build
// does not contract expressions), so one body serves them all.
ACT_INLINE float hard_tanh1(float x)
{
    return std::min(std::max(x, -1.0f), 1.0f);
}
ACT_INLINE float relu1(float x)
{
    return x > 0.0f ? x : 0.0f;
}
ACT_INLINE float leaky_relu1(float x, float slope)
{
    return x > 0.0f ? x : slope * x;
}
ACT_INLINE float hard_swish1(float x)
{
    const float shifted = x + 3.0f;
    const float c = shifted < 0.0f ? 0.0f : std::min(6.0f, shifted);
    return (c * x) * 0.16666667f;
}
ACT_INLINE float leaky_hard_tanh1(float x, float lo, float hi, float lo_slope, float hi_slope)
{
    const float below = (x - lo) * lo_slope + lo;
    const float above = (x - hi) * hi_slope + hi;
    return x < lo ? below : (x > hi ? above : x);
}
ACT_INLINE float softsign1(float x)
{
    return x / (std::fabs(x) + 1.0f);
}

// Defines one instruction set's piecewise loops; TARGET is its function attribute (empty for the baseline).
#define ACT_PIECEWISE_LOOPS(TARGET)                                                                          \
    TARGET void hard_tanh_block(float* data, long n)                                                         \
    {                                                                                                        \
        for(long i = 0; i < n; ++i)                                                                          \
            data[i] = hard_tanh1(data[i]);                                                                   \
    }                                                                                                        \
    TARGET void hard_swish_block(float* data, long n)                                                        \
    {                                                                                                        \
        for(long i = 0; i < n; ++i)                                                                          \
            data[i] = hard_swish1(data[i]);                                                                  \
    }                                                                                                        \
    TARGET void leaky_hard_tanh_block(float* data, long n, float lo, float hi, float lo_slope,               \
                                      float hi_slope)                                                        \
    {                                                                                                        \
        for(long i = 0; i < n; ++i)                                                                          \
            data[i] = leaky_hard_tanh1(data[i], lo, hi, lo_slope, hi_slope);                                 \
    }                                                                                                        \
    TARGET void softsign_block(float* data, long n)                                                          \
    {                                                                                                        \
        for(long i = 0; i < n; ++i)                                                                          \
            data[i] = softsign1(data[i]);                                                                    \
    }

namespace portable
{
ACT_PIECEWISE_LOOPS()
void relu_block(float* data, long n)
{
    for(long i = 0; i < n; ++i)
        data[i] = relu1(data[i]);
}
void leaky_relu_block(float* data, long n, float slope)
{
    for(long i = 0; i < n; ++i)
        data[i] = leaky_relu1(data[i], slope);
}
} // namespace portable

#if ACT_X86

// Eight values per step: the float inputs are widened to two vectors of four doubles for the exact
// functions. Compiled for AVX2 and FMA by attribute only, and called only after the processor has been seen
// to support both.
namespace avx2
{
#define ACT_AVX2 __attribute__((target("avx2,fma")))

using vectors::fast_tanh8;

ACT_PIECEWISE_LOOPS(ACT_AVX2)

ACT_AVX2 ACT_INLINE __m256d exp_parts(__m256d y, __m256d& scale)
{
    const __m256d biased = _mm256_fmadd_pd(y, _mm256_set1_pd(kLog2e), _mm256_set1_pd(kScaleMagic));
    const __m256d n = _mm256_sub_pd(biased, _mm256_set1_pd(kScaleMagic));
    const __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2), y);
    scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(biased), 52));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d low = _mm256_fmadd_pd(_mm256_fmadd_pd(_mm256_set1_pd(kC5), r, _mm256_set1_pd(kC4)), r2,
                                        _mm256_fmadd_pd(_mm256_set1_pd(kC3), r, _mm256_set1_pd(kC2)));
    const __m256d high = _mm256_fmadd_pd(_mm256_fmadd_pd(_mm256_set1_pd(kC9), r, _mm256_set1_pd(kC8)), r2,
                                         _mm256_fmadd_pd(_mm256_set1_pd(kC7), r, _mm256_set1_pd(kC6)));
    return _mm256_fmadd_pd(_mm256_fmadd_pd(high, r4, low), r2, r);
}

ACT_AVX2 ACT_INLINE __m256d lo_half(__m256 x)
{
    return _mm256_cvtps_pd(_mm256_castps256_ps128(x));
}
ACT_AVX2 ACT_INLINE __m256d hi_half(__m256 x)
{
    return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
}
ACT_AVX2 ACT_INLINE __m256 join(__m256d lo, __m256d hi)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
}
ACT_AVX2 ACT_INLINE __m256 keep_nan(__m256 x, __m256 y)
{
    return _mm256_blendv_ps(y, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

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

ACT_AVX2 ACT_INLINE __m256 horner5(__m256 t, float c0, float c1, float c2, float c3, float c4)
{
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(c4), t, _mm256_set1_ps(c3));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(c2));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(c1));
    return _mm256_fmadd_ps(p, t, _mm256_set1_ps(c0));
}

ACT_AVX2 ACT_INLINE __m256 tanh8(__m256 x)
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

ACT_AVX2 ACT_INLINE __m256d sigmoid_wide(__m256d x)
{
    __m256d y = _mm256_sub_pd(_mm256_setzero_pd(), x);
    y = _mm256_min_pd(_mm256_max_pd(y, _mm256_set1_pd(-kSigmoidClamp)), _mm256_set1_pd(kSigmoidClamp));
    __m256d scale;
    const __m256d p = exp_parts(y, scale);
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_div_pd(one, _mm256_add_pd(one, _mm256_fmadd_pd(scale, p, scale)));
}

// The sigmoid rounded to float, 0 where the float form's expf(-x) overflows; `product` receives x times the
// double sigmoid, rounded to float.
ACT_AVX2 ACT_INLINE __m256 sigmoid_parts(__m256 x, __m256& product)
{
    const __m256d xlo = lo_half(x), xhi = hi_half(x);
    const __m256d slo = sigmoid_wide(xlo), shi = sigmoid_wide(xhi);
    product = join(_mm256_mul_pd(slo, xlo), _mm256_mul_pd(shi, xhi));
    const __m256 overflow = _mm256_cmp_ps(x, _mm256_set1_ps(kExpOverflow), _CMP_LE_OQ);
    return _mm256_andnot_ps(overflow, join(slo, shi));
}

ACT_AVX2 ACT_INLINE __m256 sigmoid8(__m256 x)
{
    __m256 product;
    return keep_nan(x, sigmoid_parts(x, product));
}

ACT_AVX2 ACT_INLINE __m256 swish8(__m256 x)
{
    __m256 product;
    const __m256 s = sigmoid_parts(x, product);
    const __m256 subnormal = _mm256_cmp_ps(s, _mm256_set1_ps(kSmallestNormal), _CMP_LT_OQ);
    return _mm256_blendv_ps(product, _mm256_mul_ps(s, x), subnormal);
}

// 0.5 t + 0.5 rounded once is 0.5 (t + 1) rounded: halving is exact, so the fused form gives the same bits.
ACT_AVX2 ACT_INLINE __m256 fast_sigmoid8(__m256 x)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    return _mm256_fmadd_ps(half, fast_tanh8(_mm256_mul_ps(half, x)), half);
}

template <__m256 (*Sigmoid)(__m256), __m256 (*Tanh)(__m256)>
ACT_AVX2 ACT_INLINE void lstm_cell8(const float* i, const float* f, const float* o, const float* g, float* c,
                                    float* h)
{
    const __m256 ig = _mm256_mul_ps(Sigmoid(_mm256_loadu_ps(i)), Tanh(_mm256_loadu_ps(g)));
    const __m256 cn = _mm256_add_ps(_mm256_mul_ps(Sigmoid(_mm256_loadu_ps(f)), _mm256_loadu_ps(c)), ig);
    _mm256_storeu_ps(c, cn);
    _mm256_storeu_ps(h, _mm256_mul_ps(Sigmoid(_mm256_loadu_ps(o)), Tanh(cn)));
}

template <__m256 (*Sigmoid)(__m256), __m256 (*Tanh)(__m256)>
ACT_AVX2 void lstm_cell_block(const float* gates, float* c, float* h, long n)
{
    long j = 0;
    for(; j + 8 <= n; j += 8)
        lstm_cell8<Sigmoid, Tanh>(gates + j, gates + n + j, gates + 2 * n + j, gates + 3 * n + j, c + j,
                                  h + j);
    if(j < n)
    {
        // The last units through padded copies, with the same operations as whole vectors.
        float tail[6][8] = {};
        const auto rest = static_cast<std::size_t>(n - j) * sizeof(float);
        for(int k = 0; k < 4; ++k)
            std::memcpy(tail[k], gates + k * n + j, rest);
        std::memcpy(tail[4], c + j, rest);
        lstm_cell8<Sigmoid, Tanh>(tail[0], tail[1], tail[2], tail[3], tail[4], tail[5]);
        std::memcpy(c + j, tail[4], rest);
        std::memcpy(h + j, tail[5], rest);
    }
}

// Whole vectors, then the tail through a padded copy, so a value's result does not depend on its place.
template <__m256 (*F)(__m256)> ACT_AVX2 void map8(float* data, long n)
{
    long i = 0;
    for(; i + 8 <= n; i += 8)
        _mm256_storeu_ps(data + i, F(_mm256_loadu_ps(data + i)));
    if(i < n)
    {
        float tail[8] = {};
        const auto rest = static_cast<std::size_t>(n - i);
        std::memcpy(tail, data + i, rest * sizeof(float));
        _mm256_storeu_ps(tail, F(_mm256_loadu_ps(tail)));
        std::memcpy(data + i, tail, rest * sizeof(float));
    }
}

template <__m256 (*F)(__m256)> ACT_AVX2 void map8_sum(float* data, float* sum, long n)
{
    long i = 0;
    for(; i + 8 <= n; i += 8)
    {
        const __m256 y = F(_mm256_loadu_ps(data + i));
        _mm256_storeu_ps(data + i, y);
        _mm256_storeu_ps(sum + i, _mm256_add_ps(_mm256_loadu_ps(sum + i), y));
    }
    if(i < n)
    {
        map8<F>(data + i, n - i);
        for(; i < n; ++i)
            sum[i] += data[i];
    }
}

// The rectifiers as a select on a compare, so data whose signs alternate costs no mispredicted branches;
// the same results as relu1 and leaky_relu1, NaN included (a NaN fails the compare and takes slope * x).
ACT_AVX2 void relu_select_block(float* data, long n)
{
    const __m256 zero = _mm256_setzero_ps();
    long i = 0;
    for(; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps(data + i);
        _mm256_storeu_ps(data + i, _mm256_blendv_ps(zero, x, _mm256_cmp_ps(x, zero, _CMP_GT_OQ)));
    }
    for(; i < n; ++i)
        data[i] = relu1(data[i]);
}
ACT_AVX2 void leaky_relu_select_block(float* data, long n, float slope)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 s = _mm256_set1_ps(slope);
    long i = 0;
    for(; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps(data + i);
        const __m256 leaked = _mm256_mul_ps(s, x);
        _mm256_storeu_ps(data + i, _mm256_blendv_ps(leaked, x, _mm256_cmp_ps(x, zero, _CMP_GT_OQ)));
    }
    for(; i < n; ++i)
        data[i] = leaky_relu1(data[i], slope);
}

#undef ACT_AVX2
} // namespace avx2

bool cpu_has_avx2_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif // ACT_X86

#undef ACT_PIECEWISE_LOOPS

const Kernels kPortable = {Isa::Portable,
                           "portable",
                           portable::tanh_block,
                           portable::sigmoid_block,
                           portable::swish_block,
                           portable::fast_tanh_block,
                           portable::fast_sigmoid_block,
                           portable::hard_tanh_block,
                           portable::relu_block,
                           portable::leaky_relu_block,
                           portable::hard_swish_block,
                           portable::leaky_hard_tanh_block,
                           portable::softsign_block,
                           portable::lstm_cell_block<portable::sigmoid1, portable::tanh1>,
                           portable::lstm_cell_block<portable::fast_sigmoid1, portable::fast_tanh1>,
                           portable::tanh_sum_block,
                           portable::fast_tanh_sum_block};
#if ACT_X86
const Kernels kAvx2Fma = {Isa::Avx2Fma,
                          "avx2+fma",
                          avx2::map8<avx2::tanh8>,
                          avx2::map8<avx2::sigmoid8>,
                          avx2::map8<avx2::swish8>,
                          avx2::map8<avx2::fast_tanh8>,
                          avx2::map8<avx2::fast_sigmoid8>,
                          avx2::hard_tanh_block,
                          avx2::relu_select_block,
                          avx2::leaky_relu_select_block,
                          avx2::hard_swish_block,
                          avx2::leaky_hard_tanh_block,
                          avx2::softsign_block,
                          avx2::lstm_cell_block<avx2::sigmoid8, avx2::tanh8>,
                          avx2::lstm_cell_block<avx2::fast_sigmoid8, avx2::fast_tanh8>,
                          avx2::map8_sum<avx2::tanh8>,
                          avx2::map8_sum<avx2::fast_tanh8>};
#endif

} // namespace

bool isa_supported(Isa isa)
{
    switch(isa)
    {
    case Isa::Portable:
        return true;
#if ACT_X86
    case Isa::Avx2Fma:
    {
        static const bool supported = cpu_has_avx2_fma();
        return supported;
    }
#endif
    default:
        return false;
    }
}

Isa best_isa()
{
    return isa_supported(Isa::Avx2Fma) && avx2_kernels_allowed() ? Isa::Avx2Fma : Isa::Portable;
}

const Kernels& kernels(Isa isa)
{
    if(!isa_supported(isa))
        throw std::runtime_error("activation kernels for instruction set " +
                                 std::to_string(static_cast<int>(isa)) + " are not available here");
#if ACT_X86
    if(isa == Isa::Avx2Fma)
        return kAvx2Fma;
#endif
    return kPortable;
}

const Kernels& best()
{
#if ACT_X86
    if(best_isa() == Isa::Avx2Fma)
        return kAvx2Fma;
#endif
    return kPortable;
}

} // namespace neural::activations::kernels
