// Keeping JUCE's file descriptors with the host's run loop when JUCE's VST3 wrapper has let go of them.
#include "RunLoopKeeper.h"

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "RunLoopKeeper was checked against JUCE 7.0.5 only: re-check what it relies on (the list in "
              "RunLoopKeeper.h) against this JUCE, then change the version tested here");

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/juce_events.h>
// JUCE's registry of descriptors, the one the VST3 wrapper hands the host. The header has no include guard.
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <pluginterfaces/gui/iplugview.h>

#include <set>
#include <unistd.h>

namespace drovenmark
{
namespace
{
using Steinberg::tresult;
using Steinberg::Linux::IRunLoop;

// A host-facing handler that lives as long as the module: the host's references count for nothing.
template <typename Interface> class StaticHandler : public Interface
{
public:
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if(iidEqual(iid, Steinberg::FUnknown_iid) || iidEqual(iid, interfaceIid()))
        {
            *obj = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    static const Steinberg::TUID& interfaceIid();
};

template <> const Steinberg::TUID& StaticHandler<Steinberg::Linux::IEventHandler>::interfaceIid()
{
    return Steinberg::Linux::IEventHandler_iid;
}

template <> const Steinberg::TUID& StaticHandler<Steinberg::Linux::ITimerHandler>::interfaceIid()
{
    return Steinberg::Linux::ITimerHandler_iid;
}

/**
 * The process's attached editors, the wrapper's record of their loops as the wrapper keeps it, and, while the
 * wrapper has no loop but an editor is attached, the plug-in's own handler holding JUCE's descriptors on that
 * editor's loop.
 */
class Descriptors final : private juce::LinuxEventLoopInternal::Listener
{
public:
    static Descriptors& instance()
    {
        static Descriptors descriptors;
        return descriptors;
    }

    void attach(IRunLoop* loop)
    {
        editorLoops.insert(loop);
        wrapperLoops.insert(loop);
        update(false);
    }

    void detach(IRunLoop* loop)
    {
        editorLoops.erase(editorLoops.find(loop));
        wrapperLoops.erase(loop); // every copy, as the wrapper's removed() does
        update(false);
    }

private:
    struct EventHandler final : StaticHandler<Steinberg::Linux::IEventHandler>
    {
        void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override
        {
            // The wrapper made the host's GUI thread JUCE's message thread when the first view attached, and
            // keeps its own message thread stopped while any view exists.
            if(juce::MessageManager::existsAndIsCurrentThread())
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
        }
    };

    struct TimerHandler final : StaticHandler<Steinberg::Linux::ITimerHandler>
    {
        void PLUGIN_API onTimer() override { Descriptors::instance().update(true); }
    };

    // The loop the descriptors must be held on by this handler: an attached editor's, when the wrapper has
    // none. Taking them waits for a timer of that loop (`now` false) unless the timer is what calls.
    void update(bool now)
    {
        IRunLoop* const wanted =
            wrapperLoops.empty() && !editorLoops.empty() ? *editorLoops.begin() : nullptr;
        if(keptOn != nullptr && keptOn != wanted)
        {
            letGo();
            if(!wrapperLoops.empty())
                nudgeWrapper();
        }
        if(wanted == nullptr || wanted == keptOn || now)
            stopTimer();
        if(wanted == nullptr || wanted == keptOn)
            return;
        if(now)
            keep(wanted);
        else
            startTimer(wanted);
    }

    void keep(IRunLoop* loop)
    {
        keptOn = loop;
        registerAll();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
        // What arrived while no one read the descriptors, and what Xlib already read off its socket.
        for(const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            eventHandler.onFDIsSet(fd);
    }

    void letGo()
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        keptOn->unregisterEventHandler(&eventHandler);
        keptOn = nullptr;
    }

    void registerAll()
    {
        for(const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            keptOn->registerEventHandler(&eventHandler, fd);
    }

    // A descriptor came or went: hold the new set, as the wrapper does (its loops have no call to drop one).
    void fdCallbacksChanged() override
    {
        if(keptOn == nullptr)
            return;
        keptOn->unregisterEventHandler(&eventHandler);
        registerAll();
    }

    // Makes the wrapper register its descriptors with its loop again: every change to the set of descriptors
    // makes it unregister and register them all. A loop that takes one handler per descriptor (Ardour's)
    // refused them when a view attached while this handler still held them.
    static void nudgeWrapper()
    {
        int ends[2];
        if(pipe(ends) != 0)
            return;
        juce::LinuxEventLoop::registerFdCallback(ends[0], [](int) {});
        juce::LinuxEventLoop::unregisterFdCallback(ends[0]);
        close(ends[0]);
        close(ends[1]);
    }

    void startTimer(IRunLoop* loop)
    {
        if(timerOn == loop)
            return;
        stopTimer();
        if(loop->registerTimer(&timerHandler, 1) == Steinberg::kResultOk)
            timerOn = loop;
        else
            keep(loop); // a loop without timers: take them at once, as far as the loop lets
    }

    void stopTimer()
    {
        if(timerOn != nullptr)
            timerOn->unregisterTimer(&timerHandler);
        timerOn = nullptr;
    }

    std::multiset<IRunLoop*> editorLoops;  // one per attached editor
    std::multiset<IRunLoop*> wrapperLoops; // as the wrapper's `hostRunLoops`
    IRunLoop* keptOn = nullptr;            // the loop this handler holds the descriptors on
    IRunLoop* timerOn = nullptr;           // the loop a takeover waits on
    EventHandler eventHandler;
    TimerHandler timerHandler;
};
} // namespace

RunLoopKeeper::RunLoopKeeper(std::array<Steinberg::FUnknown*, 2> objects) : hostObjects(objects) {}

RunLoopKeeper::~RunLoopKeeper()
{
    windowChanged(false);
}

void RunLoopKeeper::windowChanged(bool hasWindow)
{
    if(hasWindow == counted)
        return;
    counted = hasWindow;
    if(!hasWindow)
    {
        if(auto* runLoop = static_cast<IRunLoop*>(loop))
        {
            loop = nullptr;
            Descriptors::instance().detach(runLoop);
            runLoop->release();
        }
        return;
    }
    for(auto* object : hostObjects)
    {
        void* found = nullptr;
        if(object != nullptr &&
           object->queryInterface(Steinberg::Linux::IRunLoop_iid, &found) == Steinberg::kResultOk &&
           found != nullptr)
        {
            loop = found;
            Descriptors::instance().attach(static_cast<IRunLoop*>(found));
            return;
        }
    }
}
} // namespace drovenmark

#else
namespace drovenmark
{
RunLoopKeeper::RunLoopKeeper(std::array<Steinberg::FUnknown*, 2> objects) : hostObjects(objects) {}
RunLoopKeeper::~RunLoopKeeper() = default;
void RunLoopKeeper::windowChanged(bool) {}
} // namespace drovenmark
#endif
