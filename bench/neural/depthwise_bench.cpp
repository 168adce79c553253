// The per-channel convolution kernels alone, over a history of one block plus the taps' look-back:
// "MAC/s" is multiply-adds per second (taps x channels per frame), to compare with the dense products.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "neural/depthwise_kernels.h"
#include "neural/products.h"

namespace
{

// Args: channels, taps, dilation, block frames, instruction set (0 portable, 1 AVX2).
void BM_DepthwiseKernel(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int taps = static_cast<int>(state.range(1));
    const long dilation = state.range(2);
    const int frames = static_cast<int>(state.range(3));
    const auto isa = state.range(4) == 1 ? neural::depthwise::Isa::Avx2 : neural::depthwise::Isa::Portable;
    if(isa == neural::depthwise::Isa::Avx2 &&
       !neural::products::isa_supported(neural::products::Isa::Avx2Fma))
    {
        state.SkipWithError("no AVX2 here");
        return;
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<Eigen::VectorXf> gains(static_cast<std::size_t>(taps), Eigen::VectorXf(channels));
    for(auto& tap : gains)
        for(int c = 0; c < channels; ++c)
            tap(c) = dist(rng);
    neural::depthwise::PackedGains packed;
    packed.assign(gains);
    const long lookback = (taps - 1) * dilation;
    std::vector<float> history(static_cast<std::size_t>((lookback + frames) * channels));
    for(float& x : history)
        x = dist(rng);
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    neural::depthwise::Convolution c;
    c.gains = &packed;
    c.newest = history.data() + lookback * channels;
    c.dilation = dilation;
    c.out = out.data();
    c.frames = frames;
    for(auto _ : state)
    {
        neural::depthwise::convolve(c, isa);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["MAC/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames * channels * taps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DepthwiseKernel)->ArgsProduct({{1, 3, 16, 256}, {3, 1024}, {1, 23}, {32, 256}, {0, 1}});

} // namespace
