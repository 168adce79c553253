/*
 * Keeps a convolution's input history in one column-major matrix. Blocks are written at write_pos
 * and read back up to max_lookback columns before it. When the next block would run past the end,
 * the last max_lookback columns move to the front, so every read stays contiguous.
 */
#include "neural/ring_buffer.h"

#include <cstring>

namespace neural
{

void RingBuffer::Reset(int channels, int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    // With max_lookback 4 and max_buffer_size 8 this gives 20 columns, and writing starts at
    // column 4 so that the first look-backs read zeros.
    storage = Eigen::MatrixXf::Zero(channels, max_buffer_size + 2 * max_lookback);
    write_pos = max_lookback;
}

void RingBuffer::Write(const Eigen::MatrixXf& input, int num_frames)
{
    WriteSlot(num_frames);
    storage.middleCols(write_pos, num_frames) = input.leftCols(num_frames);
}

float* RingBuffer::WriteSlot(int num_frames)
{
    if(NeedsRewind(num_frames))
        Rewind();
    return storage.data() + write_pos * storage.rows();
}

RingBuffer::ConstView RingBuffer::Read(int num_frames, long lookback) const
{
    return storage.middleCols(write_pos - lookback, num_frames);
}

void RingBuffer::Advance(int num_frames)
{
    write_pos += num_frames;
}

bool RingBuffer::NeedsRewind(int num_frames) const
{
    return write_pos + num_frames > storage.cols();
}

void RingBuffer::Rewind()
{
    if(max_lookback > 0)
    {
        // Columns are contiguous in column-major storage; source and destination may overlap.
        const Eigen::Index rows = storage.rows();
        float* data = storage.data();
        // Copies the max_lookback columns just before write_pos to columns 0 onward, which lines
        // up with write_pos being reset to max_lookback.
        std::memmove(data, data + (write_pos - max_lookback) * rows,
                     sizeof(float) * static_cast<std::size_t>(max_lookback * rows));
    }
    write_pos = max_lookback;
}

} // namespace neural
