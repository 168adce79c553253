#pragma once

// Xlib as JUCE loads it: JUCE's own connection to the X server, the Xlib functions JUCE looked up at run time
// (the plug-in links no X library), and the window-tree questions the editor's X11 helpers ask.
// Trap: JUCE declares its Xlib parts only when this macro is set the first time its GUI header is read, and
// Xlib's macros (None, Bool, Status...) clash with later JUCE headers: include this first in a unit that
// needs it, and no JUCE module header other than the GUI one after it.
// Relies on JUCE 7.0.5 (re-checked when the JUCE version changes): JUCE_GUI_BASICS_INCLUDE_XHEADERS declares
// juce::XWindowSystem (getInstance, isX11Available, getDisplay), juce::X11Symbols (the Xlib functions JUCE
// looked up) and juce::XWindowSystemUtilities::ScopedXLock, and JUCE's windows live on that one connection.
#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#ifdef JUCE_GUI_BASICS_H_INCLUDED
#error "X11Windows.h must come before JUCE's GUI header"
#endif
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace drovenmark::x11
{
// JUCE's connection, the one its windows live on; null where there is no X server.
::Display* juceDisplay();

// A native window handle as JUCE's peers give it.
inline ::Window windowOf(void* nativeHandle)
{
    return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeHandle));
}

// The windows that hold `window`, its parent first, up to the top-level one (the root left out); empty when
// `window` is gone or is the root. One round trip per level.
std::vector<::Window> ancestorsOf(::Display* display, ::Window window);
} // namespace drovenmark::x11
#endif
