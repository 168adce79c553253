#include "RunLoopChecks.h"

#include "Checker.h"
#include "DirectVst3.h"
#include "HostRunLoop.h"
#include "PluginWindow.h"
#include "WindowGrab.h"
#include "support/PixelFacts.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

// Xlib (through it) comes after every JUCE header: its macros clash with JUCE's names.
#include "FakePointer.h"

namespace drovenmark_host
{
namespace
{
const juce::Colour kAccent(221, 107, 62);
// Pedal A's profile name and its next arrow in the editor at its 1000 x 800.
const juce::Rectangle<int> kNameArea(182, 526, 156, 78);
constexpr int kArrowX = 368, kArrowY = 560;
constexpr int kWaitMs = 3000;      // the longest any wait for the plug-in's answer lasts
constexpr int kLimitWaitMs = 1000; // the same inside a known limit, where the answer is not expected
// Outside every window.
constexpr int kParkX = 2040, kParkY = 1650;

struct LoopKind
{
    const char* name;
    bool shared;
    bool oneHandlerPerDescriptor;
    LoopAnswer answer;
};

constexpr LoopKind kKinds[] = {
    {"one run loop for every window, one handler per descriptor, answered on the component handler and the "
     "view's frame (as Ardour 7's)",
     true, true, LoopAnswer::handlerAndFrame},
    {"one run loop for every window, every handler of a descriptor called, answered on the component handler "
     "and the view's frame",
     true, false, LoopAnswer::handlerAndFrame},
    {"a run loop for each window, answered on the component handler and the view's frame", false, true,
     LoopAnswer::handlerAndFrame},
    {"one run loop for every window, every handler of a descriptor called, answered only on the view's frame "
     "(as JUCE 7.0.5's hosting)",
     true, false, LoopAnswer::frameOnly},
};

// Runs the host's message loop until the condition holds or the limit passes; whether it held.
bool pumpUntil(const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while(!condition())
    {
        if(juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pump(20);
    }
    return true;
}

class Scene
{
public:
    Scene(const DirectModule& m, Display* d, FakePointer& p, Checker& c, const LoopKind& k)
        : module(m), display(d), pointer(p), check(c), kind(k)
    {
    }

    std::unique_ptr<DirectInstance> open(const juce::String& name, int x, int y)
    {
        if(!kind.shared || loops.empty())
            loops.push_back(std::make_unique<HostRunLoop>(kind.oneHandlerPerDescriptor));
        juce::String error;
        auto instance = DirectInstance::create(module, loops.back().get(), kind.answer, error);
        const bool opened = instance != nullptr && instance->openEditor(display, x, y);
        check.expect(opened, name + "'s editor opens" + (error.isEmpty() ? "" : ": " + error));
        if(!opened)
            return nullptr;
        origins[instance.get()] = {x, y};
        return instance;
    }

    // Closes the instance's editor and opens it again where it was.
    void reopen(DirectInstance& instance, const juce::String& name)
    {
        instance.closeEditor();
        pump(100);
        const auto [x, y] = origins[&instance];
        check.expect(instance.openEditor(display, x, y), name + "'s editor opens again");
    }

    // The editor paints its profile name.
    void draws(DirectInstance& instance, const juce::String& what)
    {
        int accent = 0;
        pumpUntil(
            [&]
            {
                accent = drovenmark_test::countNear(grabXWindow(instance.window()), kNameArea, kAccent, 4);
                return accent > 40;
            },
            waitMs());
        check.expect(accent > 40, what + " (" + juce::String(accent) + " pixels of the profile name)");
    }

    // A click on pedal A's next arrow reaches the plug-in (the controller reports the edit) and the editor
    // paints the new profile name.
    void answersClick(DirectInstance& instance, const juce::String& who)
    {
        const auto id = instance.parameterId("Pedal A");
        if(id < 0)
        {
            check.expect(false, "the plug-in has a parameter \"Pedal A\"");
            return;
        }
        const auto parameter = static_cast<Steinberg::Vst::ParamID>(id);
        const int edits = instance.editCount(parameter);
        const auto before = grabXWindow(instance.window()).getClippedImage(kNameArea).createCopy();
        const auto [x, y] = origins[&instance];
        pointer.moveTo(x + kArrowX, y + kArrowY);
        pump(60);
        pointer.press();
        pump(40);
        pointer.release();
        const bool edited = pumpUntil([&] { return instance.editCount(parameter) > edits; }, waitMs());
        check.expect(edited,
                     who + " answers a click on an arrow" +
                         (edited ? " (Pedal A set to " + juce::String(instance.lastEdit(parameter), 4) + ")"
                                 : juce::String(": no edit reported")));
        const auto paintedNewName = [&]
        {
            const auto now = grabXWindow(instance.window()).getClippedImage(kNameArea);
            return now.isValid() && before.isValid() && drovenmark_test::countChanged(before, now, 4) > 40;
        };
        // Without the click there is nothing new to paint.
        const bool repainted = edited && pumpUntil(paintedNewName, waitMs());
        check.expect(repainted, who + " paints the new profile name");
        pointer.moveTo(kParkX, kParkY);
    }

    // Every descriptor the plug-in registered with the host is held by one handler, across the host's loops.
    void heldOnce(const juce::String& when)
    {
        std::map<int, int> handlers;
        for(const auto& loop : loops)
            for(const auto& [handler, fd] : loop->registrations())
                ++handlers[fd];
        juce::StringArray counts;
        bool once = !handlers.empty();
        for(const auto& [fd, n] : handlers)
        {
            counts.add("fd " + juce::String(fd) + ": " + juce::String(n));
            once = once && n == 1;
        }
        check.expect(once,
                     "the plug-in's descriptors are each held by one handler " + when + " (" +
                         (counts.isEmpty() ? juce::String("none registered") : counts.joinIntoString(", ")) +
                         ")");
    }

    void noneLeft()
    {
        int handlers = 0, timers = 0;
        for(const auto& loop : loops)
        {
            handlers += static_cast<int>(loop->registrations().size());
            timers += loop->timerCount();
        }
        check.expect(handlers == 0 && timers == 0, "after the last editor is deleted, no handler (" +
                                                       juce::String(handlers) + ") and no timer (" +
                                                       juce::String(timers) + ") is left with the host");
    }

private:
    int waitMs() const { return check.insideKnownLimit() ? kLimitWaitMs : kWaitMs; }

    const DirectModule& module;
    Display* display;
    FakePointer& pointer;
    Checker& check;
    const LoopKind& kind;
    std::vector<std::unique_ptr<HostRunLoop>> loops;
    std::map<const DirectInstance*, std::pair<int, int>> origins;
};

void runKind(const DirectModule& module, Display* display, FakePointer& pointer, const LoopKind& kind,
             Checker& check)
{
    std::cout << "Host windows with " << kind.name << std::endl;
    // A host that answers the loop only on the view's frame hides it from the plug-in (JUCE 7.0.5 gives a
    // plug-in no way to the frame), so when JUCE's wrapper drops the loop as another editor goes (its window
    // closed or its instance deleted), the editors still open stay without their descriptors until an editor
    // is opened again.
    const bool frameOnly = kind.answer == LoopAnswer::frameOnly;
    if(frameOnly)
        std::cout << "  (the checks marked \"limit\" do not hold in such hosts: the README says so)"
                  << std::endl;
    Scene scene(module, display, pointer, check, kind);
    auto a = scene.open("A", 0, 0);
    auto b = scene.open("B", 1020, 0);
    if(a == nullptr || b == nullptr)
        return;
    scene.draws(*a, "A draws");
    scene.draws(*b, "B draws");
    scene.answersClick(*b, "B");
    scene.heldOnce("with A and B open");

    b->showWindow(false);
    pump(200);
    a.reset(); // deleted with its editor open
    pump(300);
    b->showWindow(true);
    {
        const Checker::KnownLimit limit(check, frameOnly);
        scene.draws(*b, "B draws when shown again after A was deleted");
        scene.answersClick(*b, "B, after A was deleted,");
        scene.heldOnce("after A was deleted");
    }

    auto c = scene.open("C", 0, 820);
    if(c == nullptr)
        return;
    scene.draws(*c, "C draws beside B");
    scene.answersClick(*c, "C");
    scene.answersClick(*b, "B, beside C,");
    scene.heldOnce("with B and C open");

    c.reset();
    pump(300);
    {
        const Checker::KnownLimit limit(check, frameOnly);
        scene.answersClick(*b, "B, after C was deleted,");
        scene.heldOnce("after C was deleted");
    }
    // Closing a window and opening it again brings its editor back in every kind.
    scene.reopen(*b, "B");
    scene.draws(*b, "B draws when opened again");
    scene.answersClick(*b, "B, opened again,");
    scene.heldOnce("with B open again");

    // B and D deleted one after the other before the host's loop runs again, as when a session closes.
    auto d = scene.open("D", 0, 820);
    if(d == nullptr)
        return;
    scene.answersClick(*d, "D");
    // A window closed while its instance stays.
    d->closeEditor();
    pump(300);
    {
        const Checker::KnownLimit limit(check, frameOnly);
        scene.answersClick(*b, "B, after D's window was closed,");
    }
    scene.reopen(*d, "D");
    scene.answersClick(*d, "D, opened again,");
    b.reset();
    d.reset();
    pump(300);
    scene.noneLeft();
}
} // namespace

int runRunLoopChecks(const juce::File& bundle)
{
    Display* display = XOpenDisplay(nullptr);
    if(display == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return 1;
    }
    FakePointer pointer(display);
    juce::String error;
    auto module = DirectModule::load(bundle, error);
    if(!pointer.available() || module == nullptr)
    {
        std::cerr << "drovenmark_host: "
                  << (module == nullptr ? "cannot load " + bundle.getFullPathName() + ": " + error
                                        : juce::String("the X server has no XTest extension"))
                  << std::endl;
        XCloseDisplay(display);
        return 1;
    }
    std::cout << "Editors of several instances beside each other, under shared and per-window run loops ("
              << bundle.getFullPathName() << ")" << std::endl;
    Checker check;
    for(const auto& kind : kKinds)
        runKind(*module, display, pointer, kind, check);
    module.reset();
    pump(100);
    XCloseDisplay(display);
    check.summary();
    return check.failures();
}
} // namespace drovenmark_host
