// The general WaveNet on the A2 document of the fast-path benchmark (same configuration, same weights), per
// block size: ns per sample ("time/sample") and the multiple of real time at 48 kHz on one core
// ("x_realtime48k"), to read beside BM_A2Fast. BM_A2GeneralPortable<8> runs the 8-channel one through the
// kernels of a processor without AVX2 and FMA.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "a2_document.h"
#include "fma_limit.h"
#include "model_counters.h"
#include "neural/dsp.h"
#include "neural/wavenet/config.h"
#include "portable_kernels.h"

namespace
{

constexpr double kSampleRate = 48000.0;

template <int CH> void BM_A2General(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    std::unique_ptr<neural::DSP> model =
        neural::wavenet::parse_config_json(test_support::a2_config(CH), kSampleRate)
            .create(bench_support::a2_weights(CH), kSampleRate);
    model->SetPrewarmOnReset(false);
    model->Reset(kSampleRate, block);

    bench_support::time_mono_blocks_against_limit(state, *model, bench_support::a2_input(block),
                                                  bench_support::a2_macs(CH));
    state.SetLabel("general network");
}

void block_args(benchmark::internal::Benchmark* b)
{
    for(int block : {32, 128, 512, 2048})
        b->Args({block});
}

template <int CH> void BM_A2GeneralPortable(benchmark::State& state)
{
    const bench_support::PortableKernels portable;
    BM_A2General<CH>(state);
}

BENCHMARK(BM_A2General<3>)->Apply(block_args)->ArgNames({"block"});
BENCHMARK(BM_A2General<8>)->Apply(block_args)->ArgNames({"block"});
BENCHMARK(BM_A2GeneralPortable<8>)->Apply(block_args)->ArgNames({"block"});

} // namespace
