/*
 * A noise gate is split into a Trigger and a Gain. The Trigger tracks each channel's smoothed
 * power and turns it into a gain reduction in dB for every sample; the Gain multiplies its input
 * by such reductions. Trigger::Process fills mReductionDb, copies it into each listener, and
 * passes its input through unchanged. GateInPlace does detection and gain in one pass without
 * storing any reductions. Per-channel detector state (smoothed power, last reduction, state, held
 * time) carries over between calls and is reset only when the channel count changes.
 */
#include "NoiseGate.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace dsp
{
namespace noise_gate
{
namespace
{
// The floor keeps log10 finite at -120 dB; the ceiling is 30 dB.
constexpr double kMinPower = 1e-12;
constexpr double kMaxPower = 1000.0;
// 10^(reduction / 10) exactly as std::pow gives it, without the call for 0 dB and for a run of equal
// reductions (a gate that stays shut or fully open).
class ReductionGain
{
public:
    // An exact compare against the last input; the defaults of 0 dB and gain 1 let a fully open
    // gate skip pow from the first sample.
    double operator()(double reductionDb)
    {
        if(reductionDb == lastDb)
            return lastGain;
        lastDb = reductionDb;
        lastGain = std::pow(10.0, reductionDb / 10.0);
        return lastGain;
    }

private:
    double lastDb = 0.0;
    double lastGain = 1.0;
};
} // namespace

double Trigger::_GetMaxReduction() const
{
    // The reduction a signal at the -120 dB floor would get. Example: threshold -80 dB and ratio
    // 0.1 give -0.1 * 40 * 40 = -160 dB. A threshold at or below -120 dB allows no reduction.
    return mThresholdDb > -120.0 ? -mRatio * (-120.0 - mThresholdDb) * (-120.0 - mThresholdDb) : 0.0;
}

Trigger::Steps Trigger::_GetSteps() const
{
    Steps k{};
    // Per-sample smoothing factor: old power loses half its weight every mTimeConstant seconds.
    // Example: 0.01 s at 48000 Hz gives 2^(-1/480), about 0.99856.
    k.alpha = std::pow(2.0, -1.0 / (mTimeConstant * mRate));
    k.maxReduction = _GetMaxReduction();
    k.dt = 1.0 / mRate;
    // maxReduction is zero or negative, so openStep is positive and closeStep negative, both in dB
    // per sample; a full swing takes mOpenSeconds or mCloseSeconds.
    k.openStep = -k.maxReduction / mOpenSeconds * k.dt;
    k.closeStep = k.maxReduction / mCloseSeconds * k.dt;
    // 10 log10(p) errs by less than 1e-13 dB; this margin is 4e-9 dB.
    k.powerSurelyAbove = std::pow(10.0, mThresholdDb / 10.0) * (1.0 + 1e-9);
    k.thresholdDb = mThresholdDb;
    k.ratio = mRatio;
    k.holdSeconds = mHoldSeconds;
    return k;
}

// Each channel restarts ramping from full reduction with its power at the floor, so sound stays
// gated until the signal opens the gate.
void Trigger::_ResetChannels(size_t numChannels)
{
    const double maxReduction = _GetMaxReduction();
    mReductionDb.resize(numChannels);
    mLastReductionDb.resize(numChannels);
    mChannelStates.resize(numChannels);
    mSmoothedPower.resize(numChannels);
    mHeldSeconds.resize(numChannels);
    for(size_t c = 0; c < numChannels; ++c)
    {
        mLastReductionDb[c] = maxReduction;
        mChannelStates[c] = State::Ramping;
        mSmoothedPower[c] = kMinPower;
        mHeldSeconds[c] = 0.0;
    }
}

void Trigger::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    // Read before DSP::_PrepareBuffers changes the frame count.
    const bool channelsUnchanged = mLastReductionDb.size() == numChannels;
    const bool framesUnchanged = _GetNumFrames() == numFrames;
    DSP::_PrepareBuffers(numChannels, numFrames);
    if(channelsUnchanged && framesUnchanged)
        return;

    // Only _ResetChannels resizes mReductionDb; every row is refilled with full reduction whenever
    // the channel or frame count changes.
    if(!channelsUnchanged)
        _ResetChannels(numChannels);
    const double maxReduction = _GetMaxReduction();
    for(auto& row : mReductionDb)
        row.assign(numFrames, maxReduction);
}

Trigger::ChannelState Trigger::_LoadChannel(size_t c)
{
    // A NaN that got in would hold the smoothed power at NaN for good, which reads as "above the threshold"
    // and keeps the gate open: restart the detector from the silence floor instead.
    const double power = std::isfinite(mSmoothedPower[c]) ? mSmoothedPower[c] : kMinPower;
    return {power, mLastReductionDb[c], mChannelStates[c], mHeldSeconds[c]};
}

void Trigger::_StoreChannel(size_t c, const ChannelState& s)
{
    mSmoothedPower[c] = s.power;
    mLastReductionDb[c] = s.last;
    mChannelStates[c] = s.state;
    mHeldSeconds[c] = s.held;
}

double Trigger::_Step(ChannelState& s, double x, const Steps& k)
{
    double p = k.alpha * s.power + (1.0 - k.alpha) * x * x;
    p = p < kMinPower ? kMinPower : std::min(p, kMaxPower);
    s.power = p;
    double level = 0.0;
    bool below = false;
    // Power surely above the threshold skips log10; level stays 0 and below stays false, which
    // gives a target of 0 dB.
    if(!(p >= k.powerSurelyAbove))
    {
        level = 10.0 * std::log10(p);
        below = level < k.thresholdDb;
    }

    // While held open the reduction is 0. Time below the threshold accumulates, any sample that is
    // not below resets it, and after holdSeconds the channel returns to ramping.
    if(s.state == State::HoldOpen)
    {
        if(below)
        {
            s.held += k.dt;
            if(s.held >= k.holdSeconds)
                s.state = State::Ramping;
        }
        else
            s.held = 0.0;
        s.last = 0.0;
        return 0.0;
    }

    // The target grows with the square of the distance below the threshold. Example: threshold -60
    // dB, level -70 dB, ratio 0.1 give -10 dB.
    const double target = below ? -k.ratio * (level - k.thresholdDb) * (level - k.thresholdDb) : 0.0;
    // A step is never more than half the remaining gap, so the reduction approaches its target
    // without overshooting it.
    const double half = (target - s.last) / 2.0;
    if(target > s.last)
    {
        s.last += half < 0.0 ? 0.0 : std::min(k.openStep, half);
        if(s.last >= 0.0)
        {
            s.last = 0.0;
            s.state = State::HoldOpen;
            s.held = 0.0;
        }
    }
    else if(s.last > target)
    {
        // Both values are negative, so max takes the smaller step; the result never goes below
        // maxReduction.
        s.last += std::max(k.closeStep, half);
        if(s.last < k.maxReduction)
            s.last = k.maxReduction;
    }
    return s.last;
}

void Trigger::ReserveBuffers(size_t numChannels, size_t maxFrames)
{
    DSP::ReserveBuffers(numChannels, maxFrames);
    for(auto& row : mReductionDb)
        row.reserve(maxFrames);
    // The address check skips a listener that shares this very reduction vector.
    for(auto* listener : mListeners)
        if(&listener->mReductionDb != &mReductionDb)
            listener->ReserveBuffers(numChannels, maxFrames);
}

double** Trigger::Process(double** inputs, size_t numChannels, size_t numFrames)
{
    _PrepareBuffers(numChannels, numFrames);
    const Steps k = _GetSteps();
    if(numChannels > 0 && numFrames > 0)
        for(size_t c = 0; c < numChannels; ++c)
        {
            ChannelState s = _LoadChannel(c);
            double* reduction = mReductionDb[c].data();
            for(size_t i = 0; i < numFrames; ++i)
                reduction[i] = _Step(s, inputs[c][i], k);
            _StoreChannel(c, s);
        }

    // Assignment copies the reductions; when a listener has reserved enough capacity, the copy can
    // reuse its storage.
    for(auto* listener : mListeners)
        if(&listener->mReductionDb != &mReductionDb)
            listener->mReductionDb = mReductionDb;

    // The output is the input unchanged, because the Trigger only measures.
    for(size_t c = 0; c < numChannels; ++c)
        std::copy(inputs[c], inputs[c] + numFrames, mOutputBuffers[c].begin());
    return _GetPointers();
}

void Trigger::GateInPlace(double** samples, size_t numChannels, size_t numFrames)
{
    // GateInPlace leaves mReductionDb and the output buffers untouched.
    if(mLastReductionDb.size() != numChannels)
        _ResetChannels(numChannels);
    if(numFrames == 0)
        return;
    const Steps k = _GetSteps();
    if(numChannels == 2)
    {
        // Both channels in one loop: their detector recursions overlap in the processor's pipeline.
        ChannelState left = _LoadChannel(0), right = _LoadChannel(1);
        // Each channel gets its own cache, since each repeats its own reductions.
        ReductionGain leftGain, rightGain;
        double* x0 = samples[0];
        double* x1 = samples[1];
        for(size_t i = 0; i < numFrames; ++i)
        {
            x0[i] = leftGain(_Step(left, x0[i], k)) * x0[i];
            x1[i] = rightGain(_Step(right, x1[i], k)) * x1[i];
        }
        _StoreChannel(0, left);
        _StoreChannel(1, right);
        return;
    }
    for(size_t c = 0; c < numChannels; ++c)
    {
        ChannelState s = _LoadChannel(c);
        ReductionGain gain;
        double* x = samples[c];
        for(size_t i = 0; i < numFrames; ++i)
            x[i] = gain(_Step(s, x[i], k)) * x[i];
        _StoreChannel(c, s);
    }
}

void Gain::ReserveBuffers(size_t numChannels, size_t maxFrames)
{
    DSP::ReserveBuffers(numChannels, maxFrames);
    if(mReductionDb.size() != numChannels)
        mReductionDb.resize(numChannels);
    for(auto& row : mReductionDb)
        row.reserve(maxFrames);
}

double** Gain::Process(double** inputs, size_t numChannels, size_t numFrames)
{
    DSP::_PrepareBuffers(numChannels, numFrames);

    // The rows must already match, either sized by ReserveBuffers or copied in by a Trigger;
    // otherwise this throws.
    if(mReductionDb.size() != numChannels)
    {
        std::stringstream ss;
        ss << "Gain module expected to operate on " << mReductionDb.size() << "channels, but " << numChannels
           << " were provided.";
        throw std::runtime_error(ss.str());
    }
    if(numChannels == 0 && numFrames > 0)
    {
        std::stringstream ss;
        ss << "No channels expected by gain module, yet " << numFrames << " were provided?";
        throw std::runtime_error(ss.str());
    }
    // Only row 0 is checked against the frame count.
    if(numChannels > 0 && mReductionDb[0].size() != numFrames)
    {
        std::stringstream ss;
        ss << "Gain module expected to operate on " << mReductionDb[0].size() << "frames, but " << numFrames
           << " were provided.";
        throw std::runtime_error(ss.str());
    }

    if(numChannels > 0 && numFrames > 0)
    {
        for(size_t c = 0; c < numChannels; ++c)
        {
            // The gain is 10^(dB/10): for example, -10 dB scales the sample by 0.1.
            ReductionGain gain;
            for(size_t i = 0; i < numFrames; ++i)
                mOutputBuffers[c][i] = gain(mReductionDb[c][i]) * inputs[c][i];
        }
    }
    return _GetPointers();
}
} // namespace noise_gate
} // namespace dsp
