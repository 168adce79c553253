// JUCE declares its Xlib parts only when this is set the first time its GUI header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostXConnection.h"

#include <atomic>

namespace drovenmark_host
{
namespace
{
std::atomic<::Display*> hostJuceConnection{nullptr};
std::atomic<XErrorHandler> xlibDefault{nullptr};

int endUnlessHostJuce(::Display* display, XErrorEvent* event)
{
    if(display == hostJuceConnection.load())
        return 0;
    return xlibDefault.load()(display, event);
}
} // namespace

void endOnAnyXErrorButTheHostsOwnJuceOnes()
{
    hostJuceConnection = juce::XWindowSystem::getInstance()->getDisplay();
    XSetErrorHandler(nullptr);
    xlibDefault = XSetErrorHandler(endUnlessHostJuce); // Xlib's own, as it gives it back
}

void restoreDefaultXErrorHandling()
{
    XSetErrorHandler(nullptr);
}

void* hostJuceDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}
} // namespace drovenmark_host
