/*
 * Runs a host's IRunLoop on JUCE's message loop. Each loop keeps its own handler/descriptor
 * registrations and its timers, while one process-wide count per descriptor decides when JUCE's
 * event loop starts and stops watching it. A readable descriptor reaches the static dispatch,
 * which first gathers the matching handlers of every live loop and then checks each one again just
 * before calling it, so handlers may register or unregister while dispatch runs. Timers run as
 * JUCE timers, and an unregistered timer is stopped but kept alive until its loop is destroyed.
 */
#include "HostRunLoop.h"

#include <algorithm>
#include <map>

namespace drovenmark_host
{
namespace
{
using Steinberg::kInvalidArgument;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;

// How many registrations of all loops each descriptor has; the host's event loop watches those with any.
std::map<int, int>& watchedDescriptors()
{
    // Shared by every loop. A descriptor held by two loops is watched once, and it is unwatched
    // only when its last registration anywhere goes.
    static std::map<int, int> counts;
    return counts;
}
} // namespace

class HostRunLoop::TimerCaller final : private juce::Timer
{
public:
    // The timer starts as soon as the caller is built. The handler is not owned, only called.
    TimerCaller(Steinberg::Linux::ITimerHandler* h, int interval) : handler(h) { startTimer(interval); }
    ~TimerCaller() override { stopTimer(); }
    void stop() { stopTimer(); }
    // unregisterTimer compares against this to find the caller to stop.
    Steinberg::Linux::ITimerHandler* const handler;

private:
    void timerCallback() override { handler->onTimer(); }
};

// Joins the list that dispatch walks, and the destructor leaves it, so dispatch never reaches a
// destroyed loop.
HostRunLoop::HostRunLoop(bool oneHandler) : oneHandlerPerDescriptor(oneHandler)
{
    allLoops().push_back(this);
}

HostRunLoop::~HostRunLoop()
{
    // Uses the normal unregister path so each descriptor's shared count drops. A call removes
    // every registration of the front handler, so the list shrinks on each pass and the loop ends.
    while(!handlers.empty())
        unregisterEventHandler(handlers.front().first);
    auto& loops = allLoops();
    loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
}

std::vector<HostRunLoop*>& HostRunLoop::allLoops()
{
    static std::vector<HostRunLoop*> loops;
    return loops;
}

bool HostRunLoop::holds(Steinberg::Linux::IEventHandler* handler, int fd) const
{
    return std::find(handlers.begin(), handlers.end(), Registration{handler, fd}) != handlers.end();
}

void HostRunLoop::dispatch(int fd)
{
    // A handler may register or unregister handlers, of this loop or another, while it is called.
    std::vector<std::pair<HostRunLoop*, Steinberg::Linux::IEventHandler*>> due;
    // Collects before calling anything, because a handler that edits a loop's vector during the
    // walk would invalidate the iteration.
    for(auto* loop : allLoops())
        for(const auto& r : loop->handlers)
            if(r.second == fd)
                due.emplace_back(loop, r.first);
    for(const auto& [loop, handler] : due)
    {
        const auto& loops = allLoops();
        // An earlier handler may have destroyed this loop or removed this handler. Both are
        // checked first. Example: if H1 unregisters H2 on the same fd, H2 is still in `due`, but
        // holds fails and H2 is skipped.
        if(std::find(loops.begin(), loops.end(), loop) != loops.end() && loop->holds(handler, fd))
            handler->onFDIsSet(fd);
    }
}

Steinberg::tresult PLUGIN_API HostRunLoop::registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                                Steinberg::Linux::FileDescriptor fd)
{
    // The same handler/fd pair is refused even by a loop that allows several handlers per
    // descriptor.
    if(handler == nullptr || holds(handler, fd))
        return kInvalidArgument;
    if(oneHandlerPerDescriptor &&
       std::any_of(handlers.begin(), handlers.end(), [fd](const Registration& r) { return r.second == fd; }))
        return kInvalidArgument;
    handlers.emplace_back(handler, fd);
    // Only the first registration of fd, in any loop, makes JUCE watch it. Example: loops A and B
    // both register fd 7; the count goes 0→1, which installs the callback, then 1→2, which only
    // counts.
    if(watchedDescriptors()[fd]++ == 0)
        juce::LinuxEventLoop::registerFdCallback(fd, [](int readable) { dispatch(readable); });
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API HostRunLoop::unregisterEventHandler(Steinberg::Linux::IEventHandler* handler)
{
    if(handler == nullptr)
        return kInvalidArgument;
    // Removes every registration of the handler, whatever its descriptor, and returns true even
    // when none matched.
    for(auto it = handlers.begin(); it != handlers.end();)
    {
        if(it->first != handler)
        {
            ++it;
            continue;
        }
        const int fd = it->second;
        it = handlers.erase(it);
        auto& counts = watchedDescriptors();
        // When the last registration of fd in any loop goes, the map entry is dropped and JUCE
        // stops watching it.
        if(--counts[fd] == 0)
        {
            counts.erase(fd);
            juce::LinuxEventLoop::unregisterFdCallback(fd);
        }
    }
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API HostRunLoop::registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                         Steinberg::Linux::TimerInterval milliseconds)
{
    // A zero or negative interval is refused rather than handed to juce::Timer.
    if(handler == nullptr || milliseconds <= 0)
        return kInvalidArgument;
    timers.push_back(std::make_unique<TimerCaller>(handler, static_cast<int>(milliseconds)));
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API HostRunLoop::unregisterTimer(Steinberg::Linux::ITimerHandler* handler)
{
    const auto found = std::find_if(timers.begin(), timers.end(),
                                    [handler](const auto& t) { return t->handler == handler; });
    if(found == timers.end())
        return kInvalidArgument;
    (*found)->stop();
    // Stopped but not deleted, since unregisterTimer may be called from inside that very timer's
    // onTimer.
    stoppedTimers.push_back(std::move(*found));
    timers.erase(found);
    return kResultTrue;
}

Steinberg::tresult PLUGIN_API HostRunLoop::queryInterface(const Steinberg::TUID iid, void** obj)
{
    using Steinberg::FUnknownPrivate::iidEqual;
    // Hands out this for FUnknown and IRunLoop only, with no reference taken, since addRef and
    // release do nothing.
    if(iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, Steinberg::Linux::IRunLoop_iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
}
} // namespace drovenmark_host
