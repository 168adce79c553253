#pragma once

#include <cstdint>

#include "neural/engine_limits.h"

/// What a model, or a part of one, costs the engine, for the memory and work limits (neural/engine_limits.h):
/// the bytes it holds, its block buffers counted for blocks of limits::kReferenceBlock frames, and the
/// operations one sample costs. Computed from a shape before anything of that shape is built, so that a
/// document past a limit is refused before it is allocated.
/// Sums stay far inside 64 bits for any shape within the other limits.
namespace neural
{

struct Cost
{
    std::int64_t memory_bytes = 0;
    std::int64_t operations = 0;

    Cost& operator+=(const Cost& other)
    {
        memory_bytes += other.memory_bytes;
        operations += other.operations;
        return *this;
    }
};

namespace cost
{

/// Operations one value of an element-wise pass over a block costs (a copy, a sum, a scaling by a gain or a
/// row of a FiLM): about what four multiply-adds of the product kernels take.
inline constexpr std::int64_t kElementOperations = 4;

/// Operations one multiply-add of the per-channel (depthwise) kernels costs: every multiply-add loads its
/// input, so they run at about half the product kernels' rate.
inline constexpr std::int64_t kDepthwiseOperations = 2;

/// What a FiLM costs a frame besides its mix of the condition: a narrow FiLM's pass over its rows, and its
/// call (as often as every 32 frames) spread over the frames; and per modulated row the scale and shift
/// computed and applied, as four element-wise passes.
inline constexpr std::int64_t kFiLMOperations = 64;
inline constexpr std::int64_t kFiLMRowOperations = 4 * kElementOperations;

/// Bytes of `count` single-precision values.
inline constexpr std::int64_t floats(std::int64_t count)
{
    return 4 * count;
}

/// Bytes of a block buffer of `rows` single-precision values per frame.
inline constexpr std::int64_t block_floats(std::int64_t rows)
{
    return floats(rows * limits::kReferenceBlock);
}

/// `rows` rounded up to the products' row blocks of 8, the rows the product kernels store and run.
inline constexpr std::int64_t padded_rows(std::int64_t rows)
{
    return (rows + 7) / 8 * 8;
}

/// A dense weight matrix of `rows` x `cols` as the layers keep it: the matrix itself and its packed copy.
/// Returns its memory and the multiply-adds a frame costs through it.
inline constexpr Cost dense_product(std::int64_t rows, std::int64_t cols)
{
    return Cost{floats(rows * cols + padded_rows(rows) * cols), padded_rows(rows) * cols};
}

/// The length a model input history grows to: the look-back plus 32 blocks, rounded up to a power of two,
/// and never below the 32 look-backs it starts with.
inline std::int64_t input_history_length(std::int64_t receptive_field)
{
    const std::int64_t need = receptive_field + 32 * limits::kReferenceBlock;
    std::int64_t length = 2;
    while(length < need)
        length *= 2;
    return length > 32 * receptive_field ? length : 32 * receptive_field;
}

} // namespace cost

} // namespace neural
