#pragma once

#include "neural/activation_kernels.h"

namespace neural::lstm
{

/// The LSTM's dense products for one instruction set: y = b + W x over a column-major W whose column j
/// starts at w + j * rows (rows run consecutively, so a column is one sweep of vectors). `rows` is a
/// multiple of 8: the owner pads its gate and head matrices with zero rows. Each row adds its products to
/// its bias in column order, so the rows' results do not depend on the padding. Real-time safe.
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
