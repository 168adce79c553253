// Handing the keyboard back to the host after clicks in the editor.
// JUCE's GUI header with its Xlib part comes before any other header that includes JUCE's.
#include "X11Windows.h"

#include "HostKeyboard.h"

#include <algorithm>

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "HostKeyboard was checked against JUCE 7.0.5 only: re-check what it relies on (the list in "
              "HostKeyboard.h) against this JUCE, then change the version tested here");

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

void HostKeyboard::mouseEnter(const juce::MouseEvent&)
{
    noteHostFocus();
}

void HostKeyboard::mouseUp(const juce::MouseEvent&)
{
    giveFocusBack();
}

unsigned long HostKeyboard::pluginWindow() const
{
    auto* peer = component.getPeer();
    return peer != nullptr ? reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()) : 0;
}

#if JUCE_LINUX || JUCE_BSD
namespace
{
// Whether `focus` lies in the host's window around the plug-in's `window`: it, or the nearest window above
// it, is one of the windows that hold the plug-in's, and it is not inside the plug-in's window itself.
bool isHostWindowAround(::Display* display, ::Window focus, ::Window window)
{
    const auto around = x11::ancestorsOf(display, window);
    auto path = x11::ancestorsOf(display, focus);
    path.insert(path.begin(), focus);
    for(const auto w : path)
    {
        if(w == window)
            return false;
        if(std::find(around.begin(), around.end(), w) != around.end())
            return true;
    }
    return false;
}
} // namespace

void HostKeyboard::windowChanged()
{
    const auto window = pluginWindow();
    auto* display = x11::juceDisplay();
    if(window == 0 || window == keysLeftFor || display == nullptr)
        return;
    keysLeftFor = window;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if(x->xGetWindowAttributes(display, window, &attributes) != 0)
        x->xSelectInput(display, window, attributes.your_event_mask & ~(KeyPressMask | KeyReleaseMask));
}

void HostKeyboard::noteHostFocus()
{
    const auto window = pluginWindow();
    auto* display = x11::juceDisplay();
    if(window == 0 || display == nullptr)
        return;
    if(window != notedFor)
    {
        notedFor = window;
        hostFocus = foreignFocus = 0;
    }
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focus = 0;
    int revert = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus(display, &focus, &revert);
    if(focus == None || focus == PointerRoot || focus == window || focus == hostFocus ||
       focus == foreignFocus)
        return;
    if(isHostWindowAround(display, focus, window))
        hostFocus = focus;
    else
        foreignFocus = focus;
}

void HostKeyboard::giveFocusBack()
{
    const auto window = pluginWindow();
    auto* display = x11::juceDisplay();
    if(window == 0 || window != notedFor || hostFocus == 0 || display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focus = 0;
    int revert = 0;
    x->xGetInputFocus(display, &focus, &revert);
    if(focus != window)
        return;
    // Fails (an error dropped by the error shield) when the host has just hidden or destroyed that window.
    x->xSetInputFocus(display, hostFocus, RevertToParent, CurrentTime);
    x->xFlush(display);
}
#else
void HostKeyboard::windowChanged() {}
void HostKeyboard::noteHostFocus() {}
void HostKeyboard::giveFocusBack() {}
#endif
} // namespace drovenmark
