// The per-channel convolution with AVX2 vectors: tiles of vectors at the same place of consecutive periods,
// one gain vector a tap for the whole tile. Multiplies and adds unfused, in the portable kernel's order.
// Compiled for AVX2 through target attributes and only called where the processor has it.

#include "neural/depthwise_kernels.h"

#include <algorithm>

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define DEPTHWISE_X86 1
#include <immintrin.h>
#else
#define DEPTHWISE_X86 0
#endif

namespace neural::depthwise::detail
{

#if DEPTHWISE_X86

namespace avx2
{

using V = __m256;
constexpr long kLanes = 8;

#define DEPTHWISE_TARGET __attribute__((target("avx2")))
#define DEPTHWISE_INLINE inline __attribute__((always_inline))

DEPTHWISE_TARGET DEPTHWISE_INLINE V vzero()
{
    return _mm256_setzero_ps();
}
// Every period starts on a 32-byte boundary of the packed gains.
DEPTHWISE_TARGET DEPTHWISE_INLINE V vload(const float* p)
{
    return _mm256_load_ps(p);
}
DEPTHWISE_TARGET DEPTHWISE_INLINE V vloadu(const float* p)
{
    return _mm256_loadu_ps(p);
}
DEPTHWISE_TARGET DEPTHWISE_INLINE void vstore(float* p, V v)
{
    _mm256_storeu_ps(p, v);
}
DEPTHWISE_TARGET DEPTHWISE_INLINE V vadd(V a, V b)
{
    return _mm256_add_ps(a, b);
}
DEPTHWISE_TARGET DEPTHWISE_INLINE V vmul(V a, V b)
{
    return _mm256_mul_ps(a, b);
}

#include "neural/depthwise_kernel_body.inc"

#undef DEPTHWISE_TARGET
#undef DEPTHWISE_INLINE

} // namespace avx2

std::int64_t convolve_avx2(const Convolution& c)
{
    return avx2::convolve_block(c);
}

#else

std::int64_t convolve_avx2(const Convolution& convolution)
{
    return convolve_portable(convolution);
}

#endif

} // namespace neural::depthwise::detail
