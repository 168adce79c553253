#include "FocusCheck.h"

#include "Checker.h"
#include "PluginWindow.h"

#include <iostream>
#include <memory>

// Xlib (through it) comes after every JUCE header: its macros clash with JUCE's names.
#include "PointerSession.h"

#include <X11/keysym.h>

namespace drovenmark_host
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct NamedWindow
{
    const char* name;
    ::Window window;
};

juce::String nameOf(::Window w, std::initializer_list<NamedWindow> known)
{
    for(const auto& k : known)
        if(k.window == w)
            return k.name;
    if(w == PointerRoot)
        return "PointerRoot";
    return w == 0 ? juce::String("None") : "0x" + juce::String::toHexString(static_cast<juce::int64>(w));
}

// A click or a drag of the left button at a point of the editor (design units at its 1000 x 800), the pointer
// coming in from outside the host's window.
struct Action
{
    const char* what;
    int x, y;
    int dragDy; // vertical drag distance; 0 for a click
};

constexpr Action kActions[] = {
    {"the background", 500, 785, 0},          {"the input knob (click)", 230, 238, 0},
    {"the input knob (drag)", 230, 238, -60}, {"the tone knob (drag)", 397, 95, 40},
    {"pedal A's footswitch", 263, 678, 0},    {"pedal A's next arrow", 368, 560, 0},
    {"the info button", 160, 166, 0},         {"the about overlay", 500, 400, 0}};

// Outside the host's window and the other application's.
constexpr int kOutsideX = 1100, kOutsideY = 1000;

void perform(FakePointer& pointer, const Action& a)
{
    pointer.moveTo(a.x, a.y);
    pump(60);
    pointer.press();
    pump(60);
    for(int step = 1; step <= 5 && a.dragDy != 0; ++step)
    {
        pointer.moveTo(a.x, a.y + a.dragDy * step / 5);
        pump(20);
    }
    pointer.release();
    pump(150);
}

::Window focusNow(Display* display)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}
} // namespace

int runFocusChecks(const juce::File& bundle)
{
    auto session = PointerSession::open(bundle, kRate, kBlock);
    if(session == nullptr)
        return 1;
    Display* const display = session->display;
    FakePointer& pointer = session->pointer;
    std::cout << "Keyboard focus after clicks in the editor of " << bundle.getFullPathName() << std::endl;
    Checker check;
    {
        auto* editor = session->instance->createEditorIfNeeded();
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

        // The host's keyboard windows: a 1x1 input-only child of its top-level window (where GTK keeps the
        // focus of a top-level window) and the top-level window itself; and another application's window.
        const ::Window proxy = XCreateWindow(display, host, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                             CopyFromParent, 0, nullptr);
        XMapWindow(display, proxy);
        const ::Window other =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 1200, 900, 100, 100, 0, 0, 0);
        XMapWindow(display, other);
        XSync(display, False);
        pump(100);
        const std::initializer_list<NamedWindow> names = {{"the host's focus window", proxy},
                                                          {"the host's top-level window", host},
                                                          {"the plug-in's window", plugin},
                                                          {"the other application's window", other}};

        // The focus on `before` (again, when the host moves it on: this host's embedding component hands the
        // focus on to the plug-in the first time the host's window gets it), then the pointer in from outside
        // and the action; the focus after it, or 0 when it could not be put on `before` first.
        const auto row = [&](::Window before, const Action& a) -> ::Window
        {
            pointer.moveTo(kOutsideX, kOutsideY);
            pump(40);
            for(int attempt = 0; attempt < 5 && focusNow(display) != before; ++attempt)
            {
                XSetInputFocus(display, before, RevertToParent, CurrentTime);
                XSync(display, False);
                pump(60);
            }
            if(focusNow(display) != before)
                return 0;
            perform(pointer, a);
            return focusNow(display);
        };
        std::cout << "focus before | pressed on | focus after" << std::endl;
        for(const ::Window before : {proxy, host})
            for(const auto& a : kActions)
            {
                const auto after = row(before, a);
                check.expect(after == before,
                             nameOf(before, names) + " | " + a.what + " | " + nameOf(after, names));
            }
        // Another application held the focus: the click leaves it in the host's window, where the pointer
        // last found it (the top-level window, from the rows above), as a window manager's click-to-focus
        // would; never in the plug-in's window and never sent back to the other application.
        const auto after = row(other, kActions[0]);
        check.expect(after == host,
                     nameOf(other, names) + " | " + kActions[0].what + " | " + nameOf(after, names));

        // A key pressed while the pointer is over the editor and the host's top-level window holds the focus
        // is the host's: the plug-in's window asks for no key events, so the server passes it on to the
        // host's windows around it.
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, plugin, &attributes);
        check.expect((attributes.all_event_masks & (KeyPressMask | KeyReleaseMask)) == 0,
                     "no client asks for key events on the plug-in's window");
        ::Window root = 0, container = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, plugin, &root, &container, &children, &count);
        if(children != nullptr)
            XFree(children);
        XSelectInput(display, container, KeyPressMask);
        XSelectInput(display, host, KeyPressMask);
        pointer.moveTo(kOutsideX, kOutsideY);
        XSetInputFocus(display, host, RevertToParent, CurrentTime);
        pointer.moveTo(500, 785);
        pump(60);
        pointer.type(XK_space);
        pump(100);
        XEvent event{};
        const bool got = XCheckTypedEvent(display, KeyPress, &event) != 0;
        check.expect(
            got && (event.xkey.window == container || event.xkey.window == host),
            "Space over the editor reaches " +
                (got ? nameOf(event.xkey.window, {{"the host's window around the plug-in's", container},
                                                  {"the host's top-level window", host},
                                                  {"the plug-in's window", plugin}})
                     : juce::String("no window of the host's")));
        XSelectInput(display, container, NoEventMask);
        XSelectInput(display, host, NoEventMask);

        pointer.moveTo(kOutsideX, kOutsideY);
        XDestroyWindow(display, other);
        XDestroyWindow(display, proxy);
        XSync(display, False);
    }
    session.reset();
    check.summary();
    return check.failures();
}
} // namespace drovenmark_host
