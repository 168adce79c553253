// Handing the keyboard back to the host after clicks in the editor.
#include "HostKeyboard.h"

#if JUCE_LINUX || JUCE_BSD
// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names; it comes after every JUCE header.
#include <X11/Xlib.h>
#endif

namespace drovenmark
{
HostKeyboard::HostKeyboard(juce::Component& c) : component(c)
{
    component.addMouseListener(this, true);
}

HostKeyboard::~HostKeyboard()
{
    component.removeMouseListener(this);
}

void HostKeyboard::mouseUp(const juce::MouseEvent&)
{
    if(auto* peer = component.getPeer())
        giveFocusToParentWindow(peer->getNativeHandle());
}

bool giveFocusToParentWindow(void* nativeWindow)
{
#if JUCE_LINUX || JUCE_BSD
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    if(window == 0)
        return false;
    // Xlib is opened at run time, as JUCE itself does, so the module still loads where it is missing.
    juce::DynamicLibrary xlib;
    if(!xlib.open("libX11.so.6"))
        return false;
    const auto openDisplay = reinterpret_cast<decltype(&XOpenDisplay)>(xlib.getFunction("XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<decltype(&XCloseDisplay)>(xlib.getFunction("XCloseDisplay"));
    const auto getInputFocus =
        reinterpret_cast<decltype(&XGetInputFocus)>(xlib.getFunction("XGetInputFocus"));
    const auto setInputFocus =
        reinterpret_cast<decltype(&XSetInputFocus)>(xlib.getFunction("XSetInputFocus"));
    const auto queryTree = reinterpret_cast<decltype(&XQueryTree)>(xlib.getFunction("XQueryTree"));
    const auto release = reinterpret_cast<decltype(&XFree)>(xlib.getFunction("XFree"));
    if(openDisplay == nullptr || closeDisplay == nullptr || getInputFocus == nullptr ||
       setInputFocus == nullptr || queryTree == nullptr || release == nullptr)
        return false;

    Display* display = openDisplay(nullptr);
    if(display == nullptr)
        return false;
    bool moved = false;
    ::Window focus = 0, root = 0, parent = 0, *children = nullptr;
    int revert = 0;
    unsigned int count = 0;
    getInputFocus(display, &focus, &revert);
    if(focus == window && queryTree(display, window, &root, &parent, &children, &count) != 0)
    {
        if(children != nullptr)
            release(children);
        if(parent != 0 && parent != root)
        {
            setInputFocus(display, parent, RevertToParent, CurrentTime);
            moved = true;
        }
    }
    closeDisplay(display);
    return moved;
#else
    juce::ignoreUnused(nativeWindow);
    return false;
#endif
}
} // namespace drovenmark
