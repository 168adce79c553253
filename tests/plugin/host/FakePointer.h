#pragma once

// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names: include this after every JUCE header.
#include <X11/Xlib.h>

namespace drovenmark_host
{
/**
 * The user's mouse as the X server sees it (the XTest extension): moves, presses and releases make the same
 * events a real pointer does, crossing events into and out of windows included, for whichever client owns
 * the window under the pointer.
 * Trap: the events are only requests on this connection; the plug-in sees them once the host's event loop has
 * run. Fails to construct usefully when the server lacks XTest: check `available`.
 */
class FakePointer
{
public:
    explicit FakePointer(Display* display);

    bool available() const { return hasXTest; }
    void moveTo(int x, int y);
    void press();
    void release();
    // A key's press and release on the keyboard, the key given by its keysym.
    void type(unsigned long keysym);

private:
    Display* display;
    bool hasXTest = false;
};

// The deepest window under a point of the screen.
::Window windowAt(Display* display, int x, int y);

// Whether `ancestor` is `window` or one of the windows it lies in.
bool isWithin(Display* display, ::Window window, ::Window ancestor);
} // namespace drovenmark_host
