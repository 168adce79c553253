// Cost of the editor on the message thread with JUCE's software renderer: one full paint of the window (the
// first paint after opening or a resize) at 1000 x 800 and 2000 x 1600, and one meter timer tick followed by
// the paint of the areas it asks to repaint, as a window's peer paints them, with meters that change on every
// tick (a signal) and with meters that have fallen to the floor (silence).
#include "support/EditorHarness.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using Editor = DrovenmarkAudioProcessorEditor;

// A shown editor of the given width (ratio 1.25) with the meters showing a signal.
std::unique_ptr<Editor> openEditor(DrovenmarkAudioProcessor& p, int width)
{
    std::unique_ptr<Editor> editor(dynamic_cast<Editor*>(p.createEditor()));
    editor->setSize(width, width * 4 / 5);
    editor->setVisible(true);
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

std::string sizeLabel(const Editor& editor)
{
    return juce::String(editor.getWidth()).toStdString() + "x" +
           juce::String(editor.getHeight()).toStdString();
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
    state.SetLabel(sizeLabel(*editor));
}
BENCHMARK(BM_EditorFullPaint)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// One tick, then the paint of what it asked to repaint (nothing painted when it asked for nothing).
void tickAndPaint(Editor& editor, drovenmark_test::PaintedWindow& window)
{
    EditorTestAccess::tick(editor);
    window.paintAsked();
}

void BM_EditorTimerTick(benchmark::State& state)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p, static_cast<int>(state.range(0)));
    drovenmark_test::PaintedWindow window(*editor);
    float level = -6.0f;
    for(auto _ : state)
    {
        // The audio thread's raises since the previous tick.
        level = level < -40.0f ? -6.0f : level - 0.7f;
        p.inputPeakDb[0] = level;
        p.outputPeakDb[1] = level + 2.0f;
        tickAndPaint(*editor, window);
    }
    state.SetLabel(sizeLabel(*editor) + ", meters changing");
}
BENCHMARK(BM_EditorTimerTick)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_EditorTimerTickSilence(benchmark::State& state)
{
    DrovenmarkAudioProcessor p;
    auto editor = openEditor(p, static_cast<int>(state.range(0)));
    for(auto* values : {&p.inputPeakDb, &p.outputPeakDb, &p.inputRmsDb, &p.outputRmsDb})
        for(auto& value : *values)
            value = -60.0f;
    // Five seconds of ticks: every meter has fallen to the floor.
    for(int i = 0; i < 120; ++i)
    {
        EditorTestAccess::setLastTickMs(*editor, juce::Time::getMillisecondCounterHiRes() - 41.0);
        EditorTestAccess::tick(*editor);
    }
    drovenmark_test::PaintedWindow window(*editor);
    for(auto _ : state)
        tickAndPaint(*editor, window);
    state.SetLabel(sizeLabel(*editor) + ", meters at the floor");
}
BENCHMARK(BM_EditorTimerTickSilence)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
} // namespace
