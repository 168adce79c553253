/*
 * Sends synthetic pointer and key input through the XTest extension and answers questions about
 * the window tree. Every event method ends with XSync, so the request has reached the server
 * before it returns. windowAt walks down from the root to the deepest child under a point;
 * isWithin walks up through parents.
 */
#include "FakePointer.h"

#include <X11/extensions/XTest.h>

namespace drovenmark_host
{
FakePointer::FakePointer(Display* d) : display(d)
{
    int event = 0, error = 0, major = 0, minor = 0;
    // Only records whether XTest is present; the event methods below do not check it.
    hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
}

void FakePointer::moveTo(int x, int y)
{
    // x and y are screen coordinates on the display's default screen.
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    XSync(display, False);
}

void FakePointer::press()
{
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XSync(display, False);
}

void FakePointer::release()
{
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XSync(display, False);
}

void FakePointer::type(unsigned long keysym)
{
    // The key is pressed and released at once; keysyms missing from the keyboard mapping give
    // keycode 0.
    const auto code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

::Window windowAt(Display* display, int x, int y)
{
    const ::Window root = DefaultRootWindow(display);
    ::Window current = root, child = 0;
    int localX = 0, localY = 0;
    // Each call gives the child of `current` that holds the point, so the loop descends one level
    // at a time until no child contains it.
    while(XTranslateCoordinates(display, root, current, x, y, &localX, &localY, &child) != 0 && child != 0)
        current = child;
    return current;
}

bool isWithin(Display* display, ::Window window, ::Window ancestor)
{
    for(::Window w = window; w != 0;)
    {
        if(w == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        // A zero status means the window is gone; the root's parent is 0, which ends the loop
        // without a match.
        if(XQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return false;
        if(children != nullptr)
            XFree(children);
        w = parent;
    }
    return false;
}
} // namespace drovenmark_host
