// Profile changes while the host processes offline (an export): each one is in place from the block that
// brought it, so that offline renders come out the same every time.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <optional>
#include <thread>

namespace
{
using drovenmark_test::profilesLoadable;
using drovenmark_test::setParameter;

constexpr int kBlock = 512;
constexpr int kBlocks = 16;
constexpr int kChangeBlock = 8;
constexpr int kFear = 3, kKill = 9;

// How the new profiles reach the processor just before the change block, on the thread that processes (as
// JUCE's VST3 client applies a host's parameter changes), or by a restored state.
enum class Change
{
    none,
    parameters,
    restoredState,
    // Asked for in real time one block earlier; the change block is the first offline one.
    parametersThenOffline,
};

struct Render
{
    std::vector<float> left;
    std::array<int, 2> loadedAfterChange{-1, -1};
};

juce::MemoryBlock stateWithNewProfiles()
{
    DrovenmarkAudioProcessor source;
    setParameter(source, "pedalBBypass", 0.0f);
    setParameter(source, "pedalAProfile", static_cast<float>(kFear));
    setParameter(source, "pedalBProfile", static_cast<float>(kKill));
    juce::MemoryBlock state;
    source.getStateInformation(state);
    return state;
}

Render render(double rate, Change change)
{
    DrovenmarkAudioProcessor p;
    setParameter(p, "pedalBBypass", 0.0f);
    p.setNonRealtime(change != Change::parametersThenOffline);
    p.prepareToPlay(rate, kBlock);
    const auto state = stateWithNewProfiles();

    const auto signal = drovenmark_test::makeGuitarSignal(rate, kBlock * kBlocks);
    Render out;
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for(int block = 0; block < kBlocks; ++block)
    {
        const bool asked =
            change == Change::parametersThenOffline ? block == kChangeBlock - 1 : block == kChangeBlock;
        if(asked && change == Change::restoredState)
            p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        else if(asked && change != Change::none)
        {
            setParameter(p, "pedalAProfile", static_cast<float>(kFear));
            setParameter(p, "pedalBProfile", static_cast<float>(kKill));
        }
        if(block == kChangeBlock)
            p.setNonRealtime(true);
        for(int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, signal.data() + block * kBlock, kBlock);
        p.processBlock(buffer, midi);
        if(block == kChangeBlock)
            out.loadedAfterChange = {p.getLoadedProfile(0), p.getLoadedProfile(1)};
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + kBlock);
    }
    return out;
}

int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for(size_t i = 0; i < a.size(); ++i)
        if(a[i] != b[i])
            return static_cast<int>(i);
    return -1;
}

TEST(OfflineProfileChange, InPlaceFromTheBlockThatBringsItEveryTime)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    const struct
    {
        double rate;
        Change change;
        const char* what;
        // Blocks before the change ran in real time: they may or may not have the new models, so only the
        // installation at the first offline block is certain.
        bool deterministic;
    } cases[] = {
        {48000.0, Change::parameters, "both profiles changed, 48 kHz", true},
        {44100.0, Change::parameters, "both profiles changed, 44.1 kHz (resampled)", true},
        {48000.0, Change::restoredState, "state restored, 48 kHz", true},
        {44100.0, Change::parametersThenOffline, "changed in real time, then offline, 44.1 kHz", false},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto first = render(c.rate, c.change);
        EXPECT_EQ(first.loadedAfterChange, (std::array<int, 2>{kFear, kKill}));
        if(!c.deterministic)
            continue;
        const auto second = render(c.rate, c.change);
        EXPECT_EQ(firstDifference(first.left, second.left), -1);
        const int differs = firstDifference(first.left, render(c.rate, Change::none).left);
        EXPECT_GE(differs, kChangeBlock * kBlock);
        EXPECT_LT(differs, (kChangeBlock + 1) * kBlock);
    }
}

// Released, a request is only recorded until the next prepare step: an offline block must not wait for it.
TEST(OfflineProfileChange, ABlockAfterReleaseDoesNotWait)
{
    DrovenmarkAudioProcessor p;
    p.setNonRealtime(true);
    p.prepareToPlay(48000.0, kBlock);
    p.releaseResources();
    setParameter(p, "pedalAProfile", static_cast<float>(kFear));
    juce::AudioBuffer<float> buffer(2, kBlock);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    p.processBlock(buffer, midi);
    // Far below the offline wait's time-out, which a block waiting for the request would take.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start,
              0.5 * DrovenmarkAudioProcessor::offlineLoadTimeoutMs);
    EXPECT_EQ(p.getLoadedProfile(0), DrovenmarkAudioProcessor::defaultPedalAProfile);
}
// A release while an offline block waits for loads (an export cancelled from the host's GUI thread, which
// JUCE's VST3 client lets run beside the block) ends the wait at once: the loader drops what it was asked
// for, so nothing the block waits for can come. The release lands while the load is built (at several
// moments) or while the built load waits for its installation (the test holds the swap lock). A newer request
// during the wait is what the block then waits for, and it returns with that profile in place.
TEST(OfflineProfileChange, AWaitEndsAtOnceWhenNothingCanSatisfyIt)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    enum class During
    {
        load,
        installation,
    };
    const struct
    {
        During during;
        int afterMs;  // after the request (a load is built and waits at its installation within 300 ms)
        bool release; // else a newer request
    } cases[] = {
        {During::load, 0, true},  {During::load, 2, true},           {During::load, 5, true},
        {During::load, 10, true}, {During::installation, 300, true}, {During::installation, 300, false},
    };
    double slowest = 0.0;
    for(const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.release ? "release " : "newer request ") + juce::String(c.afterMs) +
                     " ms after the request, during the " +
                     (c.during == During::load ? "load" : "installation"));
        DrovenmarkAudioProcessor p;
        p.setNonRealtime(true);
        p.prepareToPlay(48000.0, kBlock);
        std::atomic<bool> holding{false};
        std::atomic<double> stepAt{0.0};
        // The host's GUI thread; it holds the swap lock first when the step is to land at the installation.
        std::thread host(
            [&]
            {
                std::optional<juce::ScopedLock> hold;
                if(c.during == During::installation)
                    hold.emplace(ProcessorTestAccess::modelSwapLock(p));
                holding = true;
                juce::Thread::sleep(c.afterMs);
                stepAt = juce::Time::getMillisecondCounterHiRes();
                if(c.release)
                    p.releaseResources();
                else
                    setParameter(p, "pedalAProfile", static_cast<float>(kKill));
                juce::Thread::sleep(50);
            });
        while(!holding)
            std::this_thread::yield();
        setParameter(p, "pedalAProfile", static_cast<float>(kFear));
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        const double returnedAt = juce::Time::getMillisecondCounterHiRes();
        host.join();

        if(c.release)
        {
            // Within a few milliseconds here; the bound only tells a wait ended by the release from one that
            // runs into the time-out, under sanitizers and load too.
            const double after = returnedAt - stepAt;
            slowest = std::max(slowest, after);
            EXPECT_LT(after, 0.25 * DrovenmarkAudioProcessor::offlineLoadTimeoutMs);
        }
        else
            EXPECT_EQ(p.getLoadedProfile(0), kKill)
                << "the block returned before the newer request was in place";
    }
    std::cout << "slowest return after a release: " << slowest << " ms" << std::endl;
}
} // namespace
