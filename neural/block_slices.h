#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "neural/engine_limits.h"

/// Blocks longer than the reference block (limits::kReferenceBlock frames). A model keeps block buffers for
/// at most that many frames, whatever block the host prepares it for, and runs a longer block in slices of
/// that many: what it holds stays what its memory count says, and no block makes it allocate.
namespace neural
{

/// The frames a model's block buffers hold once it is prepared for blocks of `max_buffer_size` frames: that
/// size (0 for none), up to the reference block.
inline int block_buffer_frames(int max_buffer_size)
{
    return static_cast<int>(std::clamp<std::int64_t>(max_buffer_size, 0, limits::kReferenceBlock));
}

/// Whether a model prepared for `max_buffer_size` frames must grow its block buffers for a block of
/// `num_frames`: the block is longer than prepared and the buffers hold less than the reference block. A
/// longer block than the buffers hold once they are that long runs in slices instead.
inline bool needs_longer_block_buffers(int max_buffer_size, int num_frames)
{
    return num_frames > max_buffer_size && max_buffer_size < limits::kReferenceBlock;
}

/// Runs a block as consecutive slices of at most a given length, each through the channel pointers moved
/// to the slice's first frame. The pointer arrays are sized when the model is built, so slicing allocates
/// nothing.
/// Trap: it allocates its arrays for the channel counts it is given, so build it only once the model has
/// checked them.
class BlockSlicer
{
public:
    /// For no channels: a model whose counts are still unchecked assigns the real one later.
    BlockSlicer() = default;
    BlockSlicer(int in_channels, int out_channels)
        : _inputs(static_cast<std::size_t>(std::max(in_channels, 0))),
          _outputs(static_cast<std::size_t>(std::max(out_channels, 0)))
    {
    }

    /// Calls `process_slice(input, output, frames)` once with the whole block when it is at most
    /// `slice_frames` long, else once per slice, in order. `slice_frames` must be at least 1.
    template <typename ProcessSlice>
    void run(double** input, double** output, int num_frames, int slice_frames, ProcessSlice&& process_slice)
    {
        if(num_frames <= slice_frames)
        {
            process_slice(input, output, num_frames);
            return;
        }
        // In 64 bits: the last step may pass INT_MAX.
        for(std::int64_t start = 0; start < num_frames; start += slice_frames)
        {
            for(std::size_t c = 0; c < _inputs.size(); ++c)
                _inputs[c] = input[c] + start;
            for(std::size_t c = 0; c < _outputs.size(); ++c)
                _outputs[c] = output[c] + start;
            process_slice(_inputs.data(), _outputs.data(),
                          static_cast<int>(std::min<std::int64_t>(slice_frames, num_frames - start)));
        }
    }

private:
    std::vector<double*> _inputs;
    std::vector<double*> _outputs;
};

} // namespace neural
