#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark_host
{
// The plug-in's X errors and the host's X error handler. First, with a counting handler of the host's
// installed: the plug-in's handler passes the host's own errors on to it, keeps the plug-in's (a click after
// the host destroyed its focus window), and puts the host's handler back after the last editor closes, but
// not over a handler installed after its own. Then, with a host's handler that ends the process on any error
// as Xlib's default does (but for the errors of the host's own JUCE connection, which meets the same hidden
// and destroyed windows): the editor opened, clicked and closed `cycles` times while another client, acting
// as a window manager, puts the host's window into frames of its own, unmaps frames and the host's window,
// and destroys frames, so that the plug-in's X requests meet windows that are hidden or gone. Needs an X
// display with the XTest extension. Prints each check; returns the number of failures.
int runXErrorChecks(const juce::File& bundle, int cycles);
} // namespace drovenmark_host
