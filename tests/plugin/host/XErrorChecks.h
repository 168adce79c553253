#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// The plug-in's X errors and the host's X error handler. First, with a counting handler of the host's
// installed: the plug-in's handler goes over it with the first editor, passes the host's own errors on to it,
// keeps the plug-in's (a click after the host destroyed its focus window), and stays installed, passing on,
// after the last editor closes, with nothing installed again by the next editor. Then the table of handler
// orders (XErrorOrders.h). Then, with a host's handler that ends the process on any error as Xlib's default
// does (but for the errors of the host's own JUCE connection, which meets the same hidden and destroyed
// windows): the editor opened, clicked and closed `cycles` times while another client, acting as a window
// manager, puts the host's window into frames of its own, unmaps frames and the host's window, and destroys
// frames, so that the plug-in's X requests meet windows that are hidden or gone (in a process of its own,
// `runXErrorSurvival`, so that the plug-in's handler goes over that handler). Needs an X display with the
// XTest extension. Prints each check; returns the number of failures.
int runXErrorChecks(const juce::File& bundle, int cycles);

// The editors opened, clicked and closed under the window manager, in this process (what `runXErrorChecks`
// runs in a child). Returns the number of failures.
int runXErrorSurvival(const juce::File& bundle, int cycles);
} // namespace drovenmark_host
