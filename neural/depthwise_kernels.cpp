/*
 * Packs per-channel gains so that a vector of consecutive floats meets its own channels' gains in
 * the same lanes, and runs a convolution block with the AVX2 or the four-lane kernel. Each tap's
 * gains are repeated over a period that both the channel count and 8 divide. The scalar routine
 * reuses those packed lanes for the floats the vector loops leave over.
 */
#include "neural/depthwise_kernels.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "neural/float4.h"

namespace neural::depthwise
{

std::int64_t PackedGains::period_for(std::int64_t channels)
{
    // A channel count below 1 still gets a period of 8. Example: 3 channels give lcm(3, 8) = 24,
    // which is three 8-float vectors before the channel pattern repeats.
    return channels < 1 ? 8 : std::lcm(channels, std::int64_t{8});
}

std::int64_t PackedGains::bytes(std::int64_t channels, std::int64_t taps)
{
    return static_cast<std::int64_t>(sizeof(float)) * taps * period_for(channels);
}

void PackedGains::assign(const std::vector<Eigen::VectorXf>& taps)
{
    _taps = static_cast<int>(taps.size());
    _channels = taps.empty() ? 0 : static_cast<int>(taps.front().size());
    _period = static_cast<int>(period_for(_channels));
    // Zeroed first, so a set with zero channels still holds taps x 8 floats and returns before
    // reading any gains.
    _data.assign(static_cast<std::size_t>(_taps) * static_cast<std::size_t>(_period), 0.0f);
    if(_channels == 0)
        return;
    for(int k = 0; k < _taps; ++k)
        for(int j = 0; j < _period; ++j)
            _data[static_cast<std::size_t>(k) * static_cast<std::size_t>(_period) +
                  static_cast<std::size_t>(j)] = taps[static_cast<std::size_t>(k)](j % _channels);
}

void PackedGains::assign(const Eigen::VectorXf& gains)
{
    assign(std::vector<Eigen::VectorXf>{gains});
}

namespace detail
{

std::int64_t convolve_scalar(const Convolution& c, long first, long total)
{
    const PackedGains& gains = *c.gains;
    const long period = gains.period();
    const int taps = gains.taps();
    const long step = c.dilation * gains.channels();
    // Points at the oldest tap's frame. With 3 taps, dilation 2 and 4 channels, the step is 8 and
    // it starts 16 floats before `newest`.
    const float* oldest = c.newest - (taps - 1) * step;
    for(long i = first; i < total; ++i)
    {
        // The period is a multiple of the channel count, so this lane carries channel i %
        // channels.
        const long lane = i % period;
        float sum = 0.0f;
        for(int k = 0; k < taps; ++k)
            sum = sum + gains.tap(k)[lane] * oldest[i + k * step];
        if(c.bias != nullptr)
            sum = sum + c.bias->tap(0)[lane];
        if(c.add != nullptr)
            sum = sum + c.add[i];
        c.out[i] = sum;
    }
    // An empty or reversed range counts no work.
    return total > first ? static_cast<std::int64_t>(taps) * (total - first) : 0;
}

namespace portable
{

using V = float4::F4;
constexpr long kLanes = 4;

#define DEPTHWISE_TARGET
#define DEPTHWISE_INLINE inline __attribute__((always_inline))

DEPTHWISE_INLINE V vzero()
{
    return V{};
}
DEPTHWISE_INLINE V vload(const float* p)
{
    return float4::load(p);
}
DEPTHWISE_INLINE V vloadu(const float* p)
{
    return float4::load(p);
}
DEPTHWISE_INLINE void vstore(float* p, V v)
{
    float4::store(p, v);
}
DEPTHWISE_INLINE V vadd(V a, V b)
{
    return a + b;
}
DEPTHWISE_INLINE V vmul(V a, V b)
{
    return a * b;
}

#include "neural/depthwise_kernel_body.inc"

#undef DEPTHWISE_TARGET
#undef DEPTHWISE_INLINE

} // namespace portable

std::int64_t convolve_portable(const Convolution& c)
{
    return portable::convolve_block(c);
}

} // namespace detail

std::int64_t convolve(const Convolution& convolution)
{
    return convolve(convolution, products::best_isa() == products::Isa::Avx2Fma ? Isa::Avx2 : Isa::Portable);
}

std::int64_t convolve(const Convolution& convolution, Isa isa)
{
    if(isa == Isa::Avx2 && !products::isa_supported(products::Isa::Avx2Fma))
        throw std::runtime_error("depthwise: the AVX2 kernel is not available here");
    // Blocks with no frames or no channels skip both kernels and report zero multiply-adds.
    if(convolution.frames < 1 || convolution.gains->channels() < 1)
        return 0;
    return isa == Isa::Avx2 ? detail::convolve_avx2(convolution) : detail::convolve_portable(convolution);
}

} // namespace neural::depthwise
