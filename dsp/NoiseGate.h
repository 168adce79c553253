#pragma once

#include "DSP.h"

#include <unordered_set>
#include <vector>

namespace dsp
{
namespace noise_gate
{
class Gain;

/**
 * Level detector and gain-reduction state machine of the noise gate: for every sample and channel it computes
 * a reduction in dB and hands the whole matrix to its listeners; the audio itself passes through unchanged.
 * Trap: per-channel state is reset only when the channel count changes, and a new channel starts fully closed
 * (at the largest reduction), so the first samples after a channel-count change are silent.
 */
class Trigger : public DSP
{
public:
    enum class State
    {
        Ramping = 0,
        HoldOpen = 1
    };

    double** Process(double** inputs, size_t numChannels, size_t numFrames) override;
    void ReserveBuffers(size_t numChannels, size_t maxFrames) override;

    // Process followed by a listening Gain's Process, in one pass and in place: the same detector, state
    // machine and gain on every sample, without the reduction matrix, the copies or the listeners. Allocates
    // only when the channel count changes.
    void GateInPlace(double** samples, size_t numChannels, size_t numFrames);

    // Parameters, overwritten by the processor before every run.
    double mTimeConstant = 0.05;
    double mThresholdDb = -60.0;
    double mRatio = 1.5;
    double mOpenSeconds = 0.002;
    double mHoldSeconds = 0.05;
    double mCloseSeconds = 0.05;

    std::vector<State> mChannelStates;
    std::vector<double> mSmoothedPower;
    std::vector<std::vector<double>> mReductionDb;
    std::vector<double> mLastReductionDb;
    double mRate = 0.0;
    std::vector<double> mHeldSeconds;
    std::unordered_set<Gain*> mListeners;

protected:
    void _PrepareBuffers(size_t numChannels, size_t numFrames) override;

private:
    // One channel's running state, held in locals while a block runs.
    struct ChannelState
    {
        double power;
        double last;
        State state;
        double held;
    };
    // The per-run constants of the detector and the reduction steps.
    struct Steps
    {
        double alpha;
        double maxReduction;
        double dt;
        double openStep;
        double closeStep;
        // A smoothed power at or above this is above the threshold beyond doubt, so its level in dB (a
        // logarithm) is not needed.
        double powerSurelyAbove;
        double thresholdDb;
        double ratio;
        double holdSeconds;
    };

    double _GetMaxReduction() const;
    Steps _GetSteps() const;
    // Gives every channel of a new channel count the closed start.
    void _ResetChannels(size_t numChannels);
    ChannelState _LoadChannel(size_t c);
    void _StoreChannel(size_t c, const ChannelState& s);
    // One sample through the detector and the state machine; returns the reduction in dB. Inlined so that
    // a channel's state stays in registers across a block.
    [[gnu::always_inline]] inline static double _Step(ChannelState& s, double x, const Steps& k);
};

/**
 * Applies a per-sample gain reduction in dB (handed over by a Trigger) to the audio.
 * Trap: the reduction matrix must have the shape of the call (channels x frames) or Process throws.
 */
class Gain : public DSP
{
public:
    double** Process(double** inputs, size_t numChannels, size_t numFrames) override;
    void ReserveBuffers(size_t numChannels, size_t maxFrames) override;

    std::vector<std::vector<double>> mReductionDb;
};
} // namespace noise_gate
} // namespace dsp
