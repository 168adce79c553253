#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Opens the bundle's editor in a desktop window at `width` (ratio 1.25) while silent audio runs at the pace
// of real time, and prints the CPU time the whole process and its audio thread use over `seconds` with the
// window shown, then over half as long with it hidden. Needs an X display. Returns 0 when the editor opened.
int measureIdleEditor(const juce::File& bundle, double seconds, int width);
} // namespace drovenmark_host
