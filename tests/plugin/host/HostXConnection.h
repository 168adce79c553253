#pragma once

namespace drovenmark_host
{
// Until `restoreDefaultXErrorHandling`: any X error ends the process as Xlib's default handler does, except
// the errors of this host's own JUCE connection, which are ignored. JUCE's windowing code asks the server
// about windows that another client may have destroyed just before (it walks up the window tree on focus
// changes), so a JUCE host under a window manager that destroys frames meets errors of its own; they are not
// the plug-in's.
void endOnAnyXErrorButTheHostsOwnJuceOnes();
void restoreDefaultXErrorHandling();

// The host's own JUCE connection (this program's, not the plug-in's), as an Xlib Display*.
void* hostJuceDisplay();
} // namespace drovenmark_host
