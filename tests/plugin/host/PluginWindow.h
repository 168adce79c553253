#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace drovenmark_host
{
// A host's plug-in window: a bare desktop window at the screen's top left that owns and follows its editor.
class PluginWindow : public juce::Component
{
public:
    explicit PluginWindow(juce::AudioProcessorEditor* editorToShow) : editor(editorToShow)
    {
        setOpaque(true);
        addAndMakeVisible(*editor);
        setSize(editor->getWidth(), editor->getHeight());
        addToDesktop(0);
        setTopLeftPosition(0, 0);
        setVisible(true);
    }

    juce::AudioProcessorEditor& view() { return *editor; }
    void childBoundsChanged(juce::Component*) override { setSize(editor->getWidth(), editor->getHeight()); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// Lets both the host's and the plug-in's messages run for `ms` milliseconds: timers, paints, size changes.
inline void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}
} // namespace drovenmark_host
