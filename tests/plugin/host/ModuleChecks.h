#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Checks the module's factory and class info, parameters, buses, audio at 44.1 and 48 kHz with its latency,
// and the state round trip through the VST3 layer. Prints each check; returns the number of failures.
int runModuleChecks(const juce::File& bundle);

// Loads the bundle, renders a few seconds of a guitar-like signal to a WAV file and prints what it did.
// Returns 0 on success.
int renderDemo(const juce::File& bundle, const juce::File& wavFile, double seconds);
} // namespace drovenmark_host
