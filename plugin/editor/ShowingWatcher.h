#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace drovenmark
{
/**
 * Calls back whenever a component or one of its parents is shown or hidden, its window is minimised or
 * restored, or it moves into another window: the moments its being on screen can change.
 * Trap: JUCE reports minimising as a visibility change of the window's top component, and only when the
 * window system tells it; a host that unmaps its own window around the plug-in's goes unnoticed.
 */
class ShowingWatcher : private juce::ComponentMovementWatcher
{
public:
    ShowingWatcher(juce::Component& component, std::function<void()> onChange)
        : juce::ComponentMovementWatcher(&component), onChange(std::move(onChange))
    {
    }

private:
    void componentMovedOrResized(bool, bool) override {}
    void componentPeerChanged() override { onChange(); }
    void componentVisibilityChanged() override {}
    void componentVisibilityChanged(juce::Component& changed) override
    {
        juce::ComponentMovementWatcher::componentVisibilityChanged(changed);
        onChange();
    }

    std::function<void()> onChange;
};
} // namespace drovenmark
