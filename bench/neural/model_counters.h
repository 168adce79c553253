#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "neural/dsp.h"

namespace bench_support
{

/// Reports a model benchmark per audio sample frame: "time/sample" (seconds per frame, printed with an SI
/// prefix: 23.5n is 23.5 ns) and "x_realtime48k" (how many times faster than real time at 48 kHz it runs;
/// the library prints it as a rate, with a "/s" that means nothing here).
inline void set_sample_counters(benchmark::State& state, long frames_per_iteration)
{
    const double frames = static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iteration);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["time/sample"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime48k"] = benchmark::Counter(frames / 48000.0, benchmark::Counter::kIsRate);
}

/// Runs `model` on the same mono block, `input`, for as long as the benchmark asks, then reports the
/// per-sample counters above.
inline void time_mono_blocks(benchmark::State& state, neural::DSP& model, std::vector<double> input)
{
    const int block = static_cast<int>(input.size());
    std::vector<double> output(input.size());
    double* in[] = {input.data()};
    double* out[] = {output.data()};
    for(auto _ : state)
    {
        model.process(in, out, block);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    set_sample_counters(state, block);
}

} // namespace bench_support
