/*
 * Gives each gate stage one double output buffer per channel and a raw pointer array into those
 * buffers, plus a single-channel float history with a look-back region. _PrepareBuffers resizes
 * the buffers only when the channel or frame count changes, and _ResizePointers keeps the pointer
 * array as long as the channel count. _GetPointers re-aims every pointer at its buffer before
 * handing the array out. History keeps mLookback samples in front of mWriteIndex and copies them
 * to the front of its buffer when the next block would not fit.
 */
#include "DSP.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dsp
{
// Power convention: a ratio of 0.5 gives about -3.01 dB, and 0 gives minus infinity from log10.
double _LevelToDB(double x)
{
    return 10.0 * std::log10(x);
}

double _DBToLevel(double x)
{
    return std::pow(10.0, x / 10.0);
}

double signum(double x)
{
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

DSP::~DSP()
{
    _DeallocateOutputPointers();
}

// Both comparisons use the sizes from before any resize.
void DSP::_PrepareBuffers(size_t numChannels, size_t numFrames)
{
    const size_t oldFrames = _GetNumFrames();
    const bool channelsChanged = _GetNumChannels() != numChannels;
    if(channelsChanged)
    {
        mOutputBuffers.resize(numChannels);
        _ResizePointers(numChannels);
    }
    // A channel change resizes every buffer, so new channels get numFrames zeros while old
    // channels keep their samples up to numFrames; with no channels there is nothing to size.
    if((channelsChanged || oldFrames != numFrames) && numChannels > 0)
    {
        for(auto& buffer : mOutputBuffers)
            buffer.resize(numFrames, 0.0);
    }
}

void DSP::ReserveBuffers(size_t numChannels, size_t maxFrames)
{
    // A matching channel count keeps its frame count; a new channel set starts at zero frames.
    // Later calls with up to maxFrames frames then resize within the reserved capacity.
    _PrepareBuffers(numChannels, _GetNumChannels() == numChannels ? _GetNumFrames() : 0);
    for(auto& buffer : mOutputBuffers)
        buffer.reserve(maxFrames);
}

double** DSP::_GetPointers()
{
    if(mOutputPointers == nullptr)
        throw std::runtime_error("Output pointers not allocated!");
    // Refreshed on every call because a resize may have moved the buffer data.
    for(size_t c = 0; c < _GetNumChannels(); ++c)
    {
        // With channels present but zero frames, the buffers are empty, so such a call ends in
        // this exception.
        if(mOutputBuffers[c].empty())
            throw std::runtime_error("Output buffer not allocated!");
        mOutputPointers[c] = mOutputBuffers[c].data();
    }
    return mOutputPointers;
}

void DSP::_AllocateOutputPointers(size_t n)
{
    if(mOutputPointers != nullptr)
        throw std::runtime_error("Tried to re-allocate over non-null mOutputPointers");
    mOutputPointers = new double*[n];
    mOutputPointerCount = n;
}

void DSP::_ResizePointers(size_t n)
{
    // The same count keeps the existing array and its pointers.
    if(mOutputPointers != nullptr && mOutputPointerCount == n)
        return;
    _DeallocateOutputPointers();
    _AllocateOutputPointers(n);
}

void DSP::_DeallocateOutputPointers()
{
    delete[] mOutputPointers;
    mOutputPointers = nullptr;
    mOutputPointerCount = 0;
}

void History::_EnsureHistorySize(size_t bufferSize)
{
    // Example: lookback 100 and a block of 512 need 5120 floats. Growing the buffer zeroes all of
    // it, the look-back region included.
    const size_t required = 10 * std::max(bufferSize, mLookback);
    if(mHistoryBuffer.size() < required)
    {
        mHistoryBuffer.assign(required, 0.0f);
        mWriteIndex = mLookback;
    }
}

void History::_RewindHistory()
{
    // Copies the mLookback samples just before mWriteIndex to the front, so the look-back survives
    // the rewind.
    for(size_t i = 0, j = mWriteIndex - mLookback; i < mLookback; ++i, ++j)
        mHistoryBuffer[i] = mHistoryBuffer[j];
    mWriteIndex = mLookback;
}

void History::_UpdateHistory(double** inputs, size_t numChannels, size_t numFrames)
{
    _EnsureHistorySize(numFrames);
    if(numChannels < 1)
        throw std::runtime_error("Zero channels?");
    // Because the buffer holds at least ten times the larger of block and lookback, the block
    // always fits after a rewind.
    if(mWriteIndex + numFrames >= mHistoryBuffer.size())
        _RewindHistory();
    // Only channel 0 is recorded; any other channel is ignored.
    for(size_t i = 0, j = mWriteIndex; i < numFrames; ++i, ++j)
        mHistoryBuffer[j] = static_cast<float>(inputs[0][i]);
}
} // namespace dsp
