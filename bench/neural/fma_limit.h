#pragma once

// The multiply-accumulate limit of the core a benchmark runs on: an AVX2 loop of independent FMAs (8 lanes
// each, 16 MACs per cycle on cores with two FMA units), timed in the same run as the model beside it, so a
// model's figure can be given as a multiple of what the core could do at best.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "model_counters.h"
#include "neural/dsp.h"

#if(defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define BENCH_FMA_LIMIT 1
#else
#define BENCH_FMA_LIMIT 0
#endif

namespace bench_support
{

#if BENCH_FMA_LIMIT
/// Twelve chains of dependent FMAs, enough to cover the FMA latency on both units.
__attribute__((target("avx2,fma"))) inline double fma_loop_seconds_per_mac(long iterations)
{
    __m256 acc[12];
    for(int i = 0; i < 12; ++i)
        acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i));
    const __m256 a = _mm256_set1_ps(0.999f);
    const __m256 b = _mm256_set1_ps(0.0001f);
    const auto start = std::chrono::steady_clock::now();
    for(long n = 0; n < iterations; ++n)
        for(int i = 0; i < 12; ++i)
            acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    const auto stop = std::chrono::steady_clock::now();
    __m256 sum = acc[0];
    for(int i = 1; i < 12; ++i)
        sum = _mm256_add_ps(sum, acc[i]);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(stop - start).count() /
           (static_cast<double>(iterations) * 12.0 * 8.0);
}
#endif

/// Seconds per multiply-accumulate at the FMA limit: the best of a few short runs; 0 where there is no AVX2.
inline double fma_seconds_per_mac()
{
#if BENCH_FMA_LIMIT
    if(!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")))
        return 0.0;
    double best = 1.0;
    for(int run = 0; run < 5; ++run)
        best = std::min(best, fma_loop_seconds_per_mac(200000));
    return best;
#else
    return 0.0;
#endif
}

/// Runs `model` on the same mono block as time_mono_blocks does, and adds the model's place against the FMA
/// limit measured just before and just after it on this core: "limit/sample" (seconds per frame at 16 MACs
/// per cycle for `macs_per_sample`) and "x_limit" (time/sample over limit/sample). Both model figures come
/// from the library's own time (CPU time), so time the process spends preempted on a busy machine counts in
/// neither; the limit is the best of short runs for the same reason.
inline void time_mono_blocks_against_limit(benchmark::State& state, neural::DSP& model,
                                           std::vector<double> input, double macs_per_sample)
{
    const double before = fma_seconds_per_mac();
    time_mono_blocks(state, model, std::move(input));
    const double after = fma_seconds_per_mac();
    const double per_mac = std::min(before, after);
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
    state.counters["MACs/sample"] = macs_per_sample;
    if(per_mac > 0.0 && frames > 0.0)
    {
        state.counters["limit/sample"] = per_mac * macs_per_sample;
        // A rate over the measured time, inverted: time / (frames x limit per frame).
        state.counters["x_limit"] = benchmark::Counter(
            frames * per_mac * macs_per_sample, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

} // namespace bench_support
