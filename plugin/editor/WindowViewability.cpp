// Watching a window's viewability through the map state of the windows above it.
// JUCE's GUI header with its Xlib part comes before any other header that includes JUCE's.
#include "X11Windows.h"

#include "WindowViewability.h"
#include "XErrorShield.h"

static_assert(
    JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
    "WindowViewability was checked against JUCE 7.0.5 only: re-check what it relies on (the list in "
    "WindowViewability.h) against this JUCE, then change the version tested here");

#if JUCE_LINUX || JUCE_BSD
#include <algorithm>
#include <map>
#include <memory>

namespace drovenmark
{
/**
 * The process's connection for watching windows: it asks for the structure events (map, unmap, reparent,
 * destroy) of every watched window and of the windows above them, reads them when JUCE's event loop finds the
 * connection readable, and brings the watches whose windows they concern up to date.
 * Trap: a request that waits for an answer can leave events in Xlib's queue with nothing left to read on the
 * socket, so the event loop would not call back for them; whatever asks outside the callback has them read
 * at the next message.
 */
class WatchConnection : private juce::AsyncUpdater
{
public:
    // The connection, opened for the first watch; null where no X server can be reached.
    static WatchConnection* acquire()
    {
        auto& connection = instance();
        if(connection == nullptr)
        {
            auto* juce = x11::juceDisplay();
            if(juce == nullptr)
                return nullptr;
            auto* display = juce::X11Symbols::getInstance()->xOpenDisplay(DisplayString(juce));
            if(display == nullptr)
                return nullptr;
            connection.reset(new WatchConnection(display));
        }
        return connection.get();
    }

    static WatchConnection* current() { return instance().get(); }

    void add(WindowViewability& watch)
    {
        watches.push_back(&watch);
        select(watch.window);
        refresh(watch);
        triggerAsyncUpdate();
    }

    // Stops watching; the last watch closes the connection.
    void remove(WindowViewability& watch)
    {
        watches.erase(std::remove(watches.begin(), watches.end(), &watch), watches.end());
        unselect(watch.window);
        for(const auto w : watch.ancestors)
            unselect(w);
        watch.ancestors.clear();
        if(watches.empty())
            instance().reset();
        else
            juce::X11Symbols::getInstance()->xFlush(display);
    }

    ~WatchConnection() override
    {
        juce::LinuxEventLoop::unregisterFdCallback(
            juce::X11Symbols::getInstance()->xConnectionNumber(display));
        // Errors of the last requests come back while closing, and are still dropped with the connection.
        juce::X11Symbols::getInstance()->xCloseDisplay(display);
    }

private:
    explicit WatchConnection(::Display* d) : display(d)
    {
        XErrorShield::shieldConnection(display);
        juce::LinuxEventLoop::registerFdCallback(juce::X11Symbols::getInstance()->xConnectionNumber(display),
                                                 [this](int) { readEvents(); });
    }

    static std::unique_ptr<WatchConnection>& instance()
    {
        static std::unique_ptr<WatchConnection> connection;
        return connection;
    }

    void handleAsyncUpdate() override { readEvents(); }

    void select(::Window w)
    {
        if(selections[w]++ == 0)
            juce::X11Symbols::getInstance()->xSelectInput(display, w, StructureNotifyMask);
    }

    void unselect(::Window w)
    {
        const auto found = selections.find(w);
        if(found == selections.end() || --found->second > 0)
            return;
        selections.erase(found);
        // An error when the window is gone already; dropped as the plug-in's own.
        juce::X11Symbols::getInstance()->xSelectInput(display, w, NoEventMask);
    }

    // The windows above the watched one, and whether it is viewable, as the server has them now. Events
    // about the windows are asked for before the question, so a later change is never missed: the tree is
    // read again until it stays the same across the selection of its new windows.
    void refresh(WindowViewability& watch)
    {
        auto* x = juce::X11Symbols::getInstance();
        for(int attempt = 0; attempt < 3; ++attempt)
        {
            const auto chain = x11::ancestorsOf(display, watch.window);
            for(const auto w : chain)
                select(w);
            for(const auto w : watch.ancestors)
                unselect(w);
            watch.ancestors.assign(chain.begin(), chain.end());
            if(x11::ancestorsOf(display, watch.window) == chain)
                break;
        }
        XWindowAttributes attributes{};
        watch.viewable = x->xGetWindowAttributes(display, watch.window, &attributes) != 0 &&
                         attributes.map_state == IsViewable;
    }

    bool concerns(const WindowViewability& watch, ::Window w) const
    {
        return watch.window == w ||
               std::find(watch.ancestors.begin(), watch.ancestors.end(), w) != watch.ancestors.end();
    }

    bool isWatched(const WindowViewability* watch) const
    {
        return std::find(watches.begin(), watches.end(), watch) != watches.end();
    }

    void readEvents()
    {
        auto* x = juce::X11Symbols::getInstance();
        std::vector<WindowViewability*> changed;
        while(x->xPending(display) > 0)
        {
            std::vector<WindowViewability*> stale;
            while(x->xEventsQueued(display, QueuedAlready) > 0)
            {
                XEvent event{};
                x->xNextEvent(display, &event);
                const auto type = event.xany.type;
                if(type != MapNotify && type != UnmapNotify && type != ReparentNotify &&
                   type != DestroyNotify)
                    continue;
                for(auto* watch : watches)
                    if(concerns(*watch, event.xany.window) &&
                       std::find(stale.begin(), stale.end(), watch) == stale.end())
                        stale.push_back(watch);
            }
            for(auto* watch : stale)
            {
                const bool was = watch->viewable;
                refresh(*watch);
                if(watch->viewable != was &&
                   std::find(changed.begin(), changed.end(), watch) == changed.end())
                    changed.push_back(watch);
            }
        }
        // A callback may stop or start watches: each is called only while it is still watched.
        for(auto* watch : changed)
            if(isWatched(watch) && watch->onChange)
                watch->onChange();
    }

    ::Display* display;
    std::vector<WindowViewability*> watches;
    std::map<::Window, int> selections; // how many watches need each window's events
};

WindowViewability::WindowViewability(std::function<void()> callback) : onChange(std::move(callback)) {}

WindowViewability::~WindowViewability()
{
    watch(nullptr);
}

void WindowViewability::watch(void* nativeWindow)
{
    const auto w = x11::windowOf(nativeWindow);
    if(w == window)
        return;
    if(window != 0)
        if(auto* connection = WatchConnection::current())
            connection->remove(*this);
    window = w;
    viewable = true;
    if(window != 0)
    {
        if(auto* connection = WatchConnection::acquire())
            connection->add(*this);
    }
}
} // namespace drovenmark

#else
namespace drovenmark
{
WindowViewability::WindowViewability(std::function<void()> callback) : onChange(std::move(callback)) {}
WindowViewability::~WindowViewability() = default;
void WindowViewability::watch(void*) {}
} // namespace drovenmark
#endif
