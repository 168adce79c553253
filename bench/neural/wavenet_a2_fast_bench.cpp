// The A2 fast model against the straight-loop reference, per block size: ns per sample ("time/sample") and
// the multiple of real time at 48 kHz on one core ("x_realtime48k").

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "a2_document.h"
#include "fma_limit.h"
#include "model_counters.h"
#include "neural/products.h"
#include "neural/wavenet/a2_fast.h"
#include "neural/wavenet/a2_fast_model.h"
#include "support/a2_reference.h"

namespace
{

namespace a2 = neural::wavenet::a2_fast;

// The one rate given to config creation, model creation and Reset.
constexpr double kSampleRate = 48000.0;

// Args: block size, instruction set (3 channels only).
template <int CH> void BM_A2Fast(benchmark::State& state)
{
    // range(0) is the block size; range(1) carries a KernelIsa value cast to int by the argument
    // lists below.
    const int block = static_cast<int>(state.range(0));
    const auto isa = static_cast<a2::KernelIsa>(state.range(1));
    // An instruction set the processor lacks ends the case as an error instead of timing something
    // else.
    if(!a2::kernel_isa_supported(isa))
    {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    auto config = a2::create_a2_fast_config(test_support::a2_config(CH), kSampleRate);
    auto model = config->create(bench_support::a2_weights(CH), kSampleRate);
    // A reference dynamic_cast throws std::bad_cast if the config built a model of another type.
    auto& fast = dynamic_cast<a2::A2FastModel<CH>&>(*model);
    // Only the 3-channel model takes an explicit kernel choice. For 8 channels the isa argument
    // has no effect, and the label reports the best instruction set instead.
    if constexpr(CH == 3)
        fast.use_kernels(isa);
    model->SetPrewarmOnReset(false);
    model->Reset(kSampleRate, block);

    // a2_macs(CH) is passed as the work per sample for the comparison against the limit.
    bench_support::time_mono_blocks_against_limit(state, *model, bench_support::a2_input(block),
                                                  bench_support::a2_macs(CH));
    state.SetLabel(CH == 3 ? a2::kernels3(isa).name
                           : neural::products::isa_name(neural::products::best_isa()));
}

template <int CH> void BM_A2Reference(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    a2_reference::A2Reference reference(CH, bench_support::a2_weights(CH));
    const std::vector<double> xd = bench_support::a2_input(block);
    // The input comes as doubles while the reference takes floats, so it is narrowed once, outside
    // the timed loop.
    std::vector<float> x(xd.begin(), xd.end());
    std::vector<float> y(static_cast<std::size_t>(block));
    for(auto _ : state)
    {
        reference.process(x.data(), y.data(), block);
        // These keep the compiler from dropping the process call, whose output is otherwise
        // unused.
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    bench_support::set_sample_counters(state, block);
    state.SetLabel("scalar reference");
}

// Sixteen cases: four instruction sets by four block sizes; unsupported ones are skipped at run
// time.
void fast3_args(benchmark::internal::Benchmark* b)
{
    for(a2::KernelIsa isa :
        {a2::KernelIsa::Avx2Fma, a2::KernelIsa::Sse2, a2::KernelIsa::Neon, a2::KernelIsa::Portable})
        for(int block : {32, 128, 512, 2048})
            b->Args({block, static_cast<int>(isa)});
}

// Portable fills the second argument so that BM_A2Fast<8> has an instruction set to check; the
// reference ignores it.
void block_args(benchmark::internal::Benchmark* b)
{
    for(int block : {32, 128, 512, 2048})
        b->Args({block, static_cast<int>(a2::KernelIsa::Portable)});
}

BENCHMARK(BM_A2Fast<3>)->Apply(fast3_args)->ArgNames({"block", "isa"});
BENCHMARK(BM_A2Reference<3>)->Apply(block_args)->ArgNames({"block", ""});
BENCHMARK(BM_A2Fast<8>)->Apply(block_args)->ArgNames({"block", ""});
BENCHMARK(BM_A2Reference<8>)->Apply(block_args)->ArgNames({"block", ""});

} // namespace
