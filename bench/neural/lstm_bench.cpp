// LSTM model: one layer, mono, per hidden size, with the exact and the fast tanh; BM_LSTMPortable through
// the kernels of a processor without AVX2 and FMA.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "model_counters.h"
#include "neural/activations.h"
#include "neural/lstm.h"
#include "portable_kernels.h"

namespace
{

constexpr int kBlock = 256;

// Args: hidden size, fast tanh (0 or 1).
void run_lstm(benchmark::State& state)
{
    const int hidden = static_cast<int>(state.range(0));
    const bool fast = state.range(1) != 0;
    state.SetLabel(fast ? "fast tanh" : "exact tanh");
    if(fast)
        neural::activations::Activation::enable_fast_tanh();

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    std::vector<float> weights(static_cast<std::size_t>(4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1));
    for(auto& w : weights)
        w = dist(rng);
    neural::lstm::LSTM model(1, 1, 1, 1, hidden, weights, 48000.0);

    std::vector<double> input(kBlock);
    for(auto& x : input)
        x = dist(rng);
    bench_support::time_mono_blocks(state, model, input);
    if(fast)
        neural::activations::Activation::disable_fast_tanh();
}
void BM_LSTM(benchmark::State& state)
{
    run_lstm(state);
}

void BM_LSTMPortable(benchmark::State& state)
{
    const bench_support::PortableKernels portable;
    run_lstm(state);
}

BENCHMARK(BM_LSTM)->ArgsProduct({{8, 16, 32, 64}, {0, 1}});
BENCHMARK(BM_LSTMPortable)->ArgsProduct({{8, 16, 32, 64}, {0, 1}});

} // namespace
