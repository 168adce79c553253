// JUCE's X connection and the window tree.
#include "X11Windows.h"

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "X11Windows was checked against JUCE 7.0.5 only: re-check what it relies on (the list in "
              "X11Windows.h) against this JUCE, then change the version tested here");

#if JUCE_LINUX || JUCE_BSD
namespace drovenmark::x11
{
::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstance();
    return windowSystem != nullptr && windowSystem->isX11Available() ? windowSystem->getDisplay() : nullptr;
}

std::vector<::Window> ancestorsOf(::Display* display, ::Window window)
{
    // Deeper than any real window tree; stops a walk through a tree that changes under it.
    constexpr int maxDepth = 64;
    std::vector<::Window> chain;
    auto* x = juce::X11Symbols::getInstance();
    for(::Window w = window; w != 0 && static_cast<int>(chain.size()) < maxDepth;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if(x->xQueryTree(display, w, &root, &parent, &children, &count) == 0)
            return {};
        if(children != nullptr)
            x->xFree(children);
        if(parent == 0 || parent == root)
            break;
        chain.push_back(parent);
        w = parent;
    }
    return chain;
}
} // namespace drovenmark::x11
#endif
