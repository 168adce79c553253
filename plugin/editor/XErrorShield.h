#pragma once

#include <juce_core/juce_core.h>

namespace drovenmark
{
/**
 * Keeps the plug-in's own X errors away from the host. Xlib hands the protocol errors of every connection in
 * the process to one handler, and a host's handler (GTK's, for one) ends the process on any error it did not
 * expect. The plug-in's windows live on JUCE's connection, where errors are to be expected: the host hides or
 * destroys its windows around the plug-in's whenever it likes, while JUCE and the editor still ask about them
 * or hand them the focus, and JUCE destroys the plug-in's window only after its editor. The first shield (one
 * per editor) installs a handler that drops the errors of the plug-in's own connections (JUCE's and the
 * window watcher's) and passes every other error, unchanged, to the handler it replaced.
 * That handler is installed once per process and never taken out. A handler installed over it may pass errors
 * on to it; had ours, installed again, passed errors on to that one, the chain would loop. So it stays, with
 * no editor left too, dropping only the plug-in's errors (the replies to the window's destruction come after
 * the last editor) and passing the rest on; the module stays mapped after the host unloads it (linked with
 * -z nodelete), and JUCE's connection is forgotten when JUCE shuts down.
 * Trap: the one handler change is made in the first editor's constructor, which JUCE's VST3 wrapper runs on
 * the host's GUI thread (in createView or attached); nothing run by JUCE's own message thread or at JUCE's
 * shutdown sets a handler. On systems without X it does nothing.
 */
class XErrorShield
{
public:
    XErrorShield();

    // The plug-in's other X connection, whose errors are dropped too; null when it has none.
    static void setOwnConnection(void* display);

private:
    JUCE_DECLARE_NON_COPYABLE(XErrorShield)
};
} // namespace drovenmark
