#pragma once

#include "dsp/NoiseGate.h"
#include "dsp/RbjFilters.h"
#include "island/ResamplingModel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/**
 * The plug-in's audio processor: input gain, noise gate, tight high-pass, two neural pedals (one model per
 * channel, each inside a 48 kHz island) with dry/wet mixes, tone section, output gain and a 20 Hz high-pass;
 * models are built on a loader thread and handed to the audio thread by pointer.
 * Trap: the audio thread never locks; a replaced model is freed only after the audio thread has left or
 * finished a block (the retire wait), so models must never be freed anywhere else.
 */
class DrovenmarkAudioProcessor : public juce::AudioProcessor,
                                 public juce::VST3ClientExtensions,
                                 private juce::AudioProcessorValueTreeState::Listener,
                                 private juce::Thread
{
public:
    static constexpr int numProfiles = 19;
    static constexpr int defaultPedalAProfile = 11;
    static constexpr int defaultPedalBProfile = 7;
    static constexpr int chunkSize = 4096;
    static constexpr int maxDryDelay = 4096;
    // The longest an offline block waits for the loader before it goes on with the models it has.
    static constexpr int offlineLoadTimeoutMs = 10000;

    DrovenmarkAudioProcessor();
    ~DrovenmarkAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The host's component handler and application object, as JUCE's VST3 wrapper hands them over when the
    // controller connects (null outside a VST3 host, or when the host had not set them yet). The editor asks
    // them for the host's run loop. Trap: the host owns them; use them only while the controller lives.
    void setIComponentHandler(Steinberg::FUnknown* handler) override { hostComponentHandler = handler; }
    void setIHostApplication(Steinberg::FUnknown* host) override { hostApplication = host; }
    std::array<Steinberg::FUnknown*, 2> getVst3HostObjects() const
    {
        return {hostComponentHandler.load(), hostApplication.load()};
    }

    static juce::StringArray getProfileNames();
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Waits until the loader has nothing left to do; true when it is idle. False at the time-out, and as soon
    // as the processor is released or prepared again, or its loader stops, during the wait.
    bool waitForPendingModelLoads(int timeoutMs);

    // Read-only views for tests and diagnostics.
    int getLoadedProfile(int pedal) const { return loadedProfile[static_cast<size_t>(pedal)].load(); }
    int getRequestedProfile(int pedal) const { return requestedProfile[static_cast<size_t>(pedal)].load(); }
    ResamplingModel* getActiveModel(int pedal, int channel) const
    {
        auto& active = pedal == 0 ? activeModelsA : activeModelsB;
        return active[static_cast<size_t>(channel)].load(std::memory_order_acquire);
    }
    int getCurrentBlockSize() const { return currentBlockSize; }
    int getScratchSize() const { return static_cast<int>(mainScratch[0].size()); }
    int getRmsWindowSize() const { return static_cast<int>(inputRms[0].squares.size()); }
    int getDryDelaySamples(int line) const { return dryDelayLines[static_cast<size_t>(line)].delaySamples; }
    bool isLoaderBusy() const { return loaderBusy.load(std::memory_order_acquire); }

    std::array<std::atomic<float>, 2> inputPeakDb;
    std::array<std::atomic<float>, 2> outputPeakDb;
    std::array<std::atomic<float>, 2> inputRmsDb;
    std::array<std::atomic<float>, 2> outputRmsDb;

    juce::AudioProcessorValueTreeState apvts;

private:
    friend struct ProcessorTestAccess;

    using ModelPair = std::array<std::unique_ptr<ResamplingModel>, 2>;
    using ActivePair = std::array<std::atomic<ResamplingModel*>, 2>;

    // The dry path beside one pedal on one channel: a circular delay of the island latency.
    // Trap: only the first delaySamples entries of the buffer are in use; 0 means no delay at all.
    struct DryDelayLine
    {
        std::array<double, maxDryDelay> buffer{};
        int delaySamples = 0;
        int writeIndex = 0;
    };

    // The RMS of the last window of samples, kept as a running sum of squares.
    // Trap: the sum is updated by differences, so it is only exact to the rounding of those differences.
    struct RollingRmsDetector
    {
        std::vector<float> squares;
        size_t index = 0;
        double runningSum = 0.0;

        void resize(int windowSize);
        // Pushes n samples into the window and returns the RMS level in dB (+3.0103 dB, floored at -60).
        template <typename Sample> float update(const Sample* samples, int n);
        // `update` of two detectors (a meter's two channels) in one loop: their running sums overlap in the
        // processor's pipeline.
        template <typename Sample>
        static std::array<float, 2> updateBoth(RollingRmsDetector& a, const Sample* samplesA,
                                               RollingRmsDetector& b, const Sample* samplesB, int n);

        void push(float x)
        {
            const float q = x * x;
            runningSum += static_cast<double>(q - squares[index]);
            squares[index] = q;
            index = index + 1 == squares.size() ? 0 : index + 1;
        }
        // The level after the pushes; a window made non-finite starts again.
        float level();
    };

    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void run() override;

    void prepareScratch(int size);
    void requestProfileLoad(int mask);
    void loadPedalAProfile(int index, double sampleRate, int blockSize);
    void loadPedalBProfile(int index, double sampleRate, int blockSize);
    std::unique_ptr<ResamplingModel> loadProfileByIndex(int index, double sampleRate, int blockSize) const;
    ModelPair loadProfileForChannels(int index, double sampleRate, int blockSize) const;
    void installProfileModels(ModelPair& owned, ActivePair& active, ModelPair&& models);
    bool installProfileModelsIfCurrent(ModelPair& owned, ActivePair& active, ModelPair&& models,
                                       unsigned int generation, int index, const std::atomic<int>& requested);
    void publishAndRetire(ModelPair& owned, ActivePair& active, ModelPair& models);
    void updateLatency();
    int reportLatency();
    void updateTightFilterIfNeeded();
    void updateEqFilters();
    void updateGate(double threshold, int channels, int samples);
    void configureGateTrigger(double threshold);
    void runPedal(const ActivePair& models, bool bypass, float mix, std::vector<double>* wetScratch,
                  size_t firstDelayLine, int channels, int n, ResamplingModel* model0,
                  ResamplingModel* model1);
    bool isLoaderIdle() const;
    void waitForLoadsBeforeOfflineBlock();

    ModelPair ownedModelsA;
    ModelPair ownedModelsB;
    ActivePair activeModelsA;
    ActivePair activeModelsB;
    std::array<DryDelayLine, 4> dryDelayLines;
    std::array<std::vector<double>, 2> mainScratch;
    std::array<std::vector<double>, 2> wetScratchA;
    std::array<std::vector<double>, 2> wetScratchB;
    std::array<std::vector<double>, 2> dryScratch;
    std::array<double*, 2> mainScratchPointers{};
    std::array<RollingRmsDetector, 2> inputRms;
    std::array<RollingRmsDetector, 2> outputRms;
    dsp::noise_gate::Trigger gateTrigger;
    dsp::noise_gate::Gain gateGain;
    std::array<RBJHighPass, 2> tightFilters;
    std::array<RBJBiquad, 2> lowShelf, highShelf, midPeak;
    // The 20 Hz high-pass, JUCE's Butterworth design run by the biquad (the same operations as its filter).
    std::array<RBJBiquad, 2> dcBlockers;
    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    float lastTight = -1.0f;
    float lastTone = -1000.0f, lastMid = -1000.0f;
    float lastShape = -1.0f;
    double lastEqSampleRate = -1.0;
    std::atomic<bool> prepared{false};
    std::atomic<double> loaderSampleRate{44100.0};
    std::atomic<int> loaderBlockSize{512};
    std::atomic<uint32_t> loadGeneration{0};
    std::atomic<int> pendingLoadMask{0};
    std::atomic<bool> loaderBusy{false};
    std::array<std::atomic<int>, 2> requestedProfile;
    std::array<std::atomic<int>, 2> loadedProfile;
    std::atomic<int> audioCallbacksInFlight{0};
    std::atomic<uint64_t> audioBlockCounter{0};
    juce::CriticalSection modelSwapLock;
    juce::WaitableEvent loadsIdle;
    std::atomic<Steinberg::FUnknown*> hostComponentHandler{nullptr};
    std::atomic<Steinberg::FUnknown*> hostApplication{nullptr};

    // The raw parameter values, looked up once so the audio thread does no name lookups.
    struct RawParameters
    {
        std::atomic<float>* input = nullptr;
        std::atomic<float>* pedalAProfile = nullptr;
        std::atomic<float>* pedalAMix = nullptr;
        std::atomic<float>* pedalABypass = nullptr;
        std::atomic<float>* pedalBProfile = nullptr;
        std::atomic<float>* pedalBMix = nullptr;
        std::atomic<float>* pedalBBypass = nullptr;
        std::atomic<float>* gateThreshold = nullptr;
        std::atomic<float>* gateActive = nullptr;
        std::atomic<float>* tight = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* mid = nullptr;
        std::atomic<float>* shape = nullptr;
        std::atomic<float>* output = nullptr;
    } raw;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrovenmarkAudioProcessor)
};
