#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace drovenmark
{
/**
 * Gives the keyboard back to the host after every click in a component or its children. No part of the
 * editor wants the keyboard focus, but on X11 JUCE's window moves the system's input focus to the plug-in's
 * window on every button press, and the host's shortcuts then stop until the user clicks into the host. This
 * hands the input focus to the window the host embedded the plug-in's window in, once the click is done.
 * Trap: only an embedded window (one with a parent other than the screen's root) gives its focus away; on
 * other systems it does nothing.
 */
class HostKeyboard : private juce::MouseListener
{
public:
    explicit HostKeyboard(juce::Component& component);
    ~HostKeyboard() override;

private:
    void mouseUp(const juce::MouseEvent&) override;

    juce::Component& component;
};

// When `nativeWindow` (an X11 window) holds the input focus and has a parent window below the root, moves
// the focus to that parent; returns whether it did.
bool giveFocusToParentWindow(void* nativeWindow);
} // namespace drovenmark
