#pragma once

#include "PluginWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names: include this after every JUCE header.
#include <X11/Xlib.h>

namespace drovenmark_host
{
// The X window of a component on the desktop.
::Window windowOf(juce::Component& c);

// One error on the connection: a request on a window that is gone (BadWindow).
void failOnPurpose(Display* display);

// A host's plug-in window whose X window the server already knows, so that other clients may use it; null
// when the plug-in has no editor.
std::unique_ptr<PluginWindow> openWindow(juce::AudioPluginInstance& instance, Display* display);

// Runs this program again with `arguments` and waits for it (its output goes where this program's goes):
// its exit code, or the negated number of the signal that ended it.
int runSelf(const juce::StringArray& arguments);
} // namespace drovenmark_host
