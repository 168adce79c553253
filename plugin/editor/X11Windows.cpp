// JUCE's X connection and the window tree.
#include "X11Windows.h"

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
