// Cost of the editor on the message thread with JUCE's software renderer: one full paint of the window (the
// first paint after opening or a resize) at 1000 x 800 and 2000 x 1600, and one meter timer tick followed by
// the paint of the three regions it invalidates, as a window's peer paints them.
#include "support/EditorHarness.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using Editor = DrovenmarkAudioProcessorEditor;

// An editor of the given width (ratio 1.25) with the meters showing a signal.
std::unique_ptr<Editor> openEditor(DrovenmarkAudioProcessor& p, int width)
{
    std::unique_ptr<Editor> editor(dynamic_cast<Editor*>(p.createEditor()));
    editor->setSize(width, width * 4 / 5);
    p.inputPeakDb[0] = -6.0f;
    p.inputPeakDb[1] = -7.0f;
    p.outputPeakDb[0] = -3.0f;
    p.outputPeakDb[1] = -4.0f;
    for(auto* rms : {&p.inputRmsDb, &p.outputRmsDb})
        for(auto& value : *rms)
            value = -18.0f;
    EditorTestAccess::tick(*editor);
    return editor;
}

void BM_EditorFullPaint(benchmark::State& state)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p, static_cast<int>(state.range(0)));
    juce::Image window(juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
    for(auto _ : state)
    {
        juce::Graphics g(window);
        editor->paintEntireComponent(g, true);
    }
    state.SetLabel(juce::String(editor->getWidth()).toStdString() + "x" +
                   juce::String(editor->getHeight()).toStdString());
}
BENCHMARK(BM_EditorFullPaint)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_EditorTimerTick(benchmark::State& state)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p, static_cast<int>(state.range(0)));
    juce::Image window(juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
    {
        juce::Graphics g(window);
        editor->paintEntireComponent(g, true);
    }
    // The regions the tick invalidates: both meter columns with their readouts, and the pedals' names.
    const drovenmark::DesignSpace d = drovenmark::DesignSpace::fit(editor->getWidth(), editor->getHeight());
    juce::RectangleList<int> dirty;
    dirty.add(d.mapBox(16, 158, 66, 610));
    dirty.add(d.mapBox(918, 158, 66, 610));
    dirty.add(d.mapBox(120, 518, 760, 230));
    float level = -6.0f;
    for(auto _ : state)
    {
        // The audio thread's raises since the previous tick.
        level = level < -40.0f ? -6.0f : level - 0.7f;
        p.inputPeakDb[0] = level;
        p.outputPeakDb[1] = level + 2.0f;
        EditorTestAccess::tick(*editor);
        juce::Graphics g(window);
        g.reduceClipRegion(dirty);
        editor->paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_EditorTimerTick)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
} // namespace
