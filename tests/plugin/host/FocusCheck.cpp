#include "FocusCheck.h"

#include "Checker.h"
#include "HostSession.h"
#include "PluginWindow.h"

#include <iostream>
#include <memory>

// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names; it comes after every JUCE header.
#include <X11/Xlib.h>

namespace drovenmark_host
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// The deepest window under a point of the screen: the plug-in's own window inside the host's.
::Window windowAt(Display* display, int x, int y)
{
    const ::Window root = DefaultRootWindow(display);
    ::Window current = root, child = 0;
    int localX = 0, localY = 0;
    while(XTranslateCoordinates(display, root, current, x, y, &localX, &localY, &child) != 0 && child != 0)
        current = child;
    return current;
}

// Whether `ancestor` is `window` or one of the windows it lies in.
bool isWithin(Display* display, ::Window window, ::Window ancestor)
{
    for(::Window w = window; w != 0;)
    {
        if(w == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if(XQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return false;
        if(children != nullptr)
            XFree(children);
        w = parent;
    }
    return false;
}

// A left-button press and release at a point of the screen, sent to the window under it as the server would.
void click(Display* display, int x, int y)
{
    const ::Window target = windowAt(display, x, y);
    ::Window child = 0;
    int localX = 0, localY = 0;
    XTranslateCoordinates(display, DefaultRootWindow(display), target, x, y, &localX, &localY, &child);
    for(const int type : {ButtonPress, ButtonRelease})
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.display = display;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.time = CurrentTime;
        event.xbutton.x = localX;
        event.xbutton.y = localY;
        event.xbutton.x_root = x;
        event.xbutton.y_root = y;
        event.xbutton.button = Button1;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        event.xbutton.same_screen = True;
        XSendEvent(display, target, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XSync(display, False);
        pump(60);
    }
}
} // namespace

int runFocusChecks(const juce::File& bundle)
{
    Display* display = XOpenDisplay(nullptr);
    if(display == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return 1;
    }
    auto instance = HostSession::instantiateOrReport(bundle, kRate, kBlock);
    if(instance == nullptr)
    {
        XCloseDisplay(display);
        return 1;
    }
    instance->prepareToPlay(kRate, kBlock);
    std::cout << "Keyboard focus after clicks in the editor of " << bundle.getFullPathName() << std::endl;
    Checker check;
    {
        auto* editor = instance->createEditorIfNeeded();
        check.expect(editor != nullptr, "the editor opens");
        if(editor == nullptr)
            return 1;
        PluginWindow window(editor);
        pump(500);
        const auto host = static_cast<::Window>(
            reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
        const ::Window plugin = windowAt(display, 500, 785);
        check.expect(plugin != host && isWithin(display, plugin, host),
                     "the editor has its own window inside the host's");

        // Design points at the editor's 1000 x 800: background, knobs, footswitch, arrow, info button, and
        // the overlay the info button shows (a click on it hides it again).
        const struct
        {
            int x, y;
            const char* what;
        } clicks[] = {{500, 785, "the background"},       {230, 238, "the input knob"},
                      {397, 95, "the tone knob"},         {263, 678, "pedal A's footswitch"},
                      {368, 560, "pedal A's next arrow"}, {160, 166, "the info button"},
                      {500, 400, "the about overlay"}};
        for(const auto& c : clicks)
        {
            XSetInputFocus(display, host, RevertToParent, CurrentTime);
            XSync(display, False);
            pump(100);
            click(display, c.x, c.y);
            pump(200);
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            // The host's windows: the host window and those between it and the plug-in's window.
            const bool hosts =
                focus != plugin && isWithin(display, plugin, focus) && isWithin(display, focus, host);
            check.expect(hosts,
                         juce::String("a click on ") + c.what + " leaves the keyboard with the host (focus " +
                             juce::String::toHexString(static_cast<juce::int64>(focus)) + ", plug-in " +
                             juce::String::toHexString(static_cast<juce::int64>(plugin)) + ")");
        }
    }
    instance->releaseResources();
    instance.reset();
    pump(100);
    XCloseDisplay(display);
    check.summary();
    return check.failures();
}
} // namespace drovenmark_host
