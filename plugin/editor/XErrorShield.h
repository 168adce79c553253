#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark
{
/**
 * Keeps the plug-in's own X errors away from the host. Xlib hands the protocol errors of every connection in
 * the process to one handler, and a host's handler (GTK's, for one) ends the process on any error it did not
 * expect. The plug-in's windows live on JUCE's connection, where errors are to be expected: the host hides or
 * destroys its windows around the plug-in's whenever it likes, while JUCE and the editor still ask about them
 * or hand them the focus. While any shield exists (one per editor), a handler is installed that drops the
 * errors of the plug-in's own connections (JUCE's and the window watcher's) and passes every other error,
 * unchanged, to the handler it replaced. When the last shield goes, it lets the plug-in's requests still in
 * flight come back first (the plug-in's window is destroyed after its editor), then puts the replaced handler
 * back, but only if its own is still the installed one: a handler installed over it since stays.
 * Trap: message thread only. On systems without X it does nothing.
 */
class XErrorShield
{
public:
    XErrorShield();
    ~XErrorShield();

    // The plug-in's other X connection, whose errors are dropped too; null when it has none.
    static void setOwnConnection(void* display);

private:
    JUCE_DECLARE_NON_COPYABLE(XErrorShield)
};
} // namespace drovenmark
