// The meter timer on a shown editor as a window would paint it: which regions a tick asks to repaint, that
// the picture kept up by those repaints is the picture a whole paint gives (no frozen meter, no region cut
// short), and the timer stopping while the editor is hidden.
#include "support/EditorHarness.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <tuple>

namespace
{
using Access = EditorTestAccess;
using drovenmark_test::PaintedWindow;

// The three areas a tick may ask to repaint; regionBounds turns each into window pixels for the
// editor's current size.
enum Region
{
    left,
    right,
    pedals
};

// The design rectangles a tick may repaint: meter columns with their readouts, and both pedals' names.
juce::Rectangle<int> regionBounds(const DrovenmarkAudioProcessorEditor& e, Region r)
{
    // Built from the editor's current scale and offsets, so the same design boxes land where the
    // editor draws them at each window size the suite is instantiated with.
    const drovenmark::DesignSpace d{Access::uiScale(e), Access::offsetX(e), Access::offsetY(e)};
    switch(r)
    {
    case left:
        return d.mapBox(16, 158, 66, 610);
    case right:
        return d.mapBox(918, 158, 66, 610);
    case pedals:
        return d.mapBox(120, 518, 760, 230);
    }
    // Not reached for the three enumerators; the empty rectangle lets every path return a value.
    return {};
}

using Areas = std::set<std::tuple<int, int, int, int>>;

// Reduces rectangles to (x, y, width, height) tuples in a set, so comparisons ignore order and a
// region asked for twice counts once.
Areas areasOf(const std::vector<juce::Rectangle<int>>& rects)
{
    Areas out;
    for(const auto& r : rects)
        out.insert({r.getX(), r.getY(), r.getWidth(), r.getHeight()});
    return out;
}

// The parameter of each instantiation; PrintTo lets gtest show it as, for example, 1000x800 in
// failure messages.
struct WindowSize
{
    int width, height;
};

void PrintTo(const WindowSize& size, std::ostream* out)
{
    *out << size.width << "x" << size.height;
}

// Each test gets a fresh processor and an editor sized to the parameter and shown, wrapped in a
// PaintedWindow that logs the areas repaints ask for and keeps the painted image.
class EditorTicks : public ::testing::TestWithParam<WindowSize>
{
protected:
    void SetUp() override
    {
        // createEditor returns the base editor type; a failed cast leaves a null pointer, which
        // the next assertion stops on.
        editor.reset(dynamic_cast<DrovenmarkAudioProcessorEditor*>(p.createEditor()));
        ASSERT_NE(editor, nullptr);
        // Calls Component::setSize directly, so the exact parameter size is used rather than one
        // passed through the editor's resize limits.
        editor->juce::Component::setSize(GetParam().width, GetParam().height);
        editor->setVisible(true);
        window = std::make_unique<PaintedWindow>(*editor);
    }

    // Drops the window, which refers to the editor, before the fixture's own members are
    // destroyed.
    void TearDown() override { window.reset(); }

    // One tick `seconds` after the previous one; returns the areas it asked to repaint.
    Areas tick(double seconds = 1.0 / 24.0)
    {
        // Clearing first means the returned set holds only what this tick asked for.
        window->log.clear();
        // Backdating the last tick makes the editor see `seconds` elapsed; the default 1/24 s is
        // about 41.7 ms, one period at 24 Hz.
        Access::setLastTickMs(*editor, juce::Time::getMillisecondCounterHiRes() - seconds * 1000.0);
        Access::tick(*editor);
        return areasOf(window->log.areas);
    }

    // The set a tick yields when it repaints exactly these regions, computed at the current size.
    Areas expected(std::initializer_list<Region> regions) const
    {
        std::vector<juce::Rectangle<int>> rects;
        for(auto r : regions)
            rects.push_back(regionBounds(*editor, r));
        return areasOf(rects);
    }

    // Ticks on silence until a tick asks for nothing; returns whether that happened within five seconds.
    bool settle()
    {
        // Every channel of all four level arrays goes to -60 dB, so held peaks and RMS values can
        // fall until a tick changes nothing.
        for(auto* values : {&p.inputPeakDb, &p.outputPeakDb, &p.inputRmsDb, &p.outputRmsDb})
            for(auto& value : *values)
                value = -60.0f;
        // 120 ticks of 1/24 s each span five seconds.
        for(int i = 0; i < 120; ++i)
            if(tick().empty())
                return true;
        return false;
    }

    // Declared first so it is destroyed last, after the editor that reads its levels.
    DrovenmarkAudioProcessor p;
    std::unique_ptr<DrovenmarkAudioProcessorEditor> editor;
    std::unique_ptr<PaintedWindow> window;
};

TEST_P(EditorTicks, ATickRepaintsExactlyTheRegionsWhosePictureChanged)
{
    // Starting settled means any repaint below comes from the change just made.
    ASSERT_TRUE(settle());
    for(int i = 0; i < 24; ++i)
        EXPECT_TRUE(tick().empty()) << "silence with the meters at the floor repaints nothing";

    // Only input channel 1 rises, yet the whole left region is expected, column and readout
    // together.
    p.inputPeakDb[1] = -12.0f;
    EXPECT_EQ(tick(), expected({left})) << "an input peak";
    ASSERT_TRUE(settle());

    p.outputRmsDb[0] = -20.0f;
    EXPECT_EQ(tick(), expected({right})) << "an output RMS rise";
    // The same value again changes nothing on screen, so nothing is asked for; the lower value on
    // the next tick is asked for again.
    EXPECT_TRUE(tick().empty()) << "a steady RMS value";
    p.outputRmsDb[0] = -24.0f;
    EXPECT_EQ(tick(), expected({right})) << "an RMS fall";
    ASSERT_TRUE(settle());

    p.inputPeakDb[0] = -20.0f;
    p.outputPeakDb[1] = -3.0f;
    // Changes on both sides in one tick give two separate regions, not one box around them.
    EXPECT_EQ(tick(), expected({left, right}));
    ASSERT_TRUE(settle());

    // A profile chosen by the host (automation): the painted name must follow.
    drovenmark_test::setParameter(p, "pedalBProfile", 3.0f);
    window->log.clear();
    // A host-set profile reaches the screen on the next tick as one pedal-names region; the tick
    // after asks for nothing, since the name no longer changes.
    EXPECT_EQ(tick(), expected({pedals}));
    EXPECT_TRUE(tick().empty());
}

TEST_P(EditorTicks, ThePictureKeptByTheTicksRepaintsIsTheWholePicture)
{
    struct Levels
    {
        // Each array holds input channels 0 and 1, then output channels 0 and 1, as the copy loop
        // below splits them.
        float peaks[4], rms[4];
    } const steps[] = {
        {{-12.0f, 0.0f, -60.0f, -36.0f}, {-20.0f, -9.0f, -60.0f, -40.0f}},
        {{-3.0f, -24.0f, -6.0f, -60.0f}, {-10.0f, -30.0f, -14.0f, -60.0f}},
        {{-60.0f, -60.0f, -60.0f, -60.0f}, {-60.0f, -60.0f, -60.0f, -60.0f}},
        {{-60.0f, -60.0f, -60.0f, -60.0f}, {-60.0f, -60.0f, -60.0f, -60.0f}},
        {{-0.5f, -60.0f, -1.0f, -2.0f}, {-18.0f, -60.0f, -16.0f, -17.0f}},
    };
    // Union of both meter regions; the change count below looks only inside it.
    const auto meters = regionBounds(*editor, left).getUnion(regionBounds(*editor, right));
    // Baseline that the first step's change count is measured against.
    juce::Image previous = drovenmark_test::paintWhole(*editor);
    int step = 0;
    for(const auto& s : steps)
    {
        SCOPED_TRACE("step " + std::to_string(step++));
        for(int i = 0; i < 2; ++i)
        {
            p.inputPeakDb[i] = s.peaks[i];
            p.outputPeakDb[i] = s.peaks[2 + i];
            p.inputRmsDb[i] = s.rms[i];
            p.outputRmsDb[i] = s.rms[2 + i];
        }
        // A quarter second per tick, long enough for the meters to move visibly between steps.
        tick(0.25);
        // Paints only the asked areas into window->image; pixels outside them keep what earlier
        // repaints left.
        window->paintAsked();
        // A fresh whole paint is the reference: any pixel that differs lay outside every asked
        // area yet should have changed.
        const auto whole = drovenmark_test::paintWhole(*editor);
        int differing = 0;
        for(int y = 0; y < whole.getHeight(); ++y)
            for(int x = 0; x < whole.getWidth(); ++x)
                differing += whole.getPixelAt(x, y) != window->image.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "pixels the ticks left stale";

        int changed = 0;
        for(int y = meters.getY(); y < meters.getBottom(); ++y)
            for(int x = meters.getX(); x < meters.getRight(); ++x)
                changed += whole.getPixelAt(x, y) != previous.getPixelAt(x, y) ? 1 : 0;
        // More than 100 changed pixels rules out a frozen meter, which would pass the stale-pixel
        // check too; the repeated silent step still expects change from the meters falling.
        EXPECT_GT(changed, 100) << "the meters show the new levels";
        previous = whole;
    }
}

TEST_P(EditorTicks, TheTimerStopsWhileHiddenAndCatchesUpWhenShown)
{
    juce::Component hostWindow;
    hostWindow.addAndMakeVisible(*editor);
    // The editor is visible itself, but its parent is not shown yet, so the timer is expected off.
    EXPECT_FALSE(Access::timerRunning(*editor)) << "inside a window not shown yet";
    hostWindow.setVisible(true);
    EXPECT_TRUE(Access::timerRunning(*editor));

    p.inputPeakDb[0] = -10.0f;
    p.inputRmsDb[0] = -10.0f;
    tick();
    // On a rise the displayed peak takes the new value in a single tick.
    ASSERT_EQ(Access::peakDb(*editor, 0), -10.0f);

    hostWindow.setVisible(false);
    EXPECT_FALSE(Access::timerRunning(*editor)) << "the host hid its window";
    // While hidden the audio thread raises the peak and the RMS falls; two seconds pass.
    p.inputPeakDb[0] = -3.0f;
    p.inputRmsDb[0] = -40.0f;
    // Two seconds pass since the last tick while nothing runs.
    Access::setLastTickMs(*editor, juce::Time::getMillisecondCounterHiRes() - 2000.0);
    window->log.clear();

    // Showing again is expected to restart the timer and, per the checks below, do the catch-up at
    // once, with no tick call from the test.
    hostWindow.setVisible(true);
    EXPECT_TRUE(Access::timerRunning(*editor));
    EXPECT_EQ(Access::timerInterval(*editor), 41);
    // The peak raised to -3 dB while hidden is expected gone as well: the displayed peak is at the
    // -60 floor and the processor's stored peak is reset to match.
    EXPECT_EQ(Access::peakDb(*editor, 0), -60.0f) << "48 missed ticks of fall, the old peak dropped";
    EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f);
    // From -10 the RMS reaches the -40 target well within the fall allowed and goes no lower.
    EXPECT_EQ(Access::rmsDb(*editor, 0), -40.0f) << "80 dB of fall in two seconds, stopped at the value";
    // The catch-up asks only for the left region; the right side stayed at the floor.
    EXPECT_EQ(areasOf(window->log.areas), expected({left}));

    editor->setVisible(false);
    EXPECT_FALSE(Access::timerRunning(*editor)) << "the editor itself hidden";
    editor->setVisible(true);
    EXPECT_TRUE(Access::timerRunning(*editor));
    // Detaches the editor before hostWindow, a local, goes out of scope while the fixture still
    // owns the editor.
    hostWindow.removeChildComponent(editor.get());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EditorTicks,
    ::testing::Values(WindowSize{1000, 800}, WindowSize{1500, 1200}, WindowSize{1500, 1000}),
    [](const auto& info)
    { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });
} // namespace
