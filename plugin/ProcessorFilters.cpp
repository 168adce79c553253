// Coefficient updates of the tight filter and the tone section, and the gate stage of the chain.
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// About 1/√2, the Butterworth Q, giving a maximally flat second-order response at the tight
// filter's cutoff.
constexpr double kTightQ = 0.7071;
constexpr float kShelfQ = 0.7071f;
constexpr float kLowShelfHz = 500.0f;
constexpr float kHighShelfHz = 2000.0f;
constexpr float kMidPeakHz = 850.0f;
// The tone tilt is 0.06 dB per unit of tone, clamped to ±6 dB: tone 50 gives 3 dB, and tone 150
// would give 9 dB, cut back to 6.
constexpr float kTiltDbPerPercent = 0.06f;
constexpr float kMaxTiltDb = 6.0f;
} // namespace

void DrovenmarkAudioProcessor::updateTightFilterIfNeeded()
{
    const float t = raw.tight->load();
    // Coefficients are recomputed only when the tight value moves by more than 1e-5, and lastTight
    // is recorded even when no sample rate is known yet.
    if(std::abs(t - lastTight) <= 1e-5f)
        return;
    if(currentSampleRate > 0.0)
        for(auto& filter : tightFilters)
            filter.setParams(currentSampleRate, 1000.0 * static_cast<double>(t), kTightQ);
    lastTight = t;
}

void DrovenmarkAudioProcessor::updateEqFilters()
{
    const float tone = raw.tone->load();
    const float mid = raw.mid->load();
    const float shape = raw.shape->load();
    // Exact comparisons are used, so any change of a parameter or of the sample rate rebuilds all
    // three filters on both channels.
    if(tone == lastTone && mid == lastMid && shape == lastShape && currentSampleRate == lastEqSampleRate)
        return;
    lastTone = tone;
    lastMid = mid;
    lastShape = shape;
    lastEqSampleRate = currentSampleRate;

    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    const float tilt = juce::jlimit(-kMaxTiltDb, kMaxTiltDb, kTiltDbPerPercent * tone);
    // The shelves move in opposite directions: a tilt of 3 dB cuts the lows by 3 dB (gain about
    // 0.708) and lifts the highs by 3 dB (about 1.413).
    const float lowGain = juce::Decibels::decibelsToGain(-tilt);
    const float highGain = juce::Decibels::decibelsToGain(tilt);
    const float midGain = juce::Decibels::decibelsToGain(mid);
    const auto low = Coefficients::makeLowShelf(currentSampleRate, kLowShelfHz, kShelfQ, lowGain);
    const auto high = Coefficients::makeHighShelf(currentSampleRate, kHighShelfHz, kShelfQ, highGain);
    const auto peak = Coefficients::makePeakFilter(currentSampleRate, kMidPeakHz,
                                                   juce::jlimit(0.35f, 4.0f, shape), midGain);
    for(size_t c = 0; c < 2; ++c)
    {
        lowShelf[c].setCoefficients(low);
        highShelf[c].setCoefficients(high);
        midPeak[c].setCoefficients(peak);
    }
}

void DrovenmarkAudioProcessor::configureGateTrigger(double threshold)
{
    gateTrigger.mTimeConstant = 0.01;
    gateTrigger.mThresholdDb = threshold;
    gateTrigger.mRatio = 0.1;
    gateTrigger.mOpenSeconds = 0.005;
    gateTrigger.mHoldSeconds = 0.01;
    gateTrigger.mCloseSeconds = 0.05;
    gateTrigger.mRate = currentSampleRate;
}

void DrovenmarkAudioProcessor::updateGate(double threshold, int channels, int samples)
{
    // The trigger is reconfigured on every call, so each block picks up the current threshold and
    // currentSampleRate.
    configureGateTrigger(threshold);
    // The trigger and the listening gain in one pass, in place: the values of gateTrigger.Process followed
    // by gateGain.Process, without their buffers.
    gateTrigger.GateInPlace(mainScratchPointers.data(), static_cast<size_t>(channels),
                            static_cast<size_t>(samples));
}
