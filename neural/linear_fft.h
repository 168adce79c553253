#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include <unsupported/Eigen/FFT>

namespace neural
{

/// State of the uniformly partitioned FFT convolution of a Linear model: the first H taps run directly, the
/// rest as P partitions of B taps convolved a block of B samples at a time in the frequency domain (N = 2B
/// points) and overlap-added into a 4B-sample accumulator ahead of the current frame.
/// Trap: every vector and the transform engine's plans for size N are built at set-up; a block step on the
/// audio thread must never meet a size it has not seen, or kissfft builds a plan there.
struct LinearFFTState
{
    struct ChannelState
    {
        /// Entries 0..B-1 hold the block being collected; B..N-1 stay zero (padding).
        std::vector<float> input_block;
        /// Spectra of the last P input blocks; slot `ring_index` receives the next one.
        std::vector<std::vector<std::complex<float>>> spectrum_ring;
        /// The tail's output, indexed by frame modulo L.
        std::vector<float> accumulator;
        int fill = 0;
        int ring_index = 0;
    };

    Eigen::FFT<float> fft;
    int block_size = 0;
    int fft_size = 0;
    int head_taps = 0;
    int num_partitions = 0;
    int accumulator_size = 0;
    /// Frames processed since set-up, shared by all channels.
    std::int64_t sample_counter = 0;
    std::vector<std::vector<std::complex<float>>> partition_spectra;
    std::vector<ChannelState> channels;
    std::vector<std::complex<float>> scratch_spectrum;
    std::vector<float> scratch_time;
};

} // namespace neural
