#pragma once

#include <juce_core/juce_core.h>

/**
 * What the editor's meters show: the level law from dB to meter height, the ballistics of the displayed
 * peak and RMS values between timer ticks, and the readout text.
 * Trap: the displayed peak falls 1.8 dB per tick towards -60 dB, not towards the new peak, so a slowly
 * decaying input makes it alternate between the fallen and the current value.
 */
namespace drovenmark::meter_display
{
// The meter timer's rate: JUCE turns it into a period of 41 ms.
constexpr int timerHz = 24;
constexpr float floorDb = -60.0f;
constexpr float peakFallPerTickDb = 1.8f;
constexpr float rmsFallDbPerSecond = 40.0f;
constexpr double maxTickSeconds = 0.25;

// 0 at -60 dB and below, 0.5 at -12 dB, 1 at 0 dB and above: the upper half spans 12 dB, the lower 48 dB.
inline float levelToHeight(float db)
{
    if(db > -12.0f)
        return 0.5f + 0.5f * juce::jmin(1.0f, (db + 12.0f) / 12.0f);
    const float lower = (db + 60.0f) / 48.0f;
    return lower < 0.0f ? 0.0f : 0.5f * juce::jmin(1.0f, lower);
}

// The displayed peak after a tick whose peak since the previous tick is `peak`.
inline float nextPeak(float held, float peak)
{
    return held > peak ? juce::jmax(held - peakFallPerTickDb, floorDb) : peak;
}

// The displayed peak after `ticks` ticks without a new peak, as when the timer was stopped.
inline float fallenPeak(float held, int ticks)
{
    return juce::jmax(held - peakFallPerTickDb * static_cast<float>(juce::jmax(0, ticks)), floorDb);
}

// The displayed RMS after a tick of `seconds` whose current RMS is `rms`: rises at once, falls 40 dB/s.
inline float nextRms(float held, float rms, float seconds)
{
    return rms >= held ? rms : juce::jmax(held - rmsFallDbPerSecond * seconds, rms);
}

// The tick length in seconds from two millisecond counter readings: never negative, at most 0.25 s.
inline double tickSeconds(double previousMs, double nowMs)
{
    return juce::jlimit(0.0, maxTickSeconds, (nowMs - previousMs) / 1000.0);
}

// "-60dB" at or below -59.95 dB, otherwise the level with one decimal ("-6.0dB").
inline juce::String readoutText(float db)
{
    return db <= -59.95f ? juce::String("-60dB") : juce::String(db, 1) + "dB";
}
} // namespace drovenmark::meter_display
