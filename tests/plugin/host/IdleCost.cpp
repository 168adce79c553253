#include "IdleCost.h"

#include "HostSession.h"
#include "PluginWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace juce
{
// JUCE's message loop step (its own, not in a header): dispatches the next event, or sleeps until one comes.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace drovenmark_host
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// A stopped transport: silent stereo blocks at the pace of real time. Keeps its own CPU time.
class SilentAudio
{
public:
    explicit SilentAudio(juce::AudioPluginInstance& instance) : instance(instance)
    {
        thread = std::thread([this] { run(); });
    }

    ~SilentAudio()
    {
        stop.store(true);
        thread.join();
    }

    double cpu() const { return cpuSoFar.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(static_cast<long>(1e6 * kBlock / kRate));
        auto next = std::chrono::steady_clock::now();
        while(!stop.load())
        {
            buffer.clear();
            instance.processBlock(buffer, midi);
            cpuSoFar.store(cpuSeconds(RUSAGE_THREAD));
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> stop{false};
    std::atomic<double> cpuSoFar{0.0};
    std::thread thread;
};

// Runs the message loop for `seconds` and prints the share of a core the process and the audio thread used.
void measure(const char* what, double seconds, const SilentAudio& audio)
{
    const double process0 = cpuSeconds(RUSAGE_SELF), audio0 = audio.cpu();
    const double start = juce::Time::getMillisecondCounterHiRes();
    // The loop as an application runs it, asleep between events; runDispatchLoopUntil would wake every
    // millisecond to look at the clock and add that polling to the figure.
    while(juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
        juce::dispatchNextMessageOnSystemQueue(false);
    const double wall = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    const double process = cpuSeconds(RUSAGE_SELF) - process0, audioThread = audio.cpu() - audio0;
    std::cout << what << ": " << juce::String(wall, 1) << " s, process "
              << juce::String(100.0 * process / wall, 1) << " % of a core, audio thread "
              << juce::String(100.0 * audioThread / wall, 1) << " %" << std::endl;
}
} // namespace

int measureIdleEditor(const juce::File& bundle, double seconds, int width)
{
    if(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << "drovenmark_host: no X display (run it under xvfb-run)" << std::endl;
        return 1;
    }
    auto instance = HostSession::instantiateOrReport(bundle, kRate, kBlock);
    if(instance == nullptr)
        return 1;
    instance->prepareToPlay(kRate, kBlock);
    {
        SilentAudio audio(*instance);
        auto* editor = instance->createEditorIfNeeded();
        if(editor == nullptr)
        {
            std::cerr << "drovenmark_host: the plug-in opened no editor" << std::endl;
            return 1;
        }
        {
            PluginWindow window(editor);
            window.view().setSize(width, width * 4 / 5);
            // Settles the size and lets the meters fall to the floor before measuring.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2000);
            const auto size = juce::String(window.getWidth()) + " x " + juce::String(window.getHeight());
            measure(("editor shown at " + size + ", silence").toRawUTF8(), seconds, audio);
            window.setVisible(false);
            measure("editor hidden by the host, silence", seconds / 2.0, audio);
        }
        // What the loaded plug-in costs with no editor at all, for comparison.
        measure("no editor open, silence", seconds / 2.0, audio);
    }
    instance->releaseResources();
    return 0;
}
} // namespace drovenmark_host
