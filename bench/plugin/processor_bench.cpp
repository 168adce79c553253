// What a host sees of the processor: the time of one processBlock call, as the mean and the 99th percentile
// over the run, and the multiple of real time that the mean allows on one core; and the time from a profile
// change to its installation.
//
// Cases, each named chain/<case>/<layout>/<rate>/<block>:
//   worst_case      both pedals active (pedal B is bypassed by default), stereo
//   default_preset  the default parameters (pedal B bypassed), stereo
//   mono_track      the default parameters on a mono track, the usual guitar track
//   caches_evicted  the worst case with 8 MiB written between blocks, as a host running other plug-ins
//                   leaves the caches
// The two channels get different signals (two pickups' worth of string noise), so nothing is shared between
// them; only processBlock is timed, not the host's copies into its buffer.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
enum class Preset
{
    WorstCase,
    Default,
};

struct ChainCase
{
    const char* name;
    Preset preset;
    int channels;
    bool evictCaches;
    double rate;
    int block;
};

constexpr size_t kEvictionBytes = 8u << 20;

void runChain(benchmark::State& state, const ChainCase& c)
{
    DrovenmarkAudioProcessor p;
    if(c.channels == 1 && !drovenmark_test::useMonoLayout(p))
    {
        state.SkipWithError("mono layout refused");
        return;
    }
    if(c.preset == Preset::WorstCase)
        drovenmark_test::setParameter(p, "pedalBBypass", 0.0f);
    p.prepareToPlay(c.rate, c.block);
    const bool pedalB = c.preset == Preset::WorstCase;
    if(!p.waitForPendingModelLoads(30000) || p.getActiveModel(0, c.channels - 1) == nullptr ||
       (pedalB && p.getActiveModel(1, c.channels - 1) == nullptr))
    {
        state.SkipWithError("profiles did not load");
        return;
    }

    const int length = static_cast<int>(c.rate * 4);
    const std::vector<float> signals[2] = {drovenmark_test::makeGuitarSignal(c.rate, length, 12345),
                                           drovenmark_test::makeGuitarSignal(c.rate, length, 777)};
    juce::AudioBuffer<float> buffer(c.channels, c.block);
    juce::MidiBuffer midi;
    std::vector<char> eviction(c.evictCaches ? kEvictionBytes : 0);
    std::vector<double> blockSeconds;
    blockSeconds.reserve(1 << 20);
    size_t position = 0;
    for(auto _ : state)
    {
        if(position + static_cast<size_t>(c.block) > signals[0].size())
            position = 0;
        for(int ch = 0; ch < c.channels; ++ch)
            buffer.copyFrom(ch, 0, signals[ch].data() + position, c.block);
        position += static_cast<size_t>(c.block);
        if(c.evictCaches)
        {
            std::memset(eviction.data(), static_cast<int>(position & 0xFF), eviction.size());
            benchmark::ClobberMemory();
        }

        const auto start = std::chrono::steady_clock::now();
        p.processBlock(buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        if(blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back(seconds);
    }
    if(blockSeconds.empty())
        return;

    double total = 0.0;
    for(double s : blockSeconds)
        total += s;
    const double mean = total / static_cast<double>(blockSeconds.size());
    const auto p99 = blockSeconds.begin() + static_cast<std::ptrdiff_t>(blockSeconds.size() * 99 / 100);
    std::nth_element(blockSeconds.begin(), p99, blockSeconds.end());
    const double blockAudioSeconds = c.block / c.rate;
    // Plain numbers (no rate flags, which would divide by the run time and print "/s").
    state.counters["mean_us"] = mean * 1e6;
    state.counters["p99_us"] = *p99 * 1e6;
    state.counters["x_realtime"] = blockAudioSeconds / mean;
    state.counters["core_percent"] = 100.0 * mean / blockAudioSeconds;
}

// From the parameter change (as the host or the editor makes it) until the loader has installed the new pair.
void BM_ProfileSwitch(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(rate, 512);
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
    ->Arg(96000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

std::vector<ChainCase> chainCases()
{
    std::vector<ChainCase> cases;
    for(double rate : {44100.0, 48000.0, 96000.0})
    {
        cases.push_back({"worst_case", Preset::WorstCase, 2, false, rate, 512});
        cases.push_back({"default_preset", Preset::Default, 2, false, rate, 512});
        cases.push_back({"mono_track", Preset::Default, 1, false, rate, 512});
        cases.push_back({"caches_evicted", Preset::WorstCase, 2, true, rate, 512});
    }
    for(double rate : {48000.0, 96000.0})
        cases.push_back({"worst_case", Preset::WorstCase, 2, false, rate, 64});
    return cases;
}

void registerChainCases()
{
    for(const ChainCase& c : chainCases())
    {
        const std::string name = std::string("chain/") + c.name + (c.channels == 1 ? "/mono/" : "/stereo/") +
                                 std::to_string(static_cast<int>(c.rate)) + "/" + std::to_string(c.block);
        benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { runChain(state, c); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    registerChainCases();
    benchmark::Initialize(&argc, argv);
    if(benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
