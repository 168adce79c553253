#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Xlib (through it) comes after every JUCE header: its macros clash with JUCE's names. So does this header.
#include "FakePointer.h"

namespace drovenmark_host
{
/**
 * What the checks that drive the editor with a user's pointer start from: a connection to the X display, the
 * XTest pointer on it, and an instance of the bundle prepared to play. On destruction the instance is
 * released and deleted, the message loop runs for a moment, and the display is closed.
 */
class PointerSession
{
public:
    // All three, or null after printing why not to stderr (no display, no XTest, or the bundle's load error).
    static std::unique_ptr<PointerSession> open(const juce::File& bundle, double sampleRate, int blockSize);

    ~PointerSession();
    PointerSession(const PointerSession&) = delete;
    PointerSession& operator=(const PointerSession&) = delete;

    Display* const display;
    FakePointer pointer;
    std::unique_ptr<juce::AudioPluginInstance> instance;

private:
    PointerSession(Display* display, const FakePointer& pointer,
                   std::unique_ptr<juce::AudioPluginInstance> instance);
};
} // namespace drovenmark_host
