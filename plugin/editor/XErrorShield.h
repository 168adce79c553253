#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark
{
/**
 * Keeps the plug-in's own X errors away from the host. Xlib hands the protocol errors of every connection in
 * the process to one handler, and a host's handler (GTK's, for one) ends the process on any error it did not
 * expect, or takes it for one of its own trapped errors. The plug-in's windows live on JUCE's connection,
 * where errors are to be expected: the host hides or destroys its windows around the plug-in's whenever it
 * likes, while JUCE and the editor still ask about them or hand them the focus, and JUCE destroys the
 * plug-in's window only after its editor.
 *
 * So the shield takes the plug-in's connections out of the handler's reach, not the handler out of the
 * host's: on JUCE's connection (at every editor) and on the window watcher's (`shieldConnection`), Xlib's
 * per-connection hook that turns an error off the wire into an event (XESetWireToError) is set, for every
 * error code, to one that answers "do not report": Xlib then drops the error before it looks for the
 * process's handler. The plug-in never installs, replaces or calls a process-wide handler. Whatever the host
 * or other modules do with the handler (install theirs, put back what they replaced in any order, install
 * the same one twice), the chain is theirs alone: the plug-in's errors reach none of their handlers, theirs
 * reach exactly the handlers they chained, and nothing the plug-in does can make that chain loop. Nothing of
 * the plug-in's sits in the chain for anyone to take out. The hooks live in the connection itself and go with
 * it: JUCE's when JUCE shuts down and closes it (the replies to the window's destruction after the last
 * editor still come before that), the watcher's when it closes.
 *
 * Relies on JUCE 7.0.5 (each of these is re-checked when the JUCE version changes):
 * - JUCE's windows, and only the plug-in's, use the connection juce::XWindowSystem::getDisplay returns, and
 *   JUCE opens libX11 as "libX11.so.6" (juce_linux_X11_Symbols.h) so XESetWireToError comes from the same
 *   library as the connection;
 * - the only place JUCE itself traps errors on its connection is its XShm check (XSHMHelpers::isShmAvailable,
 *   run once per process and reached through XWindowSystem::canUseARGBImages): the shield has it run before
 *   it sets the hooks, so that check still sees the errors it looks for;
 * - JUCE installs no process-wide X error handler inside a plug-in (only standalone applications get one).
 * Trap: message thread only; on systems without X it does nothing.
 */
class XErrorShield
{
public:
    XErrorShield();

    // Keeps the errors of another X connection of the plug-in's from the process's handler too.
    static void shieldConnection(void* display);

private:
    JUCE_DECLARE_NON_COPYABLE(XErrorShield)
};
} // namespace drovenmark
