// Linear model: the direct dot product against the partitioned FFT convolution, per kernel length.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "model_counters.h"
#include "neural/linear.h"

namespace
{

// Each process call takes 256 frames, and Reset is sized for the same block.
constexpr int kBlock = 256;

// Args: taps, implementation (1 direct, 2 FFT).
void BM_Linear(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    const auto implementation = static_cast<neural::LinearImplementation>(state.range(1));
    state.SetLabel(implementation == neural::LinearImplementation::FFT ? "fft" : "direct");

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.05f, 0.05f);
    // One value per tap plus one more: 2048 taps take 2049 floats.
    std::vector<float> weights(static_cast<std::size_t>(taps) + 1);
    for(auto& w : weights)
        w = dist(rng);
    neural::Linear model(1, 1, taps, true, weights, 48000.0, implementation);
    // Reset here runs without its prewarm, so setup does only the reset itself.
    model.SetPrewarmOnReset(false);
    model.Reset(48000.0, kBlock);

    std::vector<double> input(kBlock);
    for(auto& x : input)
        x = dist(rng);
    bench_support::time_mono_blocks(state, model, input);
}
// Tap counts sit on and just past 256 and 2048, plus 8193, each with both implementations: ten
// runs.
BENCHMARK(BM_Linear)->ArgsProduct({{256, 257, 2048, 2049, 8193}, {1, 2}});

} // namespace
