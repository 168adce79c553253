// A client of the X server for the tests, and the plug-in's own connection through JUCE.
// GoogleTest comes before Xlib's macros (None, Bool...), which clash with its names.
#include <gtest/gtest.h>

// JUCE's GUI header with its Xlib part comes before any other header that includes JUCE's.
#include "editor/X11Windows.h"

#include "support/XClient.h"

#include <atomic>

namespace drovenmark_test
{
namespace
{
// XClient stores its connection as void* because its header carries no X types; this turns it back
// into Xlib's Display.
Display* of(void* display)
{
    return static_cast<Display*>(display);
}

// Atomic, so that a test reading them sees counts written by whichever thread's connection
// reported the error.
std::atomic<int> counted{0};
std::atomic<Display*> lastDisplay{nullptr};
std::atomic<int> lastCode{0};

// Returns without exiting or printing, unlike Xlib's default handler, so the process keeps running
// after each counted error.
int countError(Display* display, XErrorEvent* event)
{
    ++counted;
    lastDisplay = display;
    lastCode = event->error_code;
    return 0;
}

// belowPassingOn is the handler that installPassingOnHandler replaced; passingOn is per thread, so
// only re-entry on the same thread counts as a loop.
std::atomic<int> passedOn{0};
std::atomic<XErrorHandler> belowPassingOn{nullptr};
thread_local bool passingOn = false;

int passOnError(Display* display, XErrorEvent* event)
{
    // A chain that leads back here would call this again for the same error until the stack runs out.
    if(passingOn)
    {
        ADD_FAILURE() << "the X error handler chain loops";
        return 0;
    }
    ++passedOn;
    // The guard is set only around the call below and is cleared afterwards, so the next error is
    // passed on normally.
    passingOn = true;
    const auto result = belowPassingOn.load()(display, event);
    passingOn = false;
    return result;
}

// The map request names a window that was just destroyed, giving a BadWindow error; XSync waits
// for the server, so the handler has run before this returns.
void requestOnAGoneWindow(Display* display)
{
    const ::Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, w);
    XMapWindow(display, w);
    XSync(display, False);
}
} // namespace

// XOpenDisplay(nullptr) uses the DISPLAY environment variable and returns null when no server is
// reachable, which leaves connected() false.
XClient::XClient() : display(XOpenDisplay(nullptr)) {}

XClient::~XClient()
{
    if(display != nullptr)
        XCloseDisplay(of(display));
}

// XSync makes sure the server has created and mapped the window before the test asks about it.
unsigned long XClient::createTopLevel(int width, int height)
{
    const auto w = XCreateSimpleWindow(of(display), DefaultRootWindow(of(display)), 0, 0,
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(of(display), w);
    XSync(of(display), False);
    return w;
}

void XClient::map(unsigned long window)
{
    XMapWindow(of(display), window);
    XSync(of(display), False);
}

void XClient::unmap(unsigned long window)
{
    XUnmapWindow(of(display), window);
    XSync(of(display), False);
}

void XClient::reparent(unsigned long window, unsigned long parent)
{
    // A parent of 0 stands for the root window.
    XReparentWindow(of(display), window, parent != 0 ? parent : DefaultRootWindow(of(display)), 0, 0);
    XSync(of(display), False);
}

void XClient::destroy(unsigned long window)
{
    XDestroyWindow(of(display), window);
    XSync(of(display), False);
}

bool XClient::isMapped(unsigned long window)
{
    XWindowAttributes attributes{};
    // Mapped includes IsUnviewable, that is, mapped under an unmapped ancestor; isViewable needs
    // every ancestor mapped too. A window that is gone gives false, and its error still reaches
    // the installed handler.
    return XGetWindowAttributes(of(display), window, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

bool XClient::isViewable(unsigned long window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(of(display), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

unsigned long XClient::firstChild(unsigned long window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ::Window first = 0;
    // XQueryTree lists children from the bottom of the stacking order, so this returns the lowest
    // child.
    if(XQueryTree(of(display), window, &root, &parent, &children, &count) != 0 && count > 0)
        first = children[0];
    if(children != nullptr)
        XFree(children);
    return first;
}

void XClient::failOnPurpose()
{
    requestOnAGoneWindow(of(display));
}

void failOnJuceConnection()
{
    if(auto* display = drovenmark::x11::juceDisplay())
    {
        // Holds JUCE's X lock so that this request does not interleave with JUCE's own use of the
        // connection; when juceDisplay() is null, nothing is sent.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        requestOnAGoneWindow(display);
    }
}

void installCountingHandler()
{
    counted = 0;
    lastDisplay = nullptr;
    XSetErrorHandler(countError);
}

void resetErrorCount()
{
    counted = 0;
    lastDisplay = nullptr;
}

int errorsCounted()
{
    return counted.load();
}

bool lastErrorWasOn(const XClient& client)
{
    return lastDisplay.load() == client.display;
}

int lastErrorCode()
{
    return lastCode.load();
}

bool countingHandlerInstalled()
{
    // Xlib has no getter for the current handler, so this swaps countError in to read the old one
    // and puts that one straight back.
    const auto current = XSetErrorHandler(countError);
    XSetErrorHandler(current);
    return current == countError;
}

void restoreDefaultHandler()
{
    // Null makes Xlib use its default handler again, which exits the process on an error.
    XSetErrorHandler(nullptr);
}
} // namespace drovenmark_test

namespace drovenmark_test
{
void installPassingOnHandler()
{
    passedOn = 0;
    // Keeps the replaced handler so that passOnError can call it and removePassingOnHandler can
    // put it back.
    belowPassingOn = XSetErrorHandler(passOnError);
}

void removePassingOnHandler()
{
    XSetErrorHandler(belowPassingOn.load());
}

int errorsPassedOn()
{
    return passedOn.load();
}
} // namespace drovenmark_test
