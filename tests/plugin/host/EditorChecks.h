#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Opens the bundle's editor in a desktop window while audio runs, resizes it from the host's side and checks
// the sizes the plug-in answers, grabs the window to `png`, then opens and closes the editor repeatedly.
// Needs an X display. Prints each check; returns the number of failures.
int runEditorChecks(const juce::File& bundle, const juce::File& png);

// Opens the bundle's editor at its design size with audio running and writes the window to `png`.
// Returns 0 on success.
int writeEditorScreenshot(const juce::File& bundle, const juce::File& png);
} // namespace drovenmark_host
