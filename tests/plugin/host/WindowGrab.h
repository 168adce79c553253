#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace drovenmark_host
{
// The pixels an X server shows for a desktop window, plug-in windows embedded in it included; an invalid
// image when the component has no window or the server refuses.
juce::Image grabWindow(juce::Component& topLevel);

// The same for an X window by its id (a host's window made without JUCE); invalid when it is not viewable.
juce::Image grabXWindow(unsigned long window);
} // namespace drovenmark_host
