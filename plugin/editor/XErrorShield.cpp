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
// Read by the handler on whichever thread Xlib reports an error. They live as long as the process: the
// handler may be called after JUCE has shut down and the host has unloaded the module.
std::atomic<::Display*> juceConnection{nullptr};
std::atomic<::Display*> ownConnection{nullptr};
// The handler that was installed when ours was; set once.
std::atomic<XErrorHandler> replacedHandler{nullptr};
std::atomic<bool> installed{false};

int dropOwnErrors(::Display* display, XErrorEvent* event)
{
    if(display == juceConnection.load() || display == ownConnection.load())
        return 0;
    if(const auto handler = replacedHandler.load())
        return handler(display, event);
    return 0;
}

// Forgets JUCE's connection when JUCE shuts down, so that a connection opened later at the same address is
// not taken for the plug-in's. Made after JUCE's window system, so deleted before that closes the connection.
class ConnectionNote : public juce::DeletedAtShutdown
{
public:
    ~ConnectionNote() override
    {
        if(auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
            if(auto* display = windowSystem->getDisplay(); display != nullptr && display == juceConnection)
            {
                // The answers to what the plug-in asked last, errors included, come while still recognised.
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xSync(display, False);
            }
        juceConnection = nullptr;
        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(ConnectionNote)
};

JUCE_IMPLEMENT_SINGLETON(ConnectionNote)
} // namespace

XErrorShield::XErrorShield()
{
    auto* display = x11::juceDisplay(); // JUCE's window system is made before the note, so outlives it
    if(display == nullptr)
        return;
    ConnectionNote::getInstance();
    juceConnection = display;
    if(!installed.exchange(true))
        replacedHandler = juce::X11Symbols::getInstance()->xSetErrorHandler(dropOwnErrors);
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
void XErrorShield::setOwnConnection(void*) {}
} // namespace drovenmark
#endif
