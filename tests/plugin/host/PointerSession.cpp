/*
 * Opens the X display, checks it for the XTest pointer and instantiates the bundle, in that order.
 * Each later failure closes the display already opened, so open returns either all three or null.
 * The destructor takes them down in reverse order.
 */
#include "PointerSession.h"

#include "HostSession.h"

#include <iostream>

namespace drovenmark_host
{
std::unique_ptr<PointerSession> PointerSession::open(const juce::File& bundle, double sampleRate,
                                                     int blockSize)
{
    Display* display = XOpenDisplay(nullptr);
    if(display == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return nullptr;
    }
    FakePointer pointer(display);
    if(!pointer.available())
    {
        std::cerr << "drovenmark_host: the X server has no XTest extension" << std::endl;
        XCloseDisplay(display);
        return nullptr;
    }
    auto instance = HostSession::instantiateOrReport(bundle, sampleRate, blockSize);
    if(instance == nullptr)
    {
        XCloseDisplay(display);
        return nullptr;
    }
    // Prepared here, so callers get an instance ready to play.
    instance->prepareToPlay(sampleRate, blockSize);
    return std::unique_ptr<PointerSession>(new PointerSession(display, pointer, std::move(instance)));
}

PointerSession::PointerSession(Display* d, const FakePointer& p, std::unique_ptr<juce::AudioPluginInstance> i)
    : display(d), pointer(p), instance(std::move(i))
{
}

PointerSession::~PointerSession()
{
    // Resources are released before the instance is deleted.
    if(instance != nullptr)
        instance->releaseResources();
    instance.reset();
    // Runs the message loop for 100 ms after the deletion, so messages queued by then are handled
    // while the display is still open.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    XCloseDisplay(display);
}
} // namespace drovenmark_host
