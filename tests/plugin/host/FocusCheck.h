#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Opens the bundle's editor in a desktop window, gives the X keyboard focus to the host's window, clicks the
// editor's background and several of its controls the way the X server delivers a click, and checks after
// each click that the keyboard focus is with a window of the host (the host's window or the one it embeds
// the plug-in's window in), not with the plug-in's. Needs an X display. Returns the number of failures.
int runFocusChecks(const juce::File& bundle);
} // namespace drovenmark_host
