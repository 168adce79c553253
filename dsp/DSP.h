#pragma once

#include <cstddef>
#include <vector>

namespace dsp
{
// 10 log10(x): power ratio to decibels.
double _LevelToDB(double x);
// 10^(x / 10): decibels to power ratio.
double _DBToLevel(double x);
// -1, 0 or +1 by the sign of x.
double signum(double x);

/**
 * Base of the gate stages: owns one output buffer per channel and the pointer array handed back from Process.
 * Trap: the pointer array is only refreshed by _GetPointers, so a caller must not keep pointers across a
 * call that changes the channel or frame count.
 */
class DSP
{
public:
    DSP() = default;
    virtual ~DSP();

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    virtual double** Process(double** inputs, size_t numChannels, size_t numFrames) = 0;

    // Gives the buffers their channel count now and room for maxFrames, so that later calls with this channel
    // count and up to maxFrames frames never allocate. Not for the audio thread.
    virtual void ReserveBuffers(size_t numChannels, size_t maxFrames);

protected:
    virtual void _PrepareBuffers(size_t numChannels, size_t numFrames);

    double** _GetPointers();
    void _AllocateOutputPointers(size_t n);
    void _ResizePointers(size_t n);
    void _DeallocateOutputPointers();

    size_t _GetNumChannels() const { return mOutputBuffers.size(); }
    size_t _GetNumFrames() const { return mOutputBuffers.empty() ? 0 : mOutputBuffers[0].size(); }

    std::vector<std::vector<double>> mOutputBuffers;
    double** mOutputPointers = nullptr;
    size_t mOutputPointerCount = 0;
};

/**
 * A single-channel float history with a look-back region, rewound to the front when full.
 * Trap: _UpdateHistory writes the block but does not advance; call _AdvanceHistoryIndex afterwards.
 */
class History : public DSP
{
protected:
    void _EnsureHistorySize(size_t bufferSize);
    void _RewindHistory();
    void _UpdateHistory(double** inputs, size_t numChannels, size_t numFrames);
    void _AdvanceHistoryIndex(size_t n) { mWriteIndex += n; }

    std::vector<float> mHistoryBuffer;
    size_t mLookback = 0;
    size_t mWriteIndex = 0;
};
} // namespace dsp
