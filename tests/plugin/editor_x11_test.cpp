// The editor in a host's X window on a real X server (ctest runs this under a private Xvfb): the meter timer
// stops while the host or a window manager unmaps a window around the editor's and catches up when it is
// viewable again, and no X error on the plug-in's own connection reaches any of the host's error handlers,
// while the host's own errors still do, once each, whatever other handler the host installs and takes out
// again around editors that close and open.
#include "support/EditorHarness.h"
#include "support/XClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Access = EditorTestAccess;
using drovenmark_test::pumpUntil;
using drovenmark_test::XClient;

// What JUCE's VST3 wrapper puts on the host's window: a component of its own, holding the editor.
struct Wrapper : juce::Component
{
    explicit Wrapper(DrovenmarkAudioProcessor& p)
        : editor(dynamic_cast<DrovenmarkAudioProcessorEditor*>(p.createEditor()))
    {
        addAndMakeVisible(*editor);
        setSize(editor->getWidth(), editor->getHeight());
    }

    // Inside the host's window, as `attached` does.
    void attach(unsigned long hostWindow)
    {
        addToDesktop(0, reinterpret_cast<void*>(hostWindow));
        setVisible(true);
    }

    unsigned long window() const
    {
        return reinterpret_cast<juce::pointer_sized_uint>(getPeer()->getNativeHandle());
    }

    std::unique_ptr<DrovenmarkAudioProcessorEditor> editor;
};

// The host's handler, installed before the first editor of the process, as a host's is before it loads any
// plug-in (only once, also when the tests are repeated).
struct HostHandler : ::testing::Environment
{
    void SetUp() override
    {
        if(!installed)
            drovenmark_test::installCountingHandler();
        installed = true;
    }
    bool installed = false;
};
const auto* const hostHandler = ::testing::AddGlobalTestEnvironment(new HostHandler);

class EditorInXWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.connected()) << "needs an X display (ctest runs it under Xvfb)";
        host = x.createTopLevel(1000, 800);
    }

    void TearDown() override
    {
        wrapper.reset();
        if(x.connected() && host != 0)
            x.destroy(host);
        pumpUntil([] { return false; }, 200);
    }

    void open()
    {
        wrapper = std::make_unique<Wrapper>(p);
        wrapper->attach(host);
    }

    bool timerRunsSoon()
    {
        return pumpUntil([&] { return Access::timerRunning(*wrapper->editor); });
    }
    bool timerStopsSoon()
    {
        return pumpUntil([&] { return !Access::timerRunning(*wrapper->editor); });
    }

    XClient x;
    DrovenmarkAudioProcessor p;
    unsigned long host = 0;
    std::unique_ptr<Wrapper> wrapper;
};

TEST_F(EditorInXWindow, TheTimerStopsWhileAWindowAroundTheEditorIsUnmappedAndCatchesUpWhenViewable)
{
    open();
    ASSERT_TRUE(timerRunsSoon()) << "shown in a mapped host window";
    const auto plugin = wrapper->window();
    ASSERT_EQ(x.firstChild(host), plugin);
    auto& editor = *wrapper->editor;

    // The host closes its window by unmapping it: the plug-in's own window stays mapped, and JUCE still takes
    // the editor for shown.
    x.unmap(host);
    EXPECT_TRUE(timerStopsSoon()) << "closed by the host";
    EXPECT_TRUE(x.isMapped(plugin));
    EXPECT_FALSE(x.isViewable(plugin));
    EXPECT_TRUE(editor.isShowing());
    p.inputPeakDb[0] = -3.0f; // raised by the audio thread while closed

    x.map(host);
    EXPECT_TRUE(timerRunsSoon()) << "opened again";
    EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f) << "the catch-up takes the old peak";
    EXPECT_EQ(Access::peakDb(editor, 0), -60.0f) << "and drops it";

    // A window manager puts the host's window into a frame of its own and minimises it by unmapping the
    // frame; later it lets the window go (back to the root, still mapped) and destroys the frame.
    const auto frame = x.createTopLevel(1000, 800);
    x.reparent(host, frame);
    EXPECT_TRUE(timerRunsSoon());
    x.unmap(frame);
    EXPECT_TRUE(timerStopsSoon()) << "minimised";
    x.map(frame);
    EXPECT_TRUE(timerRunsSoon()) << "restored";
    x.unmap(frame);
    EXPECT_TRUE(timerStopsSoon());
    x.reparent(host, 0);
    x.destroy(frame);
    EXPECT_TRUE(timerRunsSoon()) << "back at the root";

    // JUCE's own hiding still counts.
    wrapper->setVisible(false);
    EXPECT_TRUE(timerStopsSoon());
    wrapper->setVisible(true);
    EXPECT_TRUE(timerRunsSoon());
}

TEST_F(EditorInXWindow, OnlyThePluginsOwnErrorsAreKeptFromTheHostsHandlerAlsoAfterTheLastEditor)
{
    drovenmark_test::resetErrorCount();
    open();
    ASSERT_TRUE(timerRunsSoon());
    EXPECT_TRUE(drovenmark_test::countingHandlerInstalled()) << "the plug-in put a handler over the host's";

    drovenmark_test::failOnJuceConnection();
    EXPECT_EQ(drovenmark_test::errorsCounted(), 0) << "an error on the plug-in's connection";
    x.failOnPurpose();
    EXPECT_EQ(drovenmark_test::errorsCounted(), 1) << "an error on the host's connection";
    EXPECT_TRUE(drovenmark_test::lastErrorWasOn(x));
    EXPECT_EQ(drovenmark_test::lastErrorCode(), 3) << "BadWindow, passed on unchanged";

    // A second editor, another instance's.
    DrovenmarkAudioProcessor other;
    auto second = std::make_unique<Wrapper>(other);
    const auto secondHost = x.createTopLevel(1000, 800);
    second->attach(secondHost);

    // The host destroys its window first, the plug-in's inside it; the wrapper then deletes the editor and
    // destroys the plug-in's window, which is gone already: an error on the plug-in's connection that comes
    // after its editor.
    x.destroy(host);
    host = 0;
    wrapper->editor.reset();
    wrapper.reset();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(drovenmark_test::errorsCounted(), 1);

    // The same for the last editor: the plug-in's late error is kept from the host's handler too.
    x.destroy(secondHost);
    second->editor.reset();
    second.reset();
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(drovenmark_test::errorsCounted(), 1) << "no error of the plug-in's came to it";
    EXPECT_TRUE(drovenmark_test::countingHandlerInstalled()) << "the plug-in put a handler over the host's";
    drovenmark_test::failOnJuceConnection();
    x.failOnPurpose();
    EXPECT_EQ(drovenmark_test::errorsCounted(), 2) << "only the host's error, once";
    EXPECT_TRUE(drovenmark_test::lastErrorWasOn(x));
}

// A handler of the host's that passes errors on, installed over the host's first one and taken out again at
// points around editors closing and opening: an error on the host's connection reaches it and the host's
// first handler once each (a chain that leads back to a handler fails the test instead of running out of
// stack), and an error on the plug-in's connection reaches neither.
TEST_F(EditorInXWindow, AHandlerPassingOnOverThePluginsKeepsTheChainWithoutLoops)
{
    // open, close: an editor; +L, -L: the passing-on handler installed, taken out; check: one error on each
    // connection, and the handlers they reached.
    const char* const orders[] = {
        "open +L close open check close -L", "open +L close open close open check -L close",
        "open +L close -L open check close", "open close +L open close check -L",
        "open +L -L close open check close",
    };
    for(const auto* steps : orders)
    {
        SCOPED_TRACE(steps);
        bool passingOn = false;
        for(const auto& step : juce::StringArray::fromTokens(steps, " ", ""))
        {
            if(step == "open")
            {
                open();
                ASSERT_TRUE(timerRunsSoon());
            }
            else if(step == "close")
            {
                wrapper.reset();
                pumpUntil([] { return false; }, 100);
            }
            else if(step == "+L" || step == "-L")
            {
                passingOn = step == "+L";
                passingOn ? drovenmark_test::installPassingOnHandler()
                          : drovenmark_test::removePassingOnHandler();
            }
            else if(step == "check")
            {
                drovenmark_test::resetErrorCount();
                const int passedBefore = drovenmark_test::errorsPassedOn();
                drovenmark_test::failOnJuceConnection();
                EXPECT_EQ(drovenmark_test::errorsCounted(), 0) << "the plug-in's error";
                x.failOnPurpose();
                EXPECT_EQ(drovenmark_test::errorsCounted(), 1) << "the host's error";
                EXPECT_TRUE(drovenmark_test::lastErrorWasOn(x));
                EXPECT_EQ(drovenmark_test::errorsPassedOn() - passedBefore, passingOn ? 1 : 0)
                    << "the passing-on handler has the host's error while installed, never the plug-in's";
            }
        }
    }
}
} // namespace
