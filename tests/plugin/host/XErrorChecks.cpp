#include "XErrorChecks.h"

#include "Checker.h"
#include "HostXConnection.h"
#include "PluginWindow.h"
#include "XErrorOrders.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

// Xlib (through them) comes after every JUCE header: its macros clash with JUCE's names.
#include "PointerSession.h"
#include "XErrorSupport.h"

namespace drovenmark_host
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// What a host's handler has seen.
struct Seen
{
    int count = 0;
    Display* display = nullptr;
    int code = 0;
};
Seen hostSeen;

int hostHandler(Display* display, XErrorEvent* event)
{
    hostSeen = {hostSeen.count + 1, display, event->error_code};
    return 0;
}

// The handler Xlib calls now (set and put back at once).
XErrorHandler installedHandler()
{
    const auto current = XSetErrorHandler(hostHandler);
    XSetErrorHandler(current);
    return current;
}

/**
 * Another client acting as a window manager on its own thread and connection: it puts the host's window
 * into a frame of its own, maps the frame, and then, at random moments, unmaps the frame for a while (as
 * when minimising), unmaps the host's window itself for a while (as a host closing its plug-in window does),
 * and finally unmaps the frame, moves the host's window back to the root and destroys the frame (as a window
 * manager letting a window go). Requests about the host's window are made only while it is published, under
 * the lock the host takes to open and close it, and each step waits until the server has done them, so this
 * client itself never meets a window that is gone.
 */
class FrameFlipper
{
public:
    FrameFlipper() : display(XOpenDisplay(nullptr))
    {
        if(display != nullptr)
            thread = std::thread([this] { run(); });
    }

    ~FrameFlipper()
    {
        stop = true;
        if(thread.joinable())
            thread.join();
        if(display != nullptr)
            XCloseDisplay(display);
    }

    bool ok() const { return display != nullptr; }
    std::mutex& lock() { return mutex; }
    // The host's window to play with; 0 for none. Call with the lock held.
    void setClient(::Window w) { client = w; }
    long framesDestroyed() const { return destroyed.load(); }
    long unmaps() const { return unmapped.load(); }

private:
    void run()
    {
        std::mt19937 random(29);
        const auto pause = [&] { std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000)); };
        const ::Window root = DefaultRootWindow(display);
        while(!stop)
        {
            ::Window frame = 0, framed = 0;
            {
                std::lock_guard<std::mutex> hold(mutex);
                if(client != 0)
                {
                    framed = client;
                    frame = XCreateSimpleWindow(display, root, 0, 0, 1000, 800, 0, 0, 0);
                    XReparentWindow(display, framed, frame, 0, 0);
                    XMapWindow(display, frame);
                    XSync(display, False);
                }
            }
            if(frame == 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            pause();
            const auto step = [&](auto&& requests)
            {
                std::lock_guard<std::mutex> hold(mutex);
                requests(client == framed);
                XSync(display, False);
            };
            switch(random() % 3)
            {
            case 0:
                step([&](bool) { XUnmapWindow(display, frame); });
                ++unmapped;
                pause();
                step([&](bool) { XMapWindow(display, frame); });
                break;
            case 1:
                step(
                    [&](bool mine)
                    {
                        if(mine)
                            XUnmapWindow(display, framed);
                    });
                ++unmapped;
                pause();
                step(
                    [&](bool mine)
                    {
                        if(mine)
                            XMapWindow(display, framed);
                    });
                break;
            default:
                break;
            }
            pause();
            step(
                [&](bool mine)
                {
                    XUnmapWindow(display, frame);
                    if(mine)
                        XReparentWindow(display, framed, root, 0, 0);
                    XDestroyWindow(display, frame);
                });
            ++destroyed;
        }
    }

    Display* display;
    std::mutex mutex;
    ::Window client = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> destroyed{0}, unmapped{0};
    std::thread thread;
};

// Points of the editor at its 1000 x 800 (background, knobs, footswitches, arrows, info button, overlay).
constexpr struct
{
    int x, y;
} kPoints[] = {{500, 785}, {230, 238}, {397, 95},  {263, 678}, {368, 560}, {160, 166},
               {500, 400}, {736, 703}, {840, 560}, {600, 238}, {496, 95}};

void checkHandlers(juce::AudioPluginInstance& instance, Display* display, FakePointer& pointer,
                   Checker& check)
{
    XSetErrorHandler(hostHandler);
    {
        auto window = openWindow(instance, display);
        check.expect(window != nullptr, "the editor opens");
        if(window == nullptr)
            return;
        pump(300);
        check.expect(installedHandler() == hostHandler,
                     "the host's handler stays installed beside the editor");

        failOnPurpose(display);
        check.expect(hostSeen.count == 1 && hostSeen.display == display && hostSeen.code == BadWindow,
                     "an error on the host's connection reaches the host's handler (" +
                         juce::String(hostSeen.count) + " seen, code " + juce::String(hostSeen.code) + ")");

        // The plug-in notes the host's focus window as the pointer comes in; the host destroys that window;
        // the click then moves the focus to the plug-in's window, and the plug-in's hand-back fails.
        const ::Window host = windowOf(*window);
        const ::Window proxy = XCreateWindow(display, host, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                             CopyFromParent, 0, nullptr);
        XMapWindow(display, proxy);
        pointer.moveTo(1100, 1000);
        XSetInputFocus(display, proxy, RevertToParent, CurrentTime);
        XSync(display, False);
        pump(60);
        pointer.moveTo(500, 785);
        pump(60);
        XDestroyWindow(display, proxy);
        XSync(display, False);
        pointer.press();
        pump(60);
        pointer.release();
        pump(200);
        check.expect(hostSeen.count == 1,
                     "the plug-in's failed hand-back of the focus stays the plug-in's (" +
                         juce::String(hostSeen.count) + " seen)");
        check.expect(installedHandler() == hostHandler, "the host's handler is still the one installed");
    }
    pump(300);
    check.expect(installedHandler() == hostHandler, "after the last editor closes too");
    failOnPurpose(display);
    check.expect(hostSeen.count == 2,
                 "the host's errors reach it once each (" + juce::String(hostSeen.count - 1) + " seen)");

    {
        auto window = openWindow(instance, display);
        pump(100);
        check.expect(installedHandler() == hostHandler, "a new editor installs nothing over it");
        failOnPurpose(display);
        check.expect(hostSeen.count == 3, "the host's errors still reach the host's handler");
    }
    pump(300);
}

void survive(juce::AudioPluginInstance& instance, Display* display, FakePointer& pointer, int cycles,
             Checker& check)
{
    FrameFlipper flipper;
    check.expect(flipper.ok(), "the window manager's connection opens");
    if(!flipper.ok())
        return;
    endOnAnyXErrorButTheHostsOwnJuceOnes();
    std::mt19937 random(2029);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    long clicks = 0;
    int cycle = 0;
    for(; cycle < cycles; ++cycle)
    {
        std::unique_ptr<PluginWindow> window;
        {
            std::lock_guard<std::mutex> hold(flipper.lock());
            window = openWindow(instance, display);
            if(window == nullptr)
                break;
            flipper.setClient(windowOf(*window));
        }
        pump(static_cast<int>(random() % 10));
        for(int n = static_cast<int>(random() % 3); n >= 0; --n)
        {
            const auto& p = kPoints[random() % std::size(kPoints)];
            pointer.moveTo(p.x, p.y);
            pump(static_cast<int>(random() % 3));
            pointer.press();
            pump(static_cast<int>(random() % 3));
            if(random() % 2 == 0)
            {
                pointer.moveTo(p.x, p.y - 30);
                pump(2);
            }
            pointer.release();
            pump(static_cast<int>(random() % 3));
            ++clicks;
        }
        pointer.moveTo(1100, 1000);
        {
            std::lock_guard<std::mutex> hold(flipper.lock());
            flipper.setClient(0);
            window.reset();
        }
        pump(static_cast<int>(random() % 4));
        if((cycle + 1) % 250 == 0)
            std::cout << "  " << (cycle + 1) << " editors closed, " << flipper.framesDestroyed()
                      << " frames destroyed" << std::endl;
    }
    pump(200);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    check.expect(cycle == cycles, juce::String(cycle) + " editors opened, clicked " + juce::String(clicks) +
                                      " times and closed in " + juce::String(seconds, 1) + " s, while " +
                                      juce::String(flipper.framesDestroyed()) +
                                      " frames were destroyed and " + juce::String(flipper.unmaps()) +
                                      " windows unmapped around them");
    check.expect(instance.getActiveEditor() == nullptr, "no editor left open");
    restoreDefaultXErrorHandling();
}
} // namespace

int runXErrorChecks(const juce::File& bundle, int cycles)
{
    Checker check;
    {
        auto session = PointerSession::open(bundle, kRate, kBlock);
        if(session == nullptr)
            return 1;
        std::cout << "The host's X error handler beside the editor of " << bundle.getFullPathName()
                  << std::endl;
        checkHandlers(*session->instance, session->display, session->pointer, check);
    }
    // Xlib's handler is one per process: each order of the host's handlers runs in a process of its own.
    std::cout
        << "The handler chain in every order of the host's handlers, the editors and the module's unload"
        << " (each in a process of its own)" << std::endl;
    check.expect(runXErrorOrders(bundle) == 0, "every order keeps the chain whole and without loops");
    std::cout << "Editors opened, clicked and closed while a window manager hides and destroys their frames"
              << " (any X error but the host's own JUCE ones ends the process)" << std::endl;
    const int survived = runSelf({"xerrors-survive", bundle.getFullPathName(), juce::String(cycles)});
    check.expect(survived == 0,
                 "the host survived them" +
                     (survived < 0 ? " (ended by signal " + juce::String(-survived) + ")" : juce::String()));
    check.summary();
    return check.failures();
}

int runXErrorSurvival(const juce::File& bundle, int cycles)
{
    auto session = PointerSession::open(bundle, kRate, kBlock);
    if(session == nullptr)
        return 1;
    Checker check;
    survive(*session->instance, session->display, session->pointer, cycles, check);
    session.reset();
    return check.failures();
}
} // namespace drovenmark_host
