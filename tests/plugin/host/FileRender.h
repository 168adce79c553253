#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace drovenmark_host
{
// A parameter's normalised value, set before the prepare step (block -1), or handed to the plug-in with the
// given block, as a host's automation is.
struct Setting
{
    int index = 0;
    float value = 0.0f;
    int block = -1;
};

// Reads "index=value" (before the prepare step) or "index=value@block" for a plug-in with numParameters
// parameters; false, with the reason printed, when a word is not one of these.
bool parseSettings(const juce::StringArray& words, int numParameters, std::vector<Setting>& settings);

/**
 * Renders the stereo audio in place through the instance, offline as a host's export does (the plug-in is
 * told that processing is not real-time, and blocks follow each other at once), in blocks of blockSize at the
 * given rate: the settings without a block first, then the prepare step, then every block with the settings
 * that come with it. Releases the instance's resources at the end.
 */
void renderOffline(juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, double rate,
                   int blockSize, const std::vector<Setting>& settings);

/**
 * Renders a WAV file (mono or stereo, at its own sample rate) through the bundle as renderOffline does, as
 * another host's export would for the same input and settings, and writes the stereo result as 32-bit float
 * WAV of the same length (not shifted by the latency). The settings are "index=value" with the parameter's
 * normalised value, set before the prepare step so that the chosen profiles load there, or
 * "index=value@block", set with that block (counted from 0).
 * Returns 0 on success; prints the reason otherwise.
 */
int renderFile(const juce::File& bundle, const juce::File& input, const juce::File& output, int blockSize,
               const juce::StringArray& settings);

// The same from the command line's words: input and output paths (relative to the working directory), block
// size, and the settings from `first` to `last`.
int renderFile(const juce::File& bundle, const char* input, const char* output, const char* blockSize,
               char** first, char** last);
} // namespace drovenmark_host
