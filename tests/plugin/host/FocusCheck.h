#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// Opens the bundle's editor in a desktop window with a 1x1 focus window inside the host's window (as GTK
// keeps one), gives the X keyboard focus to a host window, moves the pointer in and clicks or drags on the
// editor's background and controls as a user's mouse does, and checks after each that the focus is back on
// exactly the window that held it before; then once with another application's window holding the focus.
// Prints the table. Needs an X display with the XTest extension. Returns the number of failures.
int runFocusChecks(const juce::File& bundle);
} // namespace drovenmark_host
