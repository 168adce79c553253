// Construction, parameters, lifecycle and saved state of the processor.
#include "PluginProcessor.h"

#include "editor/PluginEditor.h"

#include "neural/activations.h"
#include "neural/container.h"
#include "neural/convnet.h"
#include "neural/linear.h"
#include "neural/lstm.h"
#include "neural/model_config.h"
#include "neural/wavenet/parser.h"
#include "neural/wavenet/slimmable.h"

#include <cmath>

namespace
{
// The position of each name is the value of the pedal profile choices, so defaultPedalAProfile 11
// selects "VRAK" and defaultPedalBProfile 7 selects "HATE"; the array must hold exactly
// numProfiles (19) names.
const char* const profileNames[DrovenmarkAudioProcessor::numProfiles] = {
    "BLEED", "BURN", "DOOM", "FEAR", "GORE", "GRIM", "HARM", "HATE", "HURT", "KILL",
    "MAIM",  "VRAK", "RAGE", "SLAY", "TEAR", "WAIL", "WILT", "WOE",  "WRATH"};

// hasParser is checked first, so a parser already registered under the name stays in place and the
// new one is dropped.
void registerModelParserIfNeeded(const std::string& name, neural::ConfigParserRegistry::ParserFunction parser)
{
    auto& registry = neural::ConfigParserRegistry::instance();
    if(!registry.hasParser(name))
        registry.registerParser(name, std::move(parser));
}

// Makes sure every architecture the plug-in can load has a parser; the engine's own units register most of
// them at static initialisation, and an existing parser is never replaced.
void registerModelParsers()
{
    // A function-local static is initialised once per process, so only the first processor
    // constructed runs the lambda; later instances skip the registration.
    static const bool registered = []
    {
        struct Entry
        {
            const char* name;
            neural::ConfigParserRegistry::ParserFunction parser;
        };
        const Entry entries[] = {
            {"Linear", neural::linear::create_config},
            {"ConvNet", neural::convnet::create_config},
            {"LSTM", neural::lstm::create_config},
            {"WaveNet", neural::wavenet::create_config},
            {"SlimmableWavenet", neural::slimmable_wavenet::create_config},
            {"SlimmableContainer", neural::container::create_config},
        };
        for(const auto& entry : entries)
            registerModelParserIfNeeded(entry.name, entry.parser);
        return true;
    }();
    juce::ignoreUnused(registered);
}

// Every parameter ID carries version hint 1.
juce::ParameterID pid(const char* id)
{
    return juce::ParameterID{id, 1};
}

// The label attribute is set only when a label is given; otherwise the parameter is built with the
// default attributes.
std::unique_ptr<juce::AudioParameterFloat> floatParameter(const char* id, const char* name, float start,
                                                          float end, float interval, float skew,
                                                          float defaultValue, const char* label = nullptr)
{
    juce::NormalisableRange<float> range(start, end, interval, skew);
    if(label == nullptr)
        return std::make_unique<juce::AudioParameterFloat>(pid(id), name, range, defaultValue);
    return std::make_unique<juce::AudioParameterFloat>(
        pid(id), name, range, defaultValue, juce::AudioParameterFloatAttributes().withLabel(label));
}

// An AudioParameterChoice's raw value is its index as a float; adding 0.5 and truncating rounds it
// to the nearest index, e.g. 10.6 gives 11.
int profileChoice(const std::atomic<float>* rawValue)
{
    return static_cast<int>(rawValue->load() + 0.5f);
}
} // namespace

juce::StringArray DrovenmarkAudioProcessor::getProfileNames()
{
    return juce::StringArray(profileNames, numProfiles);
}

juce::AudioProcessorValueTreeState::ParameterLayout DrovenmarkAudioProcessor::createParameterLayout()
{
    // The skew that puts Q = 1 at the middle of the travel.
    const float shapeSkew = std::log(0.5f) / std::log((1.0f - 0.35f) / (4.0f - 0.35f));

    // The parameters are numbered in the order they are added here.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(floatParameter("input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f));
    layout.add(std::make_unique<juce::AudioParameterChoice>(pid("pedalAProfile"), "Pedal A",
                                                            getProfileNames(), defaultPedalAProfile));
    layout.add(floatParameter("pedalAMix", "A Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
    layout.add(std::make_unique<juce::AudioParameterBool>(pid("pedalABypass"), "A Bypass", false));
    layout.add(std::make_unique<juce::AudioParameterChoice>(pid("pedalBProfile"), "Pedal B",
                                                            getProfileNames(), defaultPedalBProfile));
    layout.add(floatParameter("pedalBMix", "B Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
    // Pedal B starts bypassed, pedal A active.
    layout.add(std::make_unique<juce::AudioParameterBool>(pid("pedalBBypass"), "B Bypass", true));
    layout.add(floatParameter("gateThreshold", "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f));
    layout.add(std::make_unique<juce::AudioParameterBool>(pid("gateActive"), "Gate On", true));
    layout.add(floatParameter("tight", "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f));
    layout.add(floatParameter("tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
    layout.add(floatParameter("mid", "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"));
    // With shapeSkew about 0.40, a travel proportion p maps to 0.35 + 3.65 * p^(1/skew); at p =
    // 0.5 that is 0.35 + 3.65 * 0.178 = 1.0, the default.
    layout.add(floatParameter("shape", "Shape", 0.35f, 4.0f, 0.001f, shapeSkew, 1.0f, "Q"));
    layout.add(floatParameter("output", "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f));
    return layout;
}

DrovenmarkAudioProcessor::DrovenmarkAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("Drovenmark A2 model loader"), apvts(*this, nullptr, "PARAMS", createParameterLayout())
{
    // Meters start at -60 dB, the floor the RMS level is clamped to.
    for(auto* meters : {&inputPeakDb, &outputPeakDb, &inputRmsDb, &outputRmsDb})
        for(auto& value : *meters)
            value.store(-60.0f);
    // -1 is a profile index no choice can take, so the first comparison with a real choice always
    // differs; null active pointers mean no model is installed yet.
    for(size_t pedal = 0; pedal < 2; ++pedal)
    {
        requestedProfile[pedal].store(-1);
        loadedProfile[pedal].store(-1);
        activeModelsA[pedal].store(nullptr);
        activeModelsB[pedal].store(nullptr);
    }
    // The brace list fills RawParameters by position, so this order must match the struct's field
    // order.
    raw = {apvts.getRawParameterValue("input"),         apvts.getRawParameterValue("pedalAProfile"),
           apvts.getRawParameterValue("pedalAMix"),     apvts.getRawParameterValue("pedalABypass"),
           apvts.getRawParameterValue("pedalBProfile"), apvts.getRawParameterValue("pedalBMix"),
           apvts.getRawParameterValue("pedalBBypass"),  apvts.getRawParameterValue("gateThreshold"),
           apvts.getRawParameterValue("gateActive"),    apvts.getRawParameterValue("tight"),
           apvts.getRawParameterValue("tone"),          apvts.getRawParameterValue("mid"),
           apvts.getRawParameterValue("shape"),         apvts.getRawParameterValue("output")};

    // Parsers are registered before the loader thread starts and before any model can be built.
    registerModelParsers();
    neural::activations::Activation::enable_fast_tanh();
    gateTrigger.mListeners.insert(&gateGain);
    // Profile choices reach parameterChanged through these listeners; the other parameters are
    // read from raw on the audio thread.
    apvts.addParameterListener("pedalAProfile", this);
    apvts.addParameterListener("pedalBProfile", this);
    // Scratch exists at chunkSize before the host ever calls prepareToPlay.
    prepareScratch(chunkSize);
    // The loader thread starts last, after every field it reads has been initialised.
    startThread();
}

// Teardown order: listeners go first so no profile change arrives; then prepared is cleared, the
// generation bumped and the pending mask emptied so a running load no longer matches; loadsIdle
// frees any offline block still waiting, notify wakes the loader to see the exit flag, and
// stopThread waits up to 10 s.
DrovenmarkAudioProcessor::~DrovenmarkAudioProcessor()
{
    apvts.removeParameterListener("pedalAProfile", this);
    apvts.removeParameterListener("pedalBProfile", this);
    prepared.store(false, std::memory_order_release);
    loadGeneration.fetch_add(1);
    pendingLoadMask.store(0, std::memory_order_release);
    signalThreadShouldExit();
    loadsIdle.signal();
    notify();
    stopThread(10000);
}

const juce::String DrovenmarkAudioProcessor::getName() const
{
    return "DROVENMARK";
}
double DrovenmarkAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool DrovenmarkAudioProcessor::acceptsMidi() const
{
    return false;
}
bool DrovenmarkAudioProcessor::producesMidi() const
{
    return false;
}
bool DrovenmarkAudioProcessor::isMidiEffect() const
{
    return false;
}
bool DrovenmarkAudioProcessor::hasEditor() const
{
    return true;
}
int DrovenmarkAudioProcessor::getNumPrograms()
{
    return 1;
}
int DrovenmarkAudioProcessor::getCurrentProgram()
{
    return 0;
}
void DrovenmarkAudioProcessor::setCurrentProgram(int) {}
// Hosts list the one program in a preset menu (JUCE's VST3 wrapper publishes it as a factory preset): an
// empty name would show there as a blank entry.
const juce::String DrovenmarkAudioProcessor::getProgramName(int)
{
    return "Default";
}
void DrovenmarkAudioProcessor::changeProgramName(int, const juce::String&) {}

juce::AudioProcessorEditor* DrovenmarkAudioProcessor::createEditor()
{
    return new DrovenmarkAudioProcessorEditor(*this);
}

// Input and output must be the same set, mono or stereo.
bool DrovenmarkAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input == output &&
           (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

// At least one sample per channel; the raw pointers are taken again because assign can reallocate
// the vectors.
void DrovenmarkAudioProcessor::prepareScratch(int size)
{
    const auto n = static_cast<size_t>(std::max(1, size));
    for(auto* scratch : {&mainScratch, &wetScratchA, &wetScratchB, &dryScratch})
        for(auto& channel : *scratch)
            channel.assign(n, 0.0);
    for(size_t c = 0; c < 2; ++c)
        mainScratchPointers[c] = mainScratch[c].data();
}

void DrovenmarkAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The same invalidation as in releaseResources comes first, so the loader drops whatever it
    // was building for the old rate or block size.
    prepared.store(false, std::memory_order_release);
    loadGeneration.fetch_add(1);
    pendingLoadMask.store(0, std::memory_order_release);
    loadsIdle.signal(); // ends an offline block's wait for loads this step takes over

    const int block = std::max(1, maximumExpectedSamplesPerBlock);
    currentSampleRate = sampleRate;
    currentBlockSize = block;
    // The loader thread reads rate and block size only through these atomics.
    loaderSampleRate.store(sampleRate, std::memory_order_release);
    loaderBlockSize.store(block, std::memory_order_release);

    // Scratch holds at least chunkSize samples even when the host's blocks are smaller.
    prepareScratch(std::max(chunkSize, maximumExpectedSamplesPerBlock));

    gateTrigger.mRate = sampleRate;
    // The gate's buffers get their channel count and room for the largest chunk now, so chunks of other
    // lengths never allocate on the audio thread.
    const int gateChannels = std::min(2, std::min(getTotalNumInputChannels(), getTotalNumOutputChannels()));
    if(gateChannels > 0)
    {
        configureGateTrigger(static_cast<double>(raw.gateThreshold->load()));
        gateTrigger.ReserveBuffers(static_cast<size_t>(gateChannels), mainScratch[0].size());
    }

    for(auto& filter : tightFilters)
        filter.reset();
    // -1 lies outside the tight range of 0 to 0.6, so the next update always recomputes the
    // high-pass; lastEqSampleRate = -1 below does the same for the tone filters.
    lastTight = -1.0f;
    updateTightFilterIfNeeded();

    for(auto& filter : dcBlockers)
        filter.reset();

    // A 0.3 s window, e.g. 14400 samples at 48 kHz or 13230 at 44.1 kHz.
    const int rmsWindow = std::max(1, static_cast<int>(std::lround(0.3 * sampleRate)));
    for(auto* detectors : {&inputRms, &outputRms})
        for(auto& detector : *detectors)
            detector.resize(rmsWindow);

    for(auto* section : {&lowShelf, &highShelf, &midPeak})
        for(auto& filter : *section)
            filter.reset();
    lastEqSampleRate = -1.0;
    updateEqFilters();

    // The dcBlockers were cleared above; here they get the 20 Hz coefficients for the new rate.
    const auto highPass = juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, 20.0f);
    for(auto& filter : dcBlockers)
        filter.setNormalised(highPass->getRawCoefficients());

    const int a = profileChoice(raw.pedalAProfile);
    const int b = profileChoice(raw.pedalBProfile);
    requestedProfile[0].store(a, std::memory_order_release);
    requestedProfile[1].store(b, std::memory_order_release);
    // Both pedals load synchronously on the calling thread, before prepared is set, so playback
    // begins with models for the current rate.
    loadPedalAProfile(a, sampleRate, currentBlockSize);
    loadPedalBProfile(b, sampleRate, currentBlockSize);

    // Only now may the loader and offline waits proceed.
    prepared.store(true, std::memory_order_release);
    loadsIdle.signal();

    // A choice moved by the host or the editor during the synchronous loads goes to the loader thread.
    const int choices[2] = {profileChoice(raw.pedalAProfile), profileChoice(raw.pedalBProfile)};
    for(size_t pedal = 0; pedal < 2; ++pedal)
    {
        requestedProfile[pedal].store(choices[pedal], std::memory_order_release);
        if(loadedProfile[pedal].load(std::memory_order_acquire) != choices[pedal] &&
           prepared.load(std::memory_order_acquire))
        {
            // loadsIdle is reset before the bit is set, so a waiter cannot see idle between the
            // request and the loader picking it up; bit 1 is pedal A, bit 2 pedal B.
            loadsIdle.reset();
            pendingLoadMask.fetch_or(pedal == 0 ? 1 : 2);
            notify();
        }
    }
}

// Unlike the destructor, the loader thread keeps running; notify only wakes it to see that there
// is nothing to do.
void DrovenmarkAudioProcessor::releaseResources()
{
    prepared.store(false, std::memory_order_release);
    loadGeneration.fetch_add(1);
    pendingLoadMask.store(0, std::memory_order_release);
    loadsIdle.signal(); // an offline block waiting for loads: nothing it waits for will come now
    notify();
}

// The whole parameter tree is stored as XML in JUCE's binary wrapper.
void DrovenmarkAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if(auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void DrovenmarkAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    // Data that does not parse leaves the current state untouched.
    if(xml == nullptr)
        return;
    apvts.replaceState(juce::ValueTree::fromXml(*xml));
    // requestedProfile follows the restored choices at once; when not prepared, the next
    // prepareToPlay loads them synchronously instead.
    requestedProfile[0].store(profileChoice(raw.pedalAProfile), std::memory_order_release);
    requestedProfile[1].store(profileChoice(raw.pedalBProfile), std::memory_order_release);
    // Mask 3 asks the loader for both pedals.
    if(prepared.load(std::memory_order_acquire))
        requestProfileLoad(3);
}

// JUCE's plug-in wrappers call this to create each instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DrovenmarkAudioProcessor();
}
