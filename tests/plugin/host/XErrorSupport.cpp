/*
 * Helpers shared by the X error checks: a deliberate error on a connection, an editor opened in a
 * host window and waited for until the server lists it, a component's X window id, and this
 * program run again in a child process. The error lands in whichever Xlib handler is installed at
 * that moment.
 */
#include "XErrorSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace drovenmark_host
{
namespace
{
// Whether the server knows the window as a child of the root: it was created and not destroyed.
bool isTopLevel(Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if(XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
        for(unsigned int i = 0; i < count; ++i)
            found = found || children[i] == window;
    if(children != nullptr)
        XFree(children);
    return found;
}
} // namespace

::Window windowOf(juce::Component& c)
{
    // The component must already have a peer: one on the desktop.
    return static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle()));
}

void failOnPurpose(Display* display)
{
    const ::Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, w);
    // Mapping the id just destroyed gives BadWindow, which XSync delivers before it returns.
    XMapWindow(display, w);
    XSync(display, False);
}

std::unique_ptr<PluginWindow> openWindow(juce::AudioPluginInstance& instance, Display* display)
{
    auto* editor = instance.createEditorIfNeeded();
    if(editor == nullptr)
        return nullptr;
    auto window = std::make_unique<PluginWindow>(editor);
    // Waits at most 400 pumps of 5, and returns the window even if it never shows up.
    for(int i = 0; i < 400 && !isTopLevel(display, windowOf(*window)); ++i)
        pump(5);
    return window;
}

int runSelf(const juce::StringArray& arguments)
{
    const auto self = juce::File("/proc/self/exe").getLinkedTarget().getFullPathName();
    std::vector<std::string> strings{self.toStdString()};
    for(const auto& a : arguments)
        strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for(auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // Buffered output is written before the fork, so the child does not write it again.
    std::fflush(nullptr);
    const pid_t child = fork();
    if(child == 0)
    {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if(child < 0 || waitpid(child, &status, 0) != child)
        return 127;
    // A signal comes back negated, so callers tell it from an exit code; 127 means the exec or the
    // wait failed.
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}
} // namespace drovenmark_host
