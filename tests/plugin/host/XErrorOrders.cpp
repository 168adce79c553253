#include "XErrorOrders.h"

#include "HostSession.h"
#include "HostXConnection.h"

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

// Xlib (through it) comes after every JUCE header: its macros clash with JUCE's names.
#include "XErrorSupport.h"

namespace drovenmark_host
{
namespace
{
struct Order
{
    const char* steps;
    const char* expected; // the handlers the last error on the host's connection reaches, once each
};

// open, close: an editor in a host's window; gone: the host destroys the plug-in's window under the open
// editor (the plug-in's errors follow), then closes it; +X: handler X over the current one; -X: X taken out
// (what its install replaced is put back, in whatever order the steps give); unload: the instance deleted and
// the module unloaded; load: the module loaded again and a new instance made; err: one error on the host's
// own connection. L and M pass errors on, N swallows every error, H is the host's (installed first, and
// again with +H).
constexpr Order kOrders[] = {
    {"open close err", "H"},
    {"open +L close open err", "LH"},
    {"open +L close open close open err", "LH"},
    {"open +L close -L open err", "H"},
    {"open +L -L close open err", "H"},
    {"+L open close err", "LH"},
    {"+L open close -L open err", "H"},
    {"open +L close open +M close open err", "MLH"},
    {"open +L close open -L close open err", "H"},
    {"open +N close open err", "N"},
    {"open +N close -N open err", "H"},
    {"open gone err", "H"},
    {"open +L gone open gone err", "LH"},
    {"open close unload err", "H"},
    {"open +L close unload err", "LH"},
    {"open close +L unload err", "LH"},
    // A handler installed before the first editor and taken out after it, and the host's installed again.
    {"+L open close -L open gone err", "H"},
    {"open close +H open gone err", "H"},
    {"+L open -L gone err", "H"},
    {"open +H gone +H open gone err", "H"},
    // Installed and taken out around the editors last in, first out...
    {"+L +N open gone -N -L open gone err", "H"},
    {"open +L gone +M open gone -M open gone -L err", "H"},
    {"+N open +L gone -L open gone err", "N"},
    // ... and out of order: taking out L while M is over it puts back H; taking out M then puts back L.
    {"+L open +M gone -L open gone err", "H"},
    {"+L open +M close -L -M open gone err", "LH"},
    {"+N open +L gone -N open gone err", "H"},
    {"open +N gone -N open gone +L err", "LH"},
    {"+L +M open -L gone +N open -M gone err", "LH"},
    // With the module unloaded and loaded again.
    {"open +L close unload load open gone err", "LH"},
    {"+L open gone unload -L load open gone err", "H"},
    {"open gone unload +N load open gone -N err", "H"},
    {"open +L gone unload load open -L +M gone unload load open gone err", "MH"},
};

// Errors a handler was given: on the host's own Xlib connection, and on connections that are neither that
// one nor the host's JUCE connection (the plug-in's).
struct Seen
{
    int host = 0;
    int plugin = 0;
};

struct Slot
{
    char name;
    bool passesOn;
    XErrorHandler replaced = nullptr; // what its install returned
    int depth = 0;
    Seen seen;
};

Display* hostDisplay = nullptr;
void* hostJuce = nullptr;
Slot slots[] = {{'H', false, nullptr, 0, {}},
                {'L', true, nullptr, 0, {}},
                {'M', true, nullptr, 0, {}},
                {'N', false, nullptr, 0, {}}};

template <int K> int handler(Display* display, XErrorEvent* event)
{
    auto& slot = slots[K];
    if(slot.depth > 0)
    {
        std::fprintf(stderr, "  the handler chain loops: %c was called again for the error it passed on\n",
                     slot.name);
        _exit(3);
    }
    if(display == hostDisplay)
        ++slot.seen.host;
    else if(display != hostJuce)
        ++slot.seen.plugin;
    int result = 0;
    if(slot.passesOn && slot.replaced != nullptr)
    {
        ++slot.depth;
        result = slot.replaced(display, event);
        --slot.depth;
    }
    return result;
}

constexpr XErrorHandler kHandlers[] = {handler<0>, handler<1>, handler<2>, handler<3>};

Slot* slotNamed(char name)
{
    for(auto& slot : slots)
        if(slot.name == name)
            return &slot;
    return nullptr;
}

void install(Slot& slot)
{
    slot.replaced = XSetErrorHandler(kHandlers[&slot - slots]);
}

// Taken out as a host does: what its install replaced is put back.
void takeOut(Slot& slot)
{
    XSetErrorHandler(slot.replaced);
}

// The module binary inside the bundle, as JUCE's VST3 host finds it.
juce::File moduleOf(const juce::File& bundle)
{
    utsname name{};
    uname(&name);
    return bundle.getChildFile("Contents")
        .getChildFile(juce::String(name.machine) + "-linux")
        .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

bool isLoaded(const juce::File& module)
{
    void* handle = dlopen(module.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if(handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Destroys the plug-in's windows inside the host's window (the host's embedding window holds them).
void destroyPluginWindows(Display* display, ::Window host)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if(XQueryTree(display, host, &root, &parent, &children, &count) == 0)
        return;
    for(unsigned int i = 0; i < count; ++i)
    {
        ::Window r = 0, p = 0, *inner = nullptr;
        unsigned int n = 0;
        if(XQueryTree(display, children[i], &r, &p, &inner, &n) != 0)
        {
            for(unsigned int j = 0; j < n; ++j)
                XDestroyWindow(display, inner[j]);
            if(inner != nullptr)
                XFree(inner);
        }
    }
    if(children != nullptr)
        XFree(children);
    XSync(display, False);
}
} // namespace

int runXErrorOrder(const juce::File& bundle, int index)
{
    if(index < 0 || index >= static_cast<int>(std::size(kOrders)))
        return 2;
    alarm(120); // a chain that loops without recursing ends here
    const auto& order = kOrders[index];
    hostDisplay = XOpenDisplay(nullptr);
    if(hostDisplay == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return 1;
    }
    install(*slotNamed('H'));

    std::optional<juce::ScopedJuceInitialiser_GUI> juceLibrary;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // The host's JUCE and the module loaded, and an instance prepared.
    const auto load = [&]
    {
        juceLibrary.emplace();
        hostJuce = hostJuceDisplay();
        instance = HostSession::instantiateOrReport(bundle, 48000.0, 512);
        if(instance != nullptr)
            instance->prepareToPlay(48000.0, 512);
        return instance != nullptr;
    };
    if(!load())
        return 1;

    std::unique_ptr<PluginWindow> window;
    juce::String problems;
    bool unloaded = false;
    for(const auto& step : juce::StringArray::fromTokens(order.steps, " ", ""))
    {
        if(step == "open" && !unloaded)
        {
            window = openWindow(*instance, hostDisplay);
            if(window == nullptr)
                return 1;
            pump(150);
        }
        else if(step == "load" && unloaded)
        {
            if(!load())
                return 1;
            unloaded = false;
        }
        else if((step == "close" || step == "gone") && window != nullptr)
        {
            if(step == "gone")
            {
                destroyPluginWindows(hostDisplay, windowOf(*window));
                pump(150); // the editor still paints and asks about its window meanwhile
            }
            window.reset();
            pump(300);
        }
        else if(step.length() == 2 && (step[0] == '+' || step[0] == '-') &&
                slotNamed(static_cast<char>(step[1])) != nullptr)
        {
            auto& slot = *slotNamed(static_cast<char>(step[1]));
            step[0] == '+' ? install(slot) : takeOut(slot);
        }
        else if(step == "unload" && window == nullptr)
        {
            instance->releaseResources();
            instance.reset();
            pump(200);
            juceLibrary.reset(); // JUCE's module cache goes: the module's exit, then dlclose
            unloaded = true;
            if(!isLoaded(moduleOf(bundle)))
            {
                problems << " the module was unmapped by dlclose;";
                std::cout << "  the module was unmapped by dlclose, its X error handler perhaps still in use"
                          << std::endl;
            }
        }
        else if(step == "err")
        {
            for(auto& slot : slots)
                slot.seen.host = 0;
            failOnPurpose(hostDisplay);
        }
        else
        {
            std::cerr << "drovenmark_host: bad step " << step << " in order " << order.steps << std::endl;
            return 2;
        }
    }

    juce::String reached;
    for(const auto& slot : slots)
    {
        const bool expected = juce::String(order.expected).containsChar(slot.name);
        if(slot.seen.host != (expected ? 1 : 0))
            problems << " " << slot.name << " had the host's error " << slot.seen.host << " times;";
        if(slot.seen.host > 0)
            reached << slot.name << slot.seen.host << " ";
    }
    for(const auto& slot : slots)
        if(slot.seen.plugin > 0)
            problems << " " << slot.seen.plugin << " of the plug-in's errors reached " << slot.name << ";";
    juce::String pluginErrors;
    for(const auto& slot : slots)
        if(slot.seen.plugin > 0)
            pluginErrors << " " << slot.name << " " << slot.seen.plugin;
    std::cout << (problems.isEmpty() ? "  ok    " : "  FAIL  ")
              << juce::String(order.steps).paddedRight(' ', 40) << " the host's error reached "
              << reached.trimEnd()
              << (pluginErrors.isEmpty() ? "" : ", the plug-in's errors reached" + pluginErrors) << problems
              << std::endl;
    if(!unloaded)
    {
        window.reset();
        pump(100);
        instance->releaseResources();
        instance.reset();
        pump(100);
        juceLibrary.reset();
    }
    XCloseDisplay(hostDisplay);
    return problems.isEmpty() ? 0 : 1;
}

int runXErrorOrders(const juce::File& bundle)
{
    int failures = 0;
    for(int i = 0; i < static_cast<int>(std::size(kOrders)); ++i)
    {
        const int result = runSelf({"xerrors-order", bundle.getFullPathName(), juce::String(i)});
        if(result == 0)
            continue;
        ++failures;
        if(result < 0)
            std::cout << "  FAIL  " << juce::String(kOrders[i].steps).paddedRight(' ', 40)
                      << " ended by signal " << -result << (result == -SIGSEGV ? " (SIGSEGV)" : "")
                      << std::endl;
        else if(result != 1)
            std::cout << "  FAIL  " << juce::String(kOrders[i].steps).paddedRight(' ', 40) << " exit code "
                      << result << (result == 3 ? " (the chain loops)" : "") << std::endl;
    }
    std::cout << (std::size(kOrders) - static_cast<size_t>(failures)) << " of " << std::size(kOrders)
              << " handler orders passed" << std::endl;
    return failures;
}
} // namespace drovenmark_host
