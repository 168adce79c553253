#pragma once

#include <juce_events/juce_events.h>

#include <pluginterfaces/gui/iplugview.h>

#include <memory>
#include <utility>
#include <vector>

namespace drovenmark_host
{
/**
 * A host's IRunLoop for plug-in windows on Linux, run by this host's own JUCE message loop: a registered
 * descriptor's handlers are called when it is readable, a registered timer's handler at its interval. A host
 * may give every window the same loop (Ardour 7 and JUCE's own hosting do) or each its own. A loop either
 * takes one handler per descriptor and refuses a second (Ardour 7's does) or calls every handler registered
 * for it (JUCE's hosting does). It records what is registered, for the checks.
 * Trap: message thread only. The host's references count for nothing: a loop lives as long as its owner.
 */
class HostRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    explicit HostRunLoop(bool oneHandlerPerDescriptor);
    ~HostRunLoop();

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    using Registration = std::pair<Steinberg::Linux::IEventHandler*, int>;
    const std::vector<Registration>& registrations() const { return handlers; }
    int timerCount() const { return static_cast<int>(timers.size()); }

private:
    class TimerCaller;

    // Calls the handlers of every loop registered for a readable descriptor.
    static void dispatch(int fd);
    static std::vector<HostRunLoop*>& allLoops();
    bool holds(Steinberg::Linux::IEventHandler* handler, int fd) const;

    const bool oneHandlerPerDescriptor;
    std::vector<Registration> handlers;
    std::vector<std::unique_ptr<TimerCaller>> timers;
    std::vector<std::unique_ptr<TimerCaller>> stoppedTimers; // deleted with the loop: one may be calling now

    JUCE_DECLARE_NON_COPYABLE(HostRunLoop)
};
} // namespace drovenmark_host
