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
constexpr double kMinPower = 1e-12;
constexpr double kMaxPower = 1000.0;
} // namespace

double Trigger::_GetMaxReduction() const
{
    return mThresholdDb > -120.0 ? -mRatio * (-120.0 - mThresholdDb) * (-120.0 - mThresholdDb) : 0.0;
}

void Trigger::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    const bool channelsUnchanged = _GetNumChannels() == numChannels;
    const bool framesUnchanged = _GetNumFrames() == numFrames;
    DSP::_PrepareBuffers(numChannels, numFrames);
    if(channelsUnchanged && framesUnchanged)
        return;

    const double maxReduction = _GetMaxReduction();
    if(!channelsUnchanged)
    {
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
    for(auto& row : mReductionDb)
        row.assign(numFrames, maxReduction);
}

void Trigger::ReserveBuffers(size_t numChannels, size_t maxFrames)
{
    DSP::ReserveBuffers(numChannels, maxFrames);
    for(auto& row : mReductionDb)
        row.reserve(maxFrames);
    for(auto* listener : mListeners)
        if(&listener->mReductionDb != &mReductionDb)
            listener->ReserveBuffers(numChannels, maxFrames);
}

double** Trigger::Process(double** inputs, size_t numChannels, size_t numFrames)
{
    _PrepareBuffers(numChannels, numFrames);

    const double alpha = std::pow(2.0, -1.0 / (mTimeConstant * mRate));
    const double maxReduction = _GetMaxReduction();
    const double dt = 1.0 / mRate;
    const double openStep = -maxReduction / mOpenSeconds * dt;
    const double closeStep = maxReduction / mCloseSeconds * dt;

    if(numChannels > 0 && numFrames > 0)
    {
        for(size_t c = 0; c < numChannels; ++c)
        {
            // A NaN that got in would hold the smoothed power at NaN for good, which reads as "above the
            // threshold" and keeps the gate open: restart the detector from the silence floor instead.
            if(!std::isfinite(mSmoothedPower[c]))
                mSmoothedPower[c] = kMinPower;

            double& last = mLastReductionDb[c];
            for(size_t i = 0; i < numFrames; ++i)
            {
                const double x = inputs[c][i];
                double p = alpha * mSmoothedPower[c] + (1.0 - alpha) * x * x;
                p = p < kMinPower ? kMinPower : std::min(p, kMaxPower);
                mSmoothedPower[c] = p;
                const double level = 10.0 * std::log10(p);

                if(mChannelStates[c] == State::HoldOpen)
                {
                    if(level < mThresholdDb)
                    {
                        mHeldSeconds[c] += dt;
                        if(mHeldSeconds[c] >= mHoldSeconds)
                            mChannelStates[c] = State::Ramping;
                    }
                    else
                        mHeldSeconds[c] = 0.0;
                    last = 0.0;
                    mReductionDb[c][i] = 0.0;
                    continue;
                }

                const double target =
                    level < mThresholdDb ? -mRatio * (level - mThresholdDb) * (level - mThresholdDb) : 0.0;
                const double half = (target - last) / 2.0;
                if(target > last)
                {
                    last += half < 0.0 ? 0.0 : std::min(openStep, half);
                    if(last >= 0.0)
                    {
                        last = 0.0;
                        mChannelStates[c] = State::HoldOpen;
                        mHeldSeconds[c] = 0.0;
                    }
                }
                else if(last > target)
                {
                    last += std::max(closeStep, half);
                    if(last < maxReduction)
                        last = maxReduction;
                }
                mReductionDb[c][i] = last;
            }
        }
    }

    for(auto* listener : mListeners)
        if(&listener->mReductionDb != &mReductionDb)
            listener->mReductionDb = mReductionDb;

    for(size_t c = 0; c < numChannels; ++c)
        std::copy(inputs[c], inputs[c] + numFrames, mOutputBuffers[c].begin());
    return _GetPointers();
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
            for(size_t i = 0; i < numFrames; ++i)
                mOutputBuffers[c][i] = std::pow(10.0, mReductionDb[c][i] / 10.0) * inputs[c][i];
    }
    return _GetPointers();
}
} // namespace noise_gate
} // namespace dsp
