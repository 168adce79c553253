// The per-channel convolution kernels of both instruction sets against the same sums written as a plain loop.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "neural/conv.h"
#include "neural/depthwise_kernels.h"
#include "neural/model_cost.h"
#include "neural/products.h"

namespace
{

namespace depthwise = neural::depthwise;

std::vector<float> random_floats(std::size_t count, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> values(count);
    for(float& v : values)
        v = dist(rng);
    return values;
}

// out[t C + c] = ((sum over k of gain_k[c] x[(t - (K - 1 - k) d) C + c]) + bias[c]) + add[t C + c], each
// product and sum rounded to float, summed from zero in tap order.
std::vector<float> plain_sums(const std::vector<Eigen::VectorXf>& gains, const Eigen::VectorXf* bias,
                              const float* newest, long dilation, const std::vector<float>* add, int frames)
{
    const int channels = static_cast<int>(gains.front().size());
    const int taps = static_cast<int>(gains.size());
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    for(int t = 0; t < frames; ++t)
        for(int c = 0; c < channels; ++c)
        {
            float sum = 0.0f;
            for(int k = 0; k < taps; ++k)
                sum = sum + gains[static_cast<std::size_t>(k)](c) *
                                newest[(t - (taps - 1 - k) * dilation) * channels + c];
            if(bias != nullptr)
                sum = sum + (*bias)(c);
            const std::size_t i = static_cast<std::size_t>(t * channels + c);
            if(add != nullptr)
                sum = sum + (*add)[i];
            out[i] = sum;
        }
    return out;
}

std::vector<depthwise::Isa> supported_isas()
{
    std::vector<depthwise::Isa> isas{depthwise::Isa::Portable};
    if(neural::products::isa_supported(neural::products::Isa::Avx2Fma))
        isas.push_back(depthwise::Isa::Avx2);
    return isas;
}

// Channel counts that divide the vectors, and ones that do not (their gains repeat over 8 x channels
// floats); kernels within one chunk of taps and across several; blocks shorter than a vector, between the
// kernels' tiles and past them; with a bias, a signal added, and the output written over that signal.
TEST(DepthwiseKernels, BothFormsComputeThePlainSumsAndRunEachMultiplyAddOnce)
{
    std::mt19937 rng(17);
    int variant = 0;
    for(const int channels : {1, 3, 5, 8, 12, 256})
        for(const int taps : {1, 2, 5, 65, 200})
            for(const long dilation : {1L, 3L})
                for(const int frames : {1, 3, 8, 9, 33, 257})
                {
                    if(static_cast<long>(channels) * taps * frames > 2'000'000)
                        continue;
                    ++variant;
                    const bool with_bias = variant % 2 == 0;
                    const int add_kind = variant % 3; // 0: none, 1: a signal, 2: the output itself
                    std::vector<Eigen::VectorXf> gains;
                    for(int k = 0; k < taps; ++k)
                    {
                        const auto values = random_floats(static_cast<std::size_t>(channels), rng);
                        gains.push_back(Eigen::Map<const Eigen::VectorXf>(values.data(), channels));
                    }
                    const auto bias_values = random_floats(static_cast<std::size_t>(channels), rng);
                    const Eigen::VectorXf bias =
                        Eigen::Map<const Eigen::VectorXf>(bias_values.data(), channels);
                    const long lookback = (taps - 1) * dilation;
                    const auto history =
                        random_floats(static_cast<std::size_t>((lookback + frames) * channels), rng);
                    const float* newest = history.data() + lookback * channels;
                    const auto signal = random_floats(static_cast<std::size_t>(frames * channels), rng);
                    const std::vector<float> expected =
                        plain_sums(gains, with_bias ? &bias : nullptr, newest, dilation,
                                   add_kind != 0 ? &signal : nullptr, frames);

                    depthwise::PackedGains packed, packed_bias;
                    packed.assign(gains);
                    packed_bias.assign(bias);
                    for(const depthwise::Isa isa : supported_isas())
                    {
                        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(taps) +
                                     " taps, dilation " + std::to_string(dilation) + ", " +
                                     std::to_string(frames) + " frames, " +
                                     (isa == depthwise::Isa::Avx2 ? "AVX2" : "portable") +
                                     (with_bias ? ", bias" : "") +
                                     (add_kind == 1   ? ", added"
                                      : add_kind == 2 ? ", added in place"
                                                      : ""));
                        // A float past the block shows a write beyond it.
                        std::vector<float> out(static_cast<std::size_t>(frames * channels) + 8,
                                               std::numeric_limits<float>::quiet_NaN());
                        if(add_kind == 2)
                            std::copy(signal.begin(), signal.end(), out.begin());
                        depthwise::Convolution c;
                        c.gains = &packed;
                        c.bias = with_bias ? &packed_bias : nullptr;
                        c.newest = newest;
                        c.dilation = dilation;
                        c.add = add_kind == 1 ? signal.data() : add_kind == 2 ? out.data() : nullptr;
                        c.out = out.data();
                        c.frames = frames;
                        EXPECT_EQ(depthwise::convolve(c, isa),
                                  static_cast<std::int64_t>(frames) * channels * taps);
                        for(std::size_t i = 0; i < expected.size(); ++i)
                            ASSERT_EQ(out[i], expected[i]) << "float " << i;
                        for(std::size_t i = expected.size(); i < out.size(); ++i)
                            ASSERT_TRUE(std::isnan(out[i])) << "written past the block at " << i;
                    }
                }
}

// What a per-channel convolution or 1x1 counts a frame is what its kernel runs: its multiply-adds (at the
// per-channel rate) and its bias; no padding.
TEST(DepthwiseKernels, TheLayersCountTheMultiplyAddsTheKernelRuns)
{
    for(const auto& [channels, taps] : {std::pair<int, int>{1, 1024}, {5, 3}, {256, 7}})
    {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(taps) + " taps");
        const std::int64_t run = static_cast<std::int64_t>(channels) * taps;
        EXPECT_EQ(neural::Conv1D::cost(channels, channels, taps, true, 2, channels).operations,
                  run * neural::cost::kDepthwiseOperations + channels);
        EXPECT_EQ(neural::Conv1x1::cost(channels, channels, false, channels).operations,
                  channels * neural::cost::kDepthwiseOperations);
    }
}

} // namespace
