#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace Steinberg
{
class FUnknown;
}

namespace drovenmark
{
/**
 * Keeps JUCE's file descriptors (its message queue, its X connection and every other descriptor registered
 * through juce::LinuxEventLoop, the window watcher's connection among them) with the host's run loop while
 * any editor of the process is in a host's window, in hosts that give every plug-in window the same run loop
 * (Ardour 7 does). Without them no X event, timer or message reaches an editor: it shows stale contents and
 * ignores clicks.
 *
 * The fault, in JUCE 7.0.5's VST3 wrapper on Linux (juce_VST3_Wrapper.cpp, class EventHandler): one event
 * handler per process records the run loop of every attached view in a multiset (`hostRunLoops`) and
 * registers all of JUCE's descriptors with the first loop in it. A view's `removed()` erases its loop by key,
 * `hostRunLoops.erase(runLoop)`, which takes out every copy: with one loop shared by all windows, removing
 * one view leaves the set empty, so the wrapper unregisters the descriptors from the host while other views
 * are still attached, and registers them again only when a view attaches; JUCE's own message thread stays
 * stopped while any view exists.
 *
 * The workaround keeps the wrapper's record from the editors' side. When the wrapper is left without a loop
 * while an editor is still attached, a handler of the plug-in's own registers the descriptors with that
 * editor's loop once the removal is over (from a one-shot timer of that loop: until `removed()` returns the
 * wrapper still holds them, and Ardour's loop refuses a descriptor it already has). When a view attaches, the
 * wrapper has a loop again: the handler unregisters and makes the wrapper register the descriptors again (the
 * host may have refused them while the handler held them). When the last editor goes, the handler unregisters
 * and JUCE's own handling goes on as before. What it relies on in JUCE 7.0.5:
 * - `attached()` records the frame's loop before it gives the editor its window, and `removed()` deletes the
 *   editor before it erases the loop: so an editor counts as attached while it has a window;
 * - the wrapper erases every copy of a loop, and registers with the first loop of its record;
 * - the wrapper hands juce::VST3ClientExtensions::setIComponentHandler and setIHostApplication the host's
 *   objects when the controller connects, and the loop this counts is the IRunLoop the host answers on them:
 *   Ardour's component handler is also the view's frame, and it sets it before connecting;
 * - the wrapper unregisters and registers all its descriptors again whenever a descriptor is registered or
 *   unregistered through juce::LinuxEventLoop (its LinuxEventLoopInternal::Listener), which makes it register
 *   them again after a handback;
 * - juce::LinuxEventLoopInternal (JUCE's internal registry of descriptors, declared in its
 *   juce_linux_EventLoopInternal.h) lists the descriptors and calls their callbacks, as the wrapper's own
 *   handler does;
 * - the wrapper makes the host's GUI thread JUCE's message thread when the first view attaches, and JUCE's
 *   own message thread stays stopped while any view exists.
 *
 * A host that gives each window a loop of its own never leaves the wrapper without a loop while a window is
 * attached, so the handler never registers there. A host that answers no IRunLoop on those objects (a host
 * built on JUCE 7.0.5's hosting answers it only on the view's frame, which the wrapper keeps to itself) gets
 * JUCE's behaviour unchanged: when any of its views goes, the editors still open lose their descriptors until
 * a view attaches again.
 *
 * Trap: message thread only (the host's GUI thread). Were the wrapper to erase one copy only, the handler
 * would register beside it where it need not; a loop that calls every handler of a descriptor would then call
 * both, which JUCE's descriptor callbacks bear (they read only what is there). Linux only; elsewhere it does
 * nothing.
 */
class RunLoopKeeper
{
public:
    // The host's objects that JUCE handed the processor (component handler, application); either may be null.
    explicit RunLoopKeeper(std::array<Steinberg::FUnknown*, 2> hostObjects);
    ~RunLoopKeeper();

    // The editor has a window in the host (true), or no longer has one.
    void windowChanged(bool hasWindow);

private:
    std::array<Steinberg::FUnknown*, 2> hostObjects;
    bool counted = false;
    void* loop = nullptr; // the host's run loop this editor counts on (an IRunLoop, referenced) while counted

    JUCE_DECLARE_NON_COPYABLE(RunLoopKeeper)
};
} // namespace drovenmark
