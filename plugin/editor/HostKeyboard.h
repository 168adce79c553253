#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace drovenmark
{
/**
 * Leaves the keyboard to the host. No part of the editor wants it, but on X11 JUCE's window asks for every
 * key event and takes the system's input focus on every button press, and the host's shortcuts then stop
 * while the pointer is over the plug-in or until the user clicks into the host. So the window's key events
 * are left to the windows around it (the server passes a key that no one asks for on the plug-in's window on
 * to the host's window that holds it), and after a click that left the focus with the plug-in's window, the
 * focus goes back to the window that held it before: while the pointer comes into the component, this notes
 * which window holds the focus, if it is one of the host's windows around the plug-in's (a host's focus
 * window is often a small child of its top-level window, not a parent of the plug-in's). Everything goes
 * through JUCE's own X connection: one question when the pointer comes in, one per click.
 * Trap: a focus window outside the host's window (another application's) is never noted, so a click into the
 * plug-in's window never sends the keyboard away from it; until the pointer has come in while a host's window
 * held the focus, a click leaves the focus where JUCE put it. On other systems it does nothing.
 *
 * Relies on JUCE 7.0.5 (re-checked when the JUCE version changes):
 * - its X11 peer (juce_linux_XWindowSystem.cpp) makes its window with KeyPress and KeyRelease in the event
 * mask and never changes that mask again, so what this leaves off stays off;
 * - the peer takes the input focus on a button press (toFront(true), then grabFocus and XSetInputFocus),
 *   before the component's mouse-up;
 * - the peer's native handle is its X window, on the connection juce::XWindowSystem::getDisplay returns, and
 *   requests on it are made under juce::XWindowSystemUtilities::ScopedXLock through juce::X11Symbols;
 * - mouse listeners added to the component with wantsEventsForAllNestedChildComponents get the enter and up
 *   events of every child.
 */
class HostKeyboard : private juce::MouseListener
{
public:
    explicit HostKeyboard(juce::Component& component);
    ~HostKeyboard() override;

    // The component's window was made or changed: its key events are left to the windows around it.
    void windowChanged();

private:
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    void noteHostFocus();
    void giveFocusBack();
    // The X window of the component's peer; 0 without one.
    unsigned long pluginWindow() const;

    juce::Component& component;
    unsigned long notedFor = 0;     // the plug-in's window the two notes below were made for
    unsigned long hostFocus = 0;    // the host's window that held the focus when last noted
    unsigned long foreignFocus = 0; // the last focus window found not to be the host's
    unsigned long keysLeftFor = 0;  // the plug-in's window whose key events were left to the host

    JUCE_DECLARE_NON_COPYABLE(HostKeyboard)
};
} // namespace drovenmark
