#pragma once

#include "PluginProcessor.h"
#include "neural/model_config.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

// Lets a test hold the model swap lock, so that a load in flight waits at its installation, and name the
// loader thread.
struct ProcessorTestAccess
{
    static juce::CriticalSection& modelSwapLock(DrovenmarkAudioProcessor& p) { return p.modelSwapLock; }
    static juce::Thread::ThreadID loaderThread(DrovenmarkAudioProcessor& p)
    {
        return static_cast<juce::Thread&>(p).getThreadId();
    }
};

namespace drovenmark_test
{
// Whether the engine can build the embedded profiles (the "WaveNet" parser is registered).
inline bool profilesLoadable()
{
    return neural::ConfigParserRegistry::instance().hasParser("WaveNet");
}

// Sets a parameter in its own units, the way a host or the editor does (listeners are called).
inline void setParameter(juce::AudioProcessor& processor, const juce::String& id, float value)
{
    auto& apvts = static_cast<DrovenmarkAudioProcessor&>(processor).apvts;
    auto* parameter = apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// One input and one output channel, the usual guitar track; true when the processor accepts it.
inline bool useMonoLayout(juce::AudioProcessor& processor)
{
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    return processor.setBusesLayout(mono);
}

inline float rawParameter(DrovenmarkAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue(id)->load();
}

// Runs a signal through the processor in host blocks of blockSize, the same signal on every channel;
// returns the output channels.
inline std::vector<std::vector<float>> processSignal(juce::AudioProcessor& processor,
                                                     const std::vector<float>& input, int blockSize,
                                                     int numChannels = 2)
{
    std::vector<std::vector<float>> output(static_cast<size_t>(numChannels),
                                           std::vector<float>(input.size(), 0.0f));
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    for(size_t offset = 0; offset < input.size(); offset += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(input.size() - offset, static_cast<size_t>(blockSize)));
        buffer.setSize(numChannels, n, false, false, true);
        for(int c = 0; c < numChannels; ++c)
            buffer.copyFrom(c, 0, input.data() + offset, n);
        processor.processBlock(buffer, midi);
        for(int c = 0; c < numChannels; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      output[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return output;
}

inline float peakOf(const std::vector<float>& x, size_t from = 0)
{
    float peak = 0.0f;
    for(size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

inline bool allFinite(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    for(size_t i = from; i < std::min(to, x.size()); ++i)
        if(!std::isfinite(x[i]))
            return false;
    return true;
}
} // namespace drovenmark_test
