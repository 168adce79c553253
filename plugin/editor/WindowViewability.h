#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace drovenmark
{
/**
 * Whether a window can be seen: it and every window that holds it are mapped (X calls this viewable). A
 * host closes or minimises its plug-in window by unmapping its own windows around the plug-in's, which JUCE
 * never hears of: JUCE's window stays mapped. This watches the window and every window above it on an X
 * connection of the plug-in's own (one per process, shared by every watch, open while any watch has a
 * window), and calls back when the window becomes viewable or stops being so. Between changes it costs
 * nothing: it asks the server only when the server reports that one of those windows was mapped, unmapped,
 * moved to another parent or destroyed.
 * Trap: message thread only. Viewable is assumed while no window is watched, and on systems without X; the
 * callback never comes from inside `watch`.
 *
 * Relies on JUCE 7.0.5 (re-checked when the JUCE version changes):
 * - JUCE's X11 peer never learns that a window above its own was unmapped (it only hears of its own window's
 *   map state), so the editor's own visibility says nothing of the host's windows;
 * - the peer's native handle is its X window on JUCE's connection (juce::XWindowSystem::getDisplay), and a
 *   second connection to the same display string sees the same windows;
 * - juce::LinuxEventLoop::registerFdCallback calls back on the message thread whenever the descriptor is
 *   readable, in a plug-in too (the VST3 wrapper hands the descriptors it registers to the host's run loop);
 * - juce::X11Symbols gives the Xlib functions JUCE loaded, open for as long as JUCE's window system lives.
 */
class WindowViewability
{
public:
    explicit WindowViewability(std::function<void()> onChange);
    ~WindowViewability();

    // Watches the window behind a native handle of JUCE's peer; null stops watching.
    void watch(void* nativeWindow);
    bool isViewable() const { return viewable; }

private:
    friend class WatchConnection;

    std::function<void()> onChange;
    unsigned long window = 0;
    std::vector<unsigned long> ancestors; // the windows above `window`, its parent first, the root left out
    bool viewable = true;

    JUCE_DECLARE_NON_COPYABLE(WindowViewability)
};
} // namespace drovenmark
