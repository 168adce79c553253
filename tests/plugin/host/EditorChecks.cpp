/*
 * Opens the plug-in's editor in a desktop window while a separate thread feeds it audio, for a set
 * of checks and for a screenshot. Both entry points get a prepared instance from
 * openInstanceForDisplay, start PacedAudio on it, open the editor with createEditorIfNeeded, wrap
 * it in a PluginWindow and pump before grabWindow captures the window. runEditorChecks also
 * resizes from the host's side, counts coloured pixels in the grab through checkGrab and design,
 * and opens and closes the editor twelve times under audio. Each PacedAudio and window sits in an
 * inner scope, so its thread is joined and the window gone before releaseResources.
 */
#include "EditorChecks.h"

#include "Checker.h"
#include "HostSession.h"
#include "PluginWindow.h"
#include "WindowGrab.h"
#include "support/GuitarSignal.h"
#include "support/PixelFacts.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace drovenmark_host
{
namespace
{
// Used both to instantiate and to prepare the plug-in, and by PacedAudio for its buffer size and
// signal length.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
const juce::Colour kAccent(221, 107, 62);

// The host's audio thread: stereo blocks of a guitar-like signal at about the pace of real time.
class PacedAudio
{
public:
    // The thread starts here, so processBlock calls begin at once and overlap the message thread's
    // editor work; the instance must already be prepared and must outlive this object.
    explicit PacedAudio(juce::AudioPluginInstance& instance) : instance(instance)
    {
        thread = std::thread([this] { run(); });
    }

    ~PacedAudio()
    {
        // Setting the flag first lets run's loop finish its current block and leave; without it
        // join would wait forever.
        stop.store(true);
        thread.join();
    }

    long blocks() const { return count.load(); }

private:
    void run()
    {
        // Two seconds of signal: 96000 samples at 48 kHz, played in a loop.
        const auto signal = drovenmark_test::makeGuitarSignal(kRate, static_cast<int>(kRate * 2));
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        size_t position = 0;
        while(!stop.load())
        {
            // Wraps when a whole block no longer fits: after 187 blocks position is 95744, and
            // 95744 + 512 > 96000, so the last 256 samples are skipped and playback restarts at 0.
            if(position + kBlock > signal.size())
                position = 0;
            // The same mono signal goes to both channels, and it is copied afresh every block
            // because processBlock works on the buffer in place.
            for(int c = 0; c < 2; ++c)
                buffer.copyFrom(c, 0, signal.data() + position, kBlock);
            position += kBlock;
            instance.processBlock(buffer, midi);
            count.fetch_add(1);
            // A block of 512 at 48 kHz lasts about 10.7 ms; an 8 ms sleep plus processing time
            // keeps close to that pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> stop{false};
    std::atomic<long> count{0};
    std::thread thread;
};

// A prepared instance of the bundle's plug-in for a window on the X display; null (with the reason printed)
// when there is no display or the bundle does not load.
std::unique_ptr<juce::AudioPluginInstance> openInstanceForDisplay(const juce::File& bundle)
{
    // With no primary display there is no screen to open or grab a window on, so nothing else is
    // tried.
    if(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return nullptr;
    }
    // instantiateOrReport prints its own reason, so only the null is passed on.
    auto instance = HostSession::instantiateOrReport(bundle, kRate, kBlock);
    if(instance == nullptr)
        return nullptr;
    instance->prepareToPlay(kRate, kBlock);
    return instance;
}

bool writePng(const juce::Image& image, const juce::File& png)
{
    // The folder is created and any old file removed first, because FileOutputStream appends to an
    // existing file.
    png.getParentDirectory().createDirectory();
    png.deleteFile();
    juce::FileOutputStream out(png);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

// Design-space rectangle at scale s (the window is exactly 1.25 wide per tall, so no offsets).
juce::Rectangle<int> design(float s, float x, float y, float w, float h)
{
    // Each value is scaled and rounded on its own: at s = 1.5 the rectangle (182, 526, 156, 78)
    // becomes (273, 789, 234, 117).
    return {juce::roundToInt(x * s), juce::roundToInt(y * s), juce::roundToInt(w * s),
            juce::roundToInt(h * s)};
}

// What the grab must show: the plug-in's own painting, with the running audio on the input meters.
void checkGrab(const juce::Image& image, float s, Checker& check)
{
    const int nameAccent = drovenmark_test::countNear(image, design(s, 182, 526, 156, 78), kAccent, 4);
    check.expect(nameAccent > 40,
                 "pedal A's profile name in the accent colour (" + juce::String(nameAccent) + " pixels)");
    // Lit meter segments run from (209, 72, 18) at the bottom to (221, 110, 18) at the top.
    const int lit =
        drovenmark_test::countNear(image, design(s, 32, 165, 34, 550), juce::Colour(215, 91, 18), 20);
    check.expect(lit > 100, "the input meters show the running audio (" + juce::String(lit) + " lit pixels)");
}
} // namespace

// Every check is printed and counted; a failed check does not stop the run, and only a missing
// instance or editor returns early.
int runEditorChecks(const juce::File& bundle, const juce::File& png)
{
    auto instance = openInstanceForDisplay(bundle);
    if(instance == nullptr)
        return 1;
    std::cout << "Editor of " << bundle.getFullPathName() << std::endl;
    Checker check;
    check.expect(instance->hasEditor(), "the plug-in has an editor");
    {
        // Audio runs from before the editor exists until after its window is gone, so creation,
        // painting, resizing and deletion all overlap processBlock calls.
        PacedAudio audio(*instance);
        auto* editor = instance->createEditorIfNeeded();
        check.expect(editor != nullptr, "the editor opens");
        if(editor == nullptr)
            return 1;
        PluginWindow window(editor);
        pump(500);
        check.expect(window.getBounds() == juce::Rectangle<int>(0, 0, 1000, 800),
                     "it opens at 1000 x 800: " + window.getBounds().toString());

        // The host asks for a size; the plug-in's view answers with the nearest it accepts.
        const struct
        {
            int w, h, answerW, answerH;
        } resizes[] = {{1500, 1200, 1500, 1200}, {1600, 1000, 1250, 1000}, {1000, 1000, 1000, 800},
                       {2400, 1920, 2000, 1600}, {600, 480, 750, 600},     {1500, 1200, 1500, 1200}};
        // The rows keep 1.25 wide per tall: 1600 x 1000 answers 1250 x 1000, 1000 x 1000 answers
        // 1000 x 800, 2400 x 1920 is held to 2000 x 1600 and 600 x 480 is raised to 750 x 600. The
        // last row restores 1500 x 1200, which the grab check and checkGrab's scale of 1.5 (1500 /
        // 1000) rely on.
        for(const auto& r : resizes)
        {
            window.view().setSize(r.w, r.h);
            pump(400);
            const auto got = window.view().getBounds();
            // The view and the window must both match, so a view that takes the size while the
            // window keeps the old one fails.
            check.expect(got.getWidth() == r.answerW && got.getHeight() == r.answerH &&
                             window.getWidth() == r.answerW && window.getHeight() == r.answerH,
                         "host asks " + juce::String(r.w) + " x " + juce::String(r.h) + ", plug-in answers " +
                             juce::String(got.getWidth()) + " x " + juce::String(got.getHeight()));
        }

        pump(600);
        const auto image = grabWindow(window);
        check.expect(image.getWidth() == 1500 && image.getHeight() == 1200,
                     "window grabbed at " + juce::String(image.getWidth()) + " x " +
                         juce::String(image.getHeight()));
        // An invalid grab was already reported by the size check above; the pixel checks and the
        // file need a real image.
        if(image.isValid())
        {
            checkGrab(image, 1.5f, check);
            check.expect(writePng(image, png), "picture written to " + png.getFullPathName());
        }
    }
    // The window, the editor it holds and the audio thread have all been destroyed at the end of
    // the scope above.
    check.expect(instance->getActiveEditor() == nullptr, "closing the window deletes the editor");

    std::cout << "Opening and closing the editor while audio runs" << std::endl;
    {
        PacedAudio audio(*instance);
        bool allOpened = true;
        for(int i = 0; i < 12; ++i)
        {
            auto* editor = instance->createEditorIfNeeded();
            allOpened = allOpened && editor != nullptr;
            if(editor == nullptr)
                break;
            PluginWindow window(editor);
            // The wait varies over 120, 160 and 200 ms with i % 3, so each close lands at a
            // different point of the editor's timer.
            pump(120 + 40 * (i % 3)); // a few timer ticks and paints
        }
        check.expect(allOpened, "twelve editors opened and closed");
        check.expect(instance->getActiveEditor() == nullptr, "no editor left open");
        // The twelve waits add up to 4 × (120 + 160 + 200) = 1920 ms, which has room for at most
        // about 240 blocks at 8 ms of sleep each, so more than 100 shows the audio thread kept
        // running while editors came and went.
        check.expect(audio.blocks() > 100, juce::String(audio.blocks()) + " blocks processed meanwhile");
    }
    // Both audio threads are joined by now, so no processBlock call can overlap releasing or
    // deleting the instance.
    instance->releaseResources();
    instance.reset();
    pump(100);
    check.summary();
    return check.failures();
}

// No resizes here, so the grab shows the editor at the size it opens with, after a longer wait of
// 1500 ms with audio running.
int writeEditorScreenshot(const juce::File& bundle, const juce::File& png)
{
    auto instance = openInstanceForDisplay(bundle);
    if(instance == nullptr)
        return 1;
    juce::Image image;
    {
        PacedAudio audio(*instance);
        auto* editor = instance->createEditorIfNeeded();
        if(editor == nullptr)
        {
            std::cerr << "drovenmark_host: the plug-in opened no editor" << std::endl;
            return 1;
        }
        PluginWindow window(editor);
        pump(1500);
        // The grab is taken while the window still exists; image carries the result out of the
        // scope.
        image = grabWindow(window);
    }
    instance->releaseResources();
    if(!image.isValid() || !writePng(image, png))
    {
        std::cerr << "drovenmark_host: cannot grab the editor window to " << png.getFullPathName()
                  << std::endl;
        return 1;
    }
    std::cout << "Editor:     " << png.getFullPathName() << " (" << image.getWidth() << " x "
              << image.getHeight() << ")" << std::endl;
    return 0;
}
} // namespace drovenmark_host
