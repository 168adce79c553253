// Cost of the whole stereo chain per 512-sample block (both pedals active, default profiles) as a multiple of
// real time on one core, and the time from a profile change to its installation.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace
{
constexpr int kBlock = 512;

void BM_ProcessBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    DrovenmarkAudioProcessor p;
    drovenmark_test::setParameter(p, "pedalBBypass", 0.0f);
    p.prepareToPlay(rate, kBlock);
    if(!p.waitForPendingModelLoads(30000) || p.getActiveModel(0, 0) == nullptr ||
       p.getActiveModel(1, 1) == nullptr)
    {
        state.SkipWithError("profiles did not load");
        return;
    }
    const auto signal = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate * 4));
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    size_t position = 0;
    for(auto _ : state)
    {
        // The host's copy into its buffer, a memcpy of 4 KiB, is timed with the block.
        if(position + kBlock > signal.size())
            position = 0;
        for(int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, signal.data() + position, kBlock);
        position += kBlock;
        p.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    // Seconds of stereo audio processed per second of processing time: the multiple of real time.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / rate,
                                                      benchmark::Counter::kIsRate);
    state.counters["core_percent"] = benchmark::Counter(
        kBlock / (100.0 * rate), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessBlock)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// From the parameter change (as the host or the editor makes it) until the loader has installed the new pair.
void BM_ProfileSwitch(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(rate, kBlock);
    if(!p.waitForPendingModelLoads(30000) || p.getActiveModel(0, 0) == nullptr)
    {
        state.SkipWithError("profiles did not load");
        return;
    }
    int index = 0;
    for(auto _ : state)
    {
        index = (index + 5) % DrovenmarkAudioProcessor::numProfiles;
        const auto start = std::chrono::steady_clock::now();
        drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>(index));
        while(p.getLoadedProfile(0) != index)
            std::this_thread::yield();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        p.waitForPendingModelLoads(30000);
    }
}
BENCHMARK(BM_ProfileSwitch)
    ->Arg(44100)
    ->Arg(48000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
