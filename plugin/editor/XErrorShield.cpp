// The X error handler that keeps the plug-in's own X errors from the host's handler.
// JUCE's GUI header with its Xlib part comes before any other header that includes JUCE's.
#include "X11Windows.h"

#include "XErrorShield.h"

#if JUCE_LINUX || JUCE_BSD
#include <atomic>

namespace drovenmark
{
namespace
{
// Read by the handler on whichever thread Xlib reports an error.
std::atomic<::Display*> juceConnection{nullptr};
std::atomic<::Display*> ownConnection{nullptr};
std::atomic<XErrorHandler> replacedHandler{nullptr};

int dropOwnErrors(::Display* display, XErrorEvent* event)
{
    if(display == juceConnection.load() || display == ownConnection.load())
        return 0;
    if(const auto handler = replacedHandler.load())
        return handler(display, event);
    return 0;
}

// Which handler is installed and how many shields want it. Deleted when JUCE shuts down, before JUCE's
// connection closes, and then takes its handler out.
class ShieldState : public juce::DeletedAtShutdown, private juce::AsyncUpdater
{
public:
    ~ShieldState() override
    {
        remove();
        clearSingletonInstance();
    }

    void acquire()
    {
        ++holders;
        cancelPendingUpdate();
        if(!installed)
            install();
    }

    void release()
    {
        if(--holders == 0)
            triggerAsyncUpdate();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(ShieldState)

private:
    void handleAsyncUpdate() override
    {
        if(holders == 0)
            remove();
    }

    void install()
    {
        auto* display = x11::juceDisplay();
        if(display == nullptr)
            return;
        setHandler = juce::X11Symbols::getInstance()->xSetErrorHandler;
        juceConnection = display;
        const auto previous = setHandler(dropOwnErrors);
        // Ours again, put back by a handler that was installed over it: it still passes on to the same one.
        if(previous != dropOwnErrors)
            replacedHandler = previous;
        installed = true;
    }

    void remove()
    {
        if(!installed)
            return;
        if(auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
            if(auto* display = windowSystem->getDisplay())
            {
                // The answers to what the plug-in asked last, errors included, still come to this handler.
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xSync(display, False);
            }
        const auto current = setHandler(replacedHandler.load());
        if(current != dropOwnErrors)
            setHandler(current); // installed over ours since: it stays, and may still pass errors on to ours
        installed = false;
    }

    int holders = 0;
    bool installed = false;
    XErrorHandler (*setHandler)(XErrorHandler) = nullptr;
};

JUCE_IMPLEMENT_SINGLETON(ShieldState)
} // namespace

XErrorShield::XErrorShield()
{
    ShieldState::getInstance()->acquire();
}

XErrorShield::~XErrorShield()
{
    if(auto* state = ShieldState::getInstanceWithoutCreating())
        state->release();
}

void XErrorShield::setOwnConnection(void* display)
{
    ownConnection = static_cast<::Display*>(display);
}
} // namespace drovenmark

#else
namespace drovenmark
{
XErrorShield::XErrorShield() = default;
XErrorShield::~XErrorShield() = default;
void XErrorShield::setOwnConnection(void*) {}
} // namespace drovenmark
#endif
