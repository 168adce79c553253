#include "neural/wavenet/a2_fast_kernels.h"

#include "neural/kernel_choice.h"

#include <stdexcept>
#include <string>

// The x86 kernels use GCC/Clang target attributes and processor checks.
#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define A2_FAST_X86 1
#include <immintrin.h>
#else
#define A2_FAST_X86 0
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define A2_FAST_NEON 1
#include <arm_neon.h>
#else
#define A2_FAST_NEON 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define A2_INLINE inline __attribute__((always_inline))
#else
#define A2_INLINE inline
#endif

namespace neural::wavenet::a2_fast
{
namespace
{

// Four frames in plain arrays: compilers turn these loops into the target's own vectors (SSE, NEON); the
// engine is built without contraction, so vmadd rounds its product as the other operations do.
namespace portable
{
constexpr int kLanes = 4;
struct V
{
    float v[kLanes];
};

#define A2_TARGET

A2_INLINE V vload(const float* p)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = p[i];
    return r;
}
A2_INLINE void vstore(float* p, const V& x)
{
    for(int i = 0; i < kLanes; ++i)
        p[i] = x.v[i];
}
A2_INLINE V vset1(float x)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = x;
    return r;
}
A2_INLINE V vmadd(const V& w, const V& x, const V& acc)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = acc.v[i] + w.v[i] * x.v[i];
    return r;
}
A2_INLINE V vadd(const V& a, const V& b)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = a.v[i] + b.v[i];
    return r;
}
A2_INLINE V vmul(const V& a, const V& b)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = a.v[i] * b.v[i];
    return r;
}
A2_INLINE V vleaky(const V& z)
{
    V r;
    for(int i = 0; i < kLanes; ++i)
        r.v[i] = z.v[i] >= 0.0f ? z.v[i] : 0.01f * z.v[i];
    return r;
}

#include "neural/wavenet/a2_fast_kernel_body.inc"

#undef A2_TARGET
} // namespace portable

#if A2_FAST_X86

// Four frames per vector, multiply then add: the x86-64 baseline.
namespace sse2
{
constexpr int kLanes = 4;
using V = __m128;

#define A2_TARGET

A2_INLINE V vload(const float* p)
{
    return _mm_loadu_ps(p);
}
A2_INLINE void vstore(float* p, V x)
{
    _mm_storeu_ps(p, x);
}
A2_INLINE V vset1(float x)
{
    return _mm_set1_ps(x);
}
A2_INLINE V vmadd(V w, V x, V acc)
{
    return _mm_add_ps(acc, _mm_mul_ps(w, x));
}
A2_INLINE V vadd(V a, V b)
{
    return _mm_add_ps(a, b);
}
A2_INLINE V vmul(V a, V b)
{
    return _mm_mul_ps(a, b);
}
// z >= 0 is false for NaN, which then takes 0.01 z and stays NaN.
A2_INLINE V vleaky(V z)
{
    const V keep = _mm_cmpge_ps(z, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(keep, z), _mm_andnot_ps(keep, _mm_mul_ps(z, _mm_set1_ps(0.01f))));
}

#include "neural/wavenet/a2_fast_kernel_body.inc"

#undef A2_TARGET
} // namespace sse2

// Eight frames per vector with fused multiply-adds. Compiled for AVX2 and FMA by attribute only, and called
// only after the processor has been seen to support both.
namespace avx2
{
constexpr int kLanes = 8;
using V = __m256;

#define A2_TARGET __attribute__((target("avx2,fma")))

A2_TARGET A2_INLINE V vload(const float* p)
{
    return _mm256_loadu_ps(p);
}
A2_TARGET A2_INLINE void vstore(float* p, V x)
{
    _mm256_storeu_ps(p, x);
}
A2_TARGET A2_INLINE V vset1(float x)
{
    return _mm256_set1_ps(x);
}
A2_TARGET A2_INLINE V vmadd(V w, V x, V acc)
{
    return _mm256_fmadd_ps(w, x, acc);
}
A2_TARGET A2_INLINE V vadd(V a, V b)
{
    return _mm256_add_ps(a, b);
}
A2_TARGET A2_INLINE V vmul(V a, V b)
{
    return _mm256_mul_ps(a, b);
}
A2_TARGET A2_INLINE V vleaky(V z)
{
    const V keep = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_GE_OQ);
    return _mm256_blendv_ps(_mm256_mul_ps(z, _mm256_set1_ps(0.01f)), z, keep);
}

#include "neural/wavenet/a2_fast_kernel_body.inc"

#undef A2_TARGET
} // namespace avx2

bool cpu_has_avx2_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#endif // A2_FAST_X86

#if A2_FAST_NEON

// Four frames per vector with fused multiply-adds: the arm64 baseline.
namespace neon
{
constexpr int kLanes = 4;
using V = float32x4_t;

#define A2_TARGET

A2_INLINE V vload(const float* p)
{
    return vld1q_f32(p);
}
A2_INLINE void vstore(float* p, V x)
{
    vst1q_f32(p, x);
}
A2_INLINE V vset1(float x)
{
    return vdupq_n_f32(x);
}
A2_INLINE V vmadd(V w, V x, V acc)
{
    return vfmaq_f32(acc, w, x);
}
A2_INLINE V vadd(V a, V b)
{
    return vaddq_f32(a, b);
}
A2_INLINE V vmul(V a, V b)
{
    return vmulq_f32(a, b);
}
// z >= 0 is false for NaN, which then takes 0.01 z and stays NaN.
A2_INLINE V vleaky(V z)
{
    return vbslq_f32(vcgeq_f32(z, vdupq_n_f32(0.0f)), z, vmulq_f32(z, vdupq_n_f32(0.01f)));
}

#include "neural/wavenet/a2_fast_kernel_body.inc"

#undef A2_TARGET
} // namespace neon

#endif // A2_FAST_NEON

const Kernels3 kPortable = {KernelIsa::Portable, "portable", portable::layer6, portable::layer15,
                            portable::head_kernel};
#if A2_FAST_X86
const Kernels3 kSse2 = {KernelIsa::Sse2, "sse2", sse2::layer6, sse2::layer15, sse2::head_kernel};
const Kernels3 kAvx2Fma = {KernelIsa::Avx2Fma, "avx2+fma", avx2::layer6, avx2::layer15, avx2::head_kernel};
#endif
#if A2_FAST_NEON
const Kernels3 kNeon = {KernelIsa::Neon, "neon", neon::layer6, neon::layer15, neon::head_kernel};
#endif

} // namespace

bool kernel_isa_supported(KernelIsa isa)
{
    switch(isa)
    {
    case KernelIsa::Portable:
        return true;
#if A2_FAST_X86
    case KernelIsa::Sse2:
        return true;
    case KernelIsa::Avx2Fma:
    {
        static const bool supported = cpu_has_avx2_fma();
        return supported;
    }
#endif
#if A2_FAST_NEON
    case KernelIsa::Neon:
        return true;
#endif
    default:
        return false;
    }
}

KernelIsa best_kernel_isa()
{
    if(kernel_isa_supported(KernelIsa::Avx2Fma) && avx2_kernels_allowed())
        return KernelIsa::Avx2Fma;
    if(kernel_isa_supported(KernelIsa::Sse2))
        return KernelIsa::Sse2;
    if(kernel_isa_supported(KernelIsa::Neon))
        return KernelIsa::Neon;
    return KernelIsa::Portable;
}

const Kernels3& kernels3(KernelIsa isa)
{
    if(!kernel_isa_supported(isa))
        throw std::runtime_error("A2FastModel: kernels for instruction set " +
                                 std::to_string(static_cast<int>(isa)) + " are not available here");
#if A2_FAST_X86
    if(isa == KernelIsa::Avx2Fma)
        return kAvx2Fma;
    if(isa == KernelIsa::Sse2)
        return kSse2;
#endif
#if A2_FAST_NEON
    if(isa == KernelIsa::Neon)
        return kNeon;
#endif
    return kPortable;
}

} // namespace neural::wavenet::a2_fast
