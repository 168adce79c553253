#pragma once

// Per-channel convolutions over blocks of frames: each channel convolved with its own taps, no channel mixed
// with another (the depthwise form of a convolution or 1x1, and its bias). Chosen at run time like the
// products (neural/products.h): AVX2 on processors that have it and allow it (neural/kernel_choice.h), four
// float lanes elsewhere.
//
// A block of frames with `channels` floats each is one run of floats; the kernels take it as vectors of
// consecutive floats, whatever the channel count, so no lane is wasted on padding. Each float of a vector
// meets its own channel's gain in the same lane of a gain vector: the gains are stored repeated over a period
// of lcm(channels, 8) floats, the span after which the channel of a float's lane repeats.

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "neural/products.h"

namespace neural::depthwise
{

/// Per-channel gains of a convolution's taps (or of a 1x1, or a bias: one tap), packed for the kernels:
/// tap k's gains repeated over a period of lcm(channels, 8) floats at k x period.
class PackedGains
{
public:
    /// taps[k](c) is the gain of channel c at tap k; every tap has the same channel count. Allocates.
    void assign(const std::vector<Eigen::VectorXf>& taps);
    /// One tap. Allocates.
    void assign(const Eigen::VectorXf& gains);

    int channels() const { return _channels; }
    int taps() const { return _taps; }
    /// Floats per tap: lcm(channels, 8).
    int period() const { return _period; }
    bool empty() const { return _taps == 0 || _channels == 0; }
    /// The period of tap k.
    const float* tap(int k) const { return _data.data() + static_cast<std::ptrdiff_t>(k) * _period; }

    /// lcm(channels, 8).
    static std::int64_t period_for(std::int64_t channels);
    /// Bytes the packed gains of `taps` taps of `channels` channels hold.
    static std::int64_t bytes(std::int64_t channels, std::int64_t taps);

private:
    int _channels = 0;
    int _taps = 0;
    int _period = 0;
    std::vector<float, products::AlignedAllocator<float, 64>> _data;
};

/// For frames t < `frames` and channels c < C (the gains' channel count):
///   out[t C + c] = ((sum over taps k of gain_k[c] x[t C + c - (K - 1 - k) `dilation` C]) + bias[c]) + add[t
///   C + c]
/// where x is `newest`, the block's first frame in a history whose frames lie C floats apart (the taps read
/// up to (K - 1) `dilation` frames before it), and `out` and `add` hold the frames C floats apart. Sums from
/// zero over the taps in order, each product and sum rounded (none fused), then adds the bias and `add` (each
/// left out when null): the same bits on every instruction set, for any block split, as that loop written
/// plainly. `out` must not overlap the history; it may be `add`. Returns the multiply-adds it ran: exactly
/// frames x C x K, every lane of every vector a float of the block. Real-time safe.
struct Convolution
{
    const PackedGains* gains = nullptr;
    const PackedGains* bias = nullptr;
    const float* newest = nullptr;
    long dilation = 1;
    const float* add = nullptr;
    float* out = nullptr;
    int frames = 0;
};

std::int64_t convolve(const Convolution& convolution);

enum class Isa
{
    Portable,
    Avx2,
};

/// The same with the kernel of `isa`, which must be supported (for tests and benchmarks).
std::int64_t convolve(const Convolution& convolution, Isa isa);

namespace detail
{
std::int64_t convolve_portable(const Convolution& convolution);
std::int64_t convolve_avx2(const Convolution& convolution);
/// The floats [first, total) of a block one at a time, in the kernels' order: the kernels' tail.
std::int64_t convolve_scalar(const Convolution& convolution, long first, long total);
} // namespace detail

} // namespace neural::depthwise
