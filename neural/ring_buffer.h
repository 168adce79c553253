#pragma once

#include <cstdint>

#include <Eigen/Dense>

namespace neural
{

/// Input history of a causal convolution: channels x (max_buffer_size + 2 x max_lookback) columns, written a
/// block at a time at `write_pos` and read back up to `max_lookback` frames before it.
/// Trap: set the look-back before `Reset`; `Write` does not move the write position, `Advance` does.
class RingBuffer
{
public:
    using ConstView = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;

    /// Sizes and zeroes the storage for blocks of up to `max_buffer_size` frames. Allocates.
    void Reset(int channels, int max_buffer_size);
    /// Copies the first `num_frames` input columns to the write position, rewinding first when needed.
    void Write(const Eigen::MatrixXf& input, int num_frames);
    /// The write position's first float, rewinding first when needed, for a caller that writes the next
    /// `num_frames` columns itself (one column per frame, `channels` floats each). Calling it again before
    /// `Advance` returns the same place.
    float* WriteSlot(int num_frames);
    /// The `num_frames` columns starting `lookback` frames before the write position.
    ConstView Read(int num_frames, long lookback) const;
    void Advance(int num_frames);
    bool NeedsRewind(int num_frames) const;
    /// Moves the last `max_lookback` columns before the write position to the front.
    void Rewind();

    void SetMaxLookback(long max_lookback_) { max_lookback = max_lookback_; }
    long GetMaxLookback() const { return static_cast<long>(max_lookback); }
    long GetWritePos() const { return static_cast<long>(write_pos); }
    int GetMaxBufferSize() const { return max_buffer_size; }
    const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
    Eigen::MatrixXf storage;
    std::int64_t write_pos = 0;
    std::int64_t max_lookback = 0;
    int max_buffer_size = 0;
};

} // namespace neural
