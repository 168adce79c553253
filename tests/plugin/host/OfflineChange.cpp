/*
 * Renders a guitar-like signal offline through the bundle at each sample rate and compares the
 * renders sample by sample. render builds a fresh instance for every call and copies the same
 * signal into both channels, so every render starts from the same state. runOfflineChangeChecks
 * renders four times per rate: the same profile change twice, once with only Pedal B on, and once
 * with the new profiles set with block -1. firstDifference finds where two renders part, and
 * largestDifference measures how far apart they are.
 */
#include "OfflineChange.h"

#include "Checker.h"
#include "FileRender.h"
#include "HostSession.h"
#include "support/GuitarSignal.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace drovenmark_host
{
namespace
{
constexpr int kBlock = 512;
// Frame 50 * 512 = 25600, which is about 0.53 s at 48 kHz and 0.58 s at 44.1 kHz.
constexpr int kChangeBlock = 50; // within the chord that starts 0.5 s in
constexpr double kSeconds = 1.2;
constexpr double kTailSeconds = 0.3;

// Pedal B on (it is bypassed by default), so that both pedals run; the profiles as normalised choices.
const Setting kPedalBOn{6, 0.0f, -1};
const float kFear = 3.0f / 18.0f, kKill = 9.0f / 18.0f;

std::optional<juce::AudioBuffer<float>> render(const juce::File& bundle, double rate,
                                               const std::vector<Setting>& settings)
{
    // A new instance for every render, so nothing carries from one render into the next; null ends
    // the render with no audio.
    auto instance = HostSession::instantiateOrReport(bundle, rate, kBlock);
    if(instance == nullptr)
        return std::nullopt;
    const auto signal = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(kSeconds * rate));
    juce::AudioBuffer<float> audio(2, static_cast<int>(signal.size()));
    // The one-channel signal goes into both channels.
    for(int c = 0; c < 2; ++c)
        audio.copyFrom(c, 0, signal.data(), audio.getNumSamples());
    renderOffline(*instance, audio, rate, kBlock, settings);
    return audio;
}

// The first frame from `from` on where the two renders differ in any channel, or -1.
int firstDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    // Exact float comparison, so a difference in any bit counts, as the repeat check needs.
    for(int i = from; i < a.getNumSamples(); ++i)
        for(int c = 0; c < 2; ++c)
            if(a.getSample(c, i) != b.getSample(c, i))
                return i;
    return -1;
}

juce::String number(double x)
{
    // Three significant digits, e.g. 0.000123456 prints as 0.000123.
    return juce::String::formatted("%.3g", x);
}

double largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
{
    // Takes the largest gap over both channels from `from` to the end; it stays 0 when `from` is
    // at or past the end.
    double largest = 0.0;
    for(int c = 0; c < 2; ++c)
        for(int i = from; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(double(a.getSample(c, i)) - double(b.getSample(c, i))));
    return largest;
}
} // namespace

int runOfflineChangeChecks(const juce::File& bundle)
{
    Checker checks;
    for(const double rate : {48000.0, 44100.0})
    {
        std::cout << "== " << rate << " Hz, blocks of " << kBlock << ", both profiles changed with block "
                  << kChangeBlock << std::endl;
        const std::vector<Setting> unchanged{kPedalBOn};
        const std::vector<Setting> changed{kPedalBOn, {1, kFear, kChangeBlock}, {4, kKill, kChangeBlock}};
        const std::vector<Setting> fromStart{kPedalBOn, {1, kFear, -1}, {4, kKill, -1}};
        // The repeated render tests that the output can be reproduced. The unchanged render shows
        // where the change first appears and is the old-profile reference, and the render with the
        // profiles set from block -1 is the new-profile reference.
        auto first = render(bundle, rate, changed);
        auto second = render(bundle, rate, changed);
        auto without = render(bundle, rate, unchanged);
        auto newFromStart = render(bundle, rate, fromStart);
        if(!first || !second || !without || !newFromStart)
        {
            checks.expect(false, "the bundle loads");
            // The failure is recorded once and any remaining rate is skipped.
            break;
        }

        const int again = firstDifference(*first, *second);
        checks.expect(again < 0, again < 0
                                     ? juce::String("two renders are equal to the last bit")
                                     : "two renders differ from frame " + juce::String(again) + " (block " +
                                           juce::String(again / kBlock) + ") on, by up to " +
                                           number(largestDifference(*first, *second, again)));

        // 25600 for block 50, so the first difference must lie in frames 25600 to 26111. A
        // difference earlier, or none at all (-1), fails.
        const int changeFrame = kChangeBlock * kBlock;
        const int differs = firstDifference(*first, *without);
        checks.expect(differs >= changeFrame && differs < changeFrame + kBlock,
                      "the change shows first in block " + juce::String(differs < 0 ? -1 : differs / kBlock) +
                          " (frame " + juce::String(differs) + "; expected within block " +
                          juce::String(kChangeBlock) + ", frames " + juce::String(changeFrame) + " to " +
                          juce::String(changeFrame + kBlock - 1) + ")");

        // At 48 kHz a 57600-frame render compares its last 14400 frames, from frame 43200.
        const int tail = first->getNumSamples() - static_cast<int>(kTailSeconds * rate);
        const double toNew = largestDifference(*first, *newFromStart, tail);
        const double toOld = largestDifference(*first, *without, tail);
        // If toOld is 0, the check fails even when toNew is 0, because 0 < 0 does not hold.
        checks.expect(toNew < 0.1 * toOld, "the last " + juce::String(kTailSeconds) +
                                               " s plays the new profiles: within " + number(toNew) +
                                               " of a render with them from the start, " + number(toOld) +
                                               " from one without the change");
    }
    checks.summary();
    return checks.failures();
}
} // namespace drovenmark_host
