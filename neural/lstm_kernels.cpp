#include "neural/lstm_kernels.h"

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

// Column by column into the output rows: compilers vectorise the inner loop for the baseline's vectors.
void affine_portable(const float* w, long rows, long cols, const float* x, const float* bias, float* y)
{
    for(long r = 0; r < rows; ++r)
        y[r] = bias[r];
    for(long j = 0; j < cols; ++j)
    {
        const float xj = x[j];
        const float* column = w + j * rows;
        for(long r = 0; r < rows; ++r)
            y[r] = y[r] + column[r] * xj;
    }
}

#if LSTM_X86

#define LSTM_AVX2 __attribute__((target("avx2,fma")))

// V vectors of rows kept in registers over every column.
template <int V>
LSTM_AVX2 inline __attribute__((always_inline)) void affine_tile(const float* w, long rows, long cols,
                                                                 const float* x, const float* bias, float* y)
{
    __m256 acc[V];
    for(int v = 0; v < V; ++v)
        acc[v] = _mm256_loadu_ps(bias + 8 * v);
    for(long j = 0; j < cols; ++j)
    {
        const __m256 xj = _mm256_broadcast_ss(x + j);
        const float* column = w + j * rows;
        for(int v = 0; v < V; ++v)
            acc[v] = _mm256_fmadd_ps(_mm256_loadu_ps(column + 8 * v), xj, acc[v]);
    }
    for(int v = 0; v < V; ++v)
        _mm256_storeu_ps(y + 8 * v, acc[v]);
}

LSTM_AVX2 void affine_avx2(const float* w, long rows, long cols, const float* x, const float* bias, float* y)
{
    long r = 0;
    for(; rows - r >= 64; r += 64)
        affine_tile<8>(w + r, rows, cols, x, bias + r, y + r);
    switch((rows - r) / 8)
    {
    case 7:
        affine_tile<7>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 6:
        affine_tile<6>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 5:
        affine_tile<5>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 4:
        affine_tile<4>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 3:
        affine_tile<3>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 2:
        affine_tile<2>(w + r, rows, cols, x, bias + r, y + r);
        break;
    case 1:
        affine_tile<1>(w + r, rows, cols, x, bias + r, y + r);
        break;
    default:
        break;
    }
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
