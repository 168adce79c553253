// The audio thread runs blocks without pause, in turns of real-time and offline processing (where a block waits
// for the profile loads it finds pending), while the host's thread changes both profiles hundreds of times,
// restores states, and now and then stops the audio, releases and prepares again at another rate, as a host
// does; meanwhile the editor is open, its meter timer running on the message loop, and it is closed and
// opened again at every re-preparation. Run under the thread and address sanitizers.
#include "support/EditorHarness.h"
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
// The host's audio thread: processes blocks of varying size until stopped; parks while the host's thread
// re-prepares the processor (no block may run during a prepare step).
class AudioThread
{
public:
    AudioThread(DrovenmarkAudioProcessor& processor, int maxBlock) : p(processor), maxBlock(maxBlock)
    {
        thread = std::thread([this] { run(); });
    }

    ~AudioThread()
    {
        stop.store(true);
        thread.join();
    }

    // Returns once the audio thread has parked between blocks.
    void pause()
    {
        pauseRequested.store(true);
        while(!parked.load())
            std::this_thread::yield();
    }

    void resume(int newMaxBlock)
    {
        maxBlock = newMaxBlock;
        pauseRequested.store(false);
        while(parked.load())
            std::this_thread::yield();
    }

    long blocks() const { return blockCount.load(); }
    bool sawNonFinite() const { return nonFinite.load(); }

private:
    void run()
    {
        const auto signal = drovenmark_test::makeGuitarSignal(48000.0, 48000);
        juce::AudioBuffer<float> buffer(2, 8192);
        juce::MidiBuffer midi;
        size_t position = 0;
        uint32_t lcg = 7;
        const auto started = std::chrono::steady_clock::now();
        while(!stop.load())
        {
            if(pauseRequested.load())
            {
                parked.store(true);
                while(pauseRequested.load() && !stop.load())
                    std::this_thread::yield();
                parked.store(false);
                continue;
            }
            lcg = lcg * 1664525u + 1013904223u;
            const int n = 1 + static_cast<int>((lcg >> 8) % static_cast<uint32_t>(maxBlock));
            buffer.setSize(2, n, false, false, true);
            for(int c = 0; c < 2; ++c)
                for(int i = 0; i < n; ++i)
                    buffer.setSample(c, i, signal[(position + static_cast<size_t>(i)) % signal.size()]);
            position += static_cast<size_t>(n);
            // As JUCE's VST3 client does before each block, from the host's process mode: real time and
            // offline in turns of 20 ms. Turns by time, not by blocks: an offline block waits for the loads
            // in flight, and a slow build (sanitizers) must still give the real-time turns their blocks.
            const auto elapsed = std::chrono::steady_clock::now() - started;
            p.setNonRealtime(((std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 20) & 1) !=
                             0);
            p.processBlock(buffer, midi);
            for(int i = 0; i < n; ++i)
                if(!std::isfinite(buffer.getSample(0, i)))
                    nonFinite.store(true);
            blockCount.fetch_add(1);
        }
    }

    DrovenmarkAudioProcessor& p;
    int maxBlock;
    std::atomic<bool> stop{false};
    std::atomic<bool> pauseRequested{false};
    std::atomic<bool> parked{false};
    std::atomic<long> blockCount{0};
    std::atomic<bool> nonFinite{false};
    std::thread thread;
};

TEST(Stress, AudioThreadAgainstProfileChangesRestoresAndRepreparation)
{
    DrovenmarkAudioProcessor p;
    drovenmark_test::setParameter(p, "pedalBBypass", 0.0f);
    p.prepareToPlay(44100.0, 512);

    juce::MemoryBlock savedState;
    p.getStateInformation(savedState);

    const struct
    {
        double rate;
        int block;
    } preparations[] = {{48000.0, 256}, {96000.0, 1024}, {44100.0, 64}, {88200.0, 512}, {48000.0, 4096}};

    // Opened as a host opens it, so JUCE's own bookkeeping of the active editor runs too.
    auto openEditor = [&p] { return std::unique_ptr<juce::AudioProcessorEditor>(p.createEditorIfNeeded()); };
    auto editor = openEditor();
    ASSERT_NE(dynamic_cast<DrovenmarkAudioProcessorEditor*>(editor.get()), nullptr);

    {
        AudioThread audio(p, 512);
        uint32_t lcg = 99;
        for(int change = 0; change < 400; ++change)
        {
            lcg = lcg * 1664525u + 1013904223u;
            drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>((lcg >> 8) % 19));
            drovenmark_test::setParameter(p, "pedalBProfile", static_cast<float>((lcg >> 16) % 19));
            if(change % 25 == 10)
                p.setStateInformation(savedState.getData(), static_cast<int>(savedState.getSize()));
            if(change % 80 == 40)
            {
                const auto& next = preparations[(change / 80) % 5];
                editor.reset();
                audio.pause();
                p.releaseResources();
                p.prepareToPlay(next.rate, next.block);
                audio.resume(next.block);
                editor = openEditor();
            }
            if(change % 40 == 20)
                drovenmark_test::snapshot(*editor); // the whole paint, meters and names included
            // The message loop runs the editor's timer (meter exchanges against the audio thread's raises)
            // and the parameter attachments' updates.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(change % 7 == 0 ? 15 : 1);
        }
        // The timer shows the guitar signal's level on the input meters.
        auto& ours = dynamic_cast<DrovenmarkAudioProcessorEditor&>(*editor);
        EXPECT_TRUE(
            drovenmark_test::pumpUntil([&] { return EditorTestAccess::rmsDb(ours, 0) > -60.0f; }, 10000));
        // Offline blocks wait for every load in flight, so while the changes keep coming an offline turn can
        // hold the audio thread until they stop: it must have run blocks among them, and run on after them.
        EXPECT_GT(audio.blocks(), 10);
        EXPECT_TRUE(p.waitForPendingModelLoads(120000));
        const long afterChanges = audio.blocks();
        EXPECT_TRUE(drovenmark_test::pumpUntil([&] { return audio.blocks() > afterChanges + 10; }, 60000));
        EXPECT_FALSE(audio.sawNonFinite());
    }

    editor.reset();
    EXPECT_EQ(p.getActiveEditor(), nullptr);

    // Whatever happened, the processor ends consistent: the last choices are installed.
    EXPECT_EQ(p.getLoadedProfile(0), p.getRequestedProfile(0));
    EXPECT_EQ(p.getLoadedProfile(1), p.getRequestedProfile(1));
    if(drovenmark_test::profilesLoadable())
    {
        for(int pedal = 0; pedal < 2; ++pedal)
            for(int channel = 0; channel < 2; ++channel)
                EXPECT_NE(p.getActiveModel(pedal, channel), nullptr);
    }
}
} // namespace
