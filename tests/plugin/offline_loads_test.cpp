// Profile changes while the host processes offline (an export): each one is in place from the block that
// brought it, so that offline renders come out the same every time.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <array>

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
} // namespace
