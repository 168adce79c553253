#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
/**
 * Renders a WAV file (mono or stereo, at its own sample rate) through the bundle in blocks of `blockSize`, as
 * another host would for the same input and settings, and writes the stereo result as 32-bit float WAV of the
 * same length (not shifted by the latency). The settings are "index=value" with the parameter's normalised
 * value, set before the prepare step so that the chosen profiles load there.
 * Returns 0 on success; prints the reason otherwise.
 */
int renderFile(const juce::File& bundle, const juce::File& input, const juce::File& output, int blockSize,
               const juce::StringArray& settings);

// The same from the command line's words: input and output paths (relative to the working directory), block
// size, and the settings from `first` to `last`.
int renderFile(const juce::File& bundle, const char* input, const char* output, const char* blockSize,
               char** first, char** last);
} // namespace drovenmark_host
