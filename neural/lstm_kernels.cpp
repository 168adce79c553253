#include "neural/lstm_kernels.h"

#include <algorithm>

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define LSTM_X86 1
#include <immintrin.h>
#else
#define LSTM_X86 0
#endif

namespace neural::lstm
{
namespace
{

using activations::kernels::Isa;

// Block by block, column by column into the block's rows: compilers vectorise the inner loop for the
// baseline's vectors.
void affine_portable(const float* w, long rows, long cols, const float* x, const float* bias, float* y)
{
    for(long r = 0; r < rows; ++r)
        y[r] = bias[r];
    for(long block = 0; block < rows; block += kPackedBlockRows)
    {
        const long height = std::min(kPackedBlockRows, rows - block);
        const float* packed = w + block * cols;
        float* out = y + block;
        for(long j = 0; j < cols; ++j)
        {
            const float xj = x[j];
            const float* column = packed + j * height;
            for(long r = 0; r < height; ++r)
                out[r] = out[r] + column[r] * xj;
        }
    }
}

#if LSTM_X86

#define LSTM_AVX2 __attribute__((target("avx2,fma")))

// V vectors of rows kept in registers over every column.
template <int V>
LSTM_AVX2 inline __attribute__((always_inline)) void affine_tile(const float* w, long stride, long cols,
                                                                 const float* x, const float* bias, float* y)
{
    __m256 acc[V];
    for(int v = 0; v < V; ++v)
        acc[v] = _mm256_loadu_ps(bias + 8 * v);
    for(long j = 0; j < cols; ++j)
    {
        const __m256 xj = _mm256_broadcast_ss(x + j);
        const float* column = w + j * stride;
        for(int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(_mm256_loadu_ps(column + 8 * v), xj, acc[v]);
    }
    for(int v = 0; v < V; ++v)
        _mm256_storeu_ps(y + 8 * v, acc[v]);
}

// Four vectors of rows over every column, with named accumulators: GCC keeps a small array of vectors in
// memory across the loop.
LSTM_AVX2 inline __attribute__((always_inline)) void affine_tile4(const float* w, long stride, long cols,
                                                                  const float* x, const float* bias, float* y)
{
    __m256 a0 = _mm256_loadu_ps(bias), a1 = _mm256_loadu_ps(bias + 8), a2 = _mm256_loadu_ps(bias + 16),
           a3 = _mm256_loadu_ps(bias + 24);
    for(long j = 0; j < cols; ++j)
    {
        const __m256 xj = _mm256_broadcast_ss(x + j);
        const float* column = w + j * stride;
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(column), xj, a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(column + 8), xj, a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(column + 16), xj, a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(column + 24), xj, a3);
    }
    _mm256_storeu_ps(y, a0);
    _mm256_storeu_ps(y + 8, a1);
    _mm256_storeu_ps(y + 16, a2);
    _mm256_storeu_ps(y + 24, a3);
}

LSTM_AVX2 inline __attribute__((always_inline)) void affine_tile1(const float* w, long stride, long cols,
                                                                  const float* x, const float* bias, float* y)
{
    __m256 a0 = _mm256_loadu_ps(bias);
    for(long j = 0; j < cols; ++j)
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + j * stride), _mm256_broadcast_ss(x + j), a0);
    _mm256_storeu_ps(y, a0);
}

LSTM_AVX2 void affine_avx2(const float* w, long rows, long cols, const float* x, const float* bias, float* y)
{
    // No columns (a head over no hidden units): the bias alone. Such a matrix may have no storage, which the
    // tiles below would step through.
    if(cols == 0)
    {
        std::copy(bias, bias + rows, y);
        return;
    }
    long r = 0;
    for(; rows - r >= kPackedBlockRows; r += kPackedBlockRows)
        affine_tile<8>(w + r * cols, kPackedBlockRows, cols, x, bias + r, y + r);
    // The last block, 8 to 56 rows, vector by vector (its stride is the block's height), up to four at once.
    const long height = rows - r;
    const float* packed = w + r * cols;
    long v = 0;
    for(; height - v >= 32; v += 32)
        affine_tile4(packed + v, height, cols, x, bias + r + v, y + r + v);
    for(; v < height; v += 8)
        affine_tile1(packed + v, height, cols, x, bias + r + v, y + r + v);
}

#undef LSTM_AVX2

#endif // LSTM_X86

const DenseKernels kPortable = {Isa::Portable, "portable", affine_portable};
#if LSTM_X86
const DenseKernels kAvx2Fma = {Isa::Avx2Fma, "avx2+fma", affine_avx2};
#endif

} // namespace

const DenseKernels& dense_kernels(Isa isa)
{
    // Same availability as the activations of that instruction set; this throws when it is missing.
    activations::kernels::kernels(isa);
#if LSTM_X86
    if(isa == Isa::Avx2Fma)
        return kAvx2Fma;
#endif
    return kPortable;
}

} // namespace neural::lstm
