// The standard WaveNet (two layer arrays of 16 and 8 channels, kernel 3, dilations 1 ... 512, tanh, heads 8
// and 1), with exact and with fast tanh, per block size: ns per sample, multiple of real time at 48 kHz, and
// the multiple of the FMA limit measured in the same run ("x_limit"). BM_StandardWaveNetPortable runs it
// through the kernels of a processor without AVX2 and FMA.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fma_limit.h"
#include "model_counters.h"
#include "neural/activations.h"
#include "neural/get_dsp.h"
#include "portable_kernels.h"
#include "support/standard_wavenet.h"

namespace
{

constexpr double kSampleRate = 48000.0;

// Args: block size, fast tanh (0 or 1).
void run_standard_wavenet(benchmark::State& state)
{
    using neural::activations::Activation;
    const int block = static_cast<int>(state.range(0));
    const bool fast_tanh = state.range(1) != 0;
    if(fast_tanh)
        Activation::enable_fast_tanh();
    std::unique_ptr<neural::DSP> model =
        neural::get_dsp(test_support::standard_wavenet_document(), neural::DspLoadOptions{false});
    model->Reset(kSampleRate, block);
    const std::vector<double> input = test_support::portable_signal(static_cast<std::size_t>(block), 7, 0.5);
    bench_support::time_mono_blocks_against_limit(state, *model, input,
                                                  static_cast<double>(test_support::kStandardWavenetMacs));
    Activation::disable_fast_tanh();
    state.SetLabel(fast_tanh ? "fast tanh" : "tanh");
}

void BM_StandardWaveNet(benchmark::State& state)
{
    run_standard_wavenet(state);
}

void BM_StandardWaveNetPortable(benchmark::State& state)
{
    const bench_support::PortableKernels portable;
    run_standard_wavenet(state);
}

BENCHMARK(BM_StandardWaveNet)->ArgsProduct({{64, 512, 2048}, {0, 1}})->ArgNames({"block", "fast_tanh"});
BENCHMARK(BM_StandardWaveNetPortable)
    ->ArgsProduct({{64, 512, 2048}, {0, 1}})
    ->ArgNames({"block", "fast_tanh"});

} // namespace
