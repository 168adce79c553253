#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace drovenmark_host
{
/**
 * Loads a VST3 bundle through JUCE's hosting layer and runs audio through the instance on this thread.
 * Trap: JUCE's message manager must exist first (create a juce::ScopedJuceInitialiser_GUI in main).
 */
class HostSession
{
public:
    // Describes every plug-in class in the bundle; empty when it cannot be loaded.
    static juce::OwnedArray<juce::PluginDescription> describe(const juce::File& bundle);

    // A new instance of the bundle's first plug-in, or null with the reason in `error`.
    static std::unique_ptr<juce::AudioPluginInstance> instantiate(const juce::File& bundle, double sampleRate,
                                                                  int blockSize, juce::String& error);

    // As instantiate, but prints "drovenmark_host: cannot load <bundle>: <reason>" to stderr on failure.
    static std::unique_ptr<juce::AudioPluginInstance> instantiateOrReport(const juce::File& bundle,
                                                                          double sampleRate, int blockSize);

    // Processes a stereo signal (the same on both channels) in blocks; returns the two output channels.
    static std::vector<std::vector<float>> process(juce::AudioPluginInstance& instance,
                                                   const std::vector<float>& input, int blockSize);
};

struct Level
{
    float peakDb;
    float rmsDb;
};

Level measure(const std::vector<float>& samples);
} // namespace drovenmark_host
