#pragma once

#include "neural/activation_kernels.h"

namespace neural::lstm
{

/// Rows per block of the packed layout below.
inline constexpr long kPackedBlockRows = 64;

/// Where element (r, c) of a rows x cols matrix sits in the packed layout: blocks of `kPackedBlockRows`
/// rows (the last one shorter), each stored column after column, so that a product streams the matrix front
/// to back while one block of outputs stays in registers. `rows` is a multiple of 8.
inline long packed_index(long rows, long cols, long r, long c)
{
    const long block = r / kPackedBlockRows * kPackedBlockRows;
    const long height = rows - block < kPackedBlockRows ? rows - block : kPackedBlockRows;
    return block * cols + c * height + (r - block);
}

/// The LSTM's dense products for one instruction set: y = b + W x over W in the packed layout. `rows` is a
/// multiple of 8: the owner pads its gate and head matrices with zero rows. Each row adds its products to
/// its bias in column order. Real-time safe.
struct DenseKernels
{
    activations::kernels::Isa isa;
    const char* name;
    void (*affine)(const float* w, long rows, long cols, const float* x, const float* bias, float* y);
};

/// The kernels of `isa`. Throws std::runtime_error when this build or processor lacks them.
const DenseKernels& dense_kernels(activations::kernels::Isa isa);

/// Rows padded to whole 8-float vectors.
inline long padded_rows(long rows)
{
    return (rows + 7) / 8 * 8;
}

} // namespace neural::lstm
