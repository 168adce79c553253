#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include "neural/get_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using drovenmark_test::processSignal;
using drovenmark_test::profilesLoadable;
using drovenmark_test::setParameter;

struct ParameterRow
{
    const char* id;
    const char* name;
    char kind; // f float, c choice, b bool
    float start, end, interval, skew, defaultValue;
    const char* label;
};

const float kShapeSkew = std::log(0.5f) / std::log((1.0f - 0.35f) / (4.0f - 0.35f));

const ParameterRow kParameters[] = {
    {"input", "Input", 'f', -24.0f, 24.0f, 0.01f, 1.0f, 0.0f, ""},
    {"pedalAProfile", "Pedal A", 'c', 0.0f, 18.0f, 1.0f, 1.0f, 11.0f, ""},
    {"pedalAMix", "A Mix", 'f', 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"pedalABypass", "A Bypass", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, ""},
    {"pedalBProfile", "Pedal B", 'c', 0.0f, 18.0f, 1.0f, 1.0f, 7.0f, ""},
    {"pedalBMix", "B Mix", 'f', 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f, ""},
    {"pedalBBypass", "B Bypass", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, ""},
    {"gateThreshold", "Gate Thresh", 'f', -100.0f, 0.0f, 0.01f, 1.0f, -70.0f, ""},
    {"gateActive", "Gate On", 'b', 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, ""},
    {"tight", "Tight", 'f', 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f, ""},
    {"tone", "Tone", 'f', -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"},
    {"mid", "Mid", 'f', -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"},
    {"shape", "Shape", 'f', 0.35f, 4.0f, 0.001f, kShapeSkew, 1.0f, "Q"},
    {"output", "Output", 'f', -12.0f, 12.0f, 0.01f, 1.0f, 0.0f, ""},
};

TEST(Processor, ParameterTableInOrderWithRangesDefaultsAndLabels)
{
    DrovenmarkAudioProcessor p;
    const auto& parameters = p.getParameters();
    ASSERT_EQ(parameters.size(), 14);
    for(int i = 0; i < 14; ++i)
    {
        const auto& row = kParameters[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        SCOPED_TRACE(row.id);
        EXPECT_EQ(ranged->getParameterID(), row.id);
        EXPECT_EQ(ranged->getVersionHint(), 1);
        EXPECT_EQ(ranged->getName(100), row.name);
        EXPECT_EQ(ranged->getLabel(), row.label);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.start);
        EXPECT_FLOAT_EQ(range.end, row.end);
        EXPECT_FLOAT_EQ(range.interval, row.interval);
        EXPECT_FLOAT_EQ(range.skew, row.skew);
        EXPECT_FALSE(range.symmetricSkew);
        EXPECT_FLOAT_EQ(ranged->convertFrom0to1(ranged->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ(p.apvts.getRawParameterValue(row.id)->load(), row.defaultValue);
        switch(row.kind)
        {
        case 'f':
            EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(ranged), nullptr);
            break;
        case 'b':
            EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(ranged), nullptr);
            break;
        default:
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged);
            ASSERT_NE(choice, nullptr);
            EXPECT_EQ(choice->choices, DrovenmarkAudioProcessor::getProfileNames());
        }
    }
    // Q = 1 sits at the middle of the shape knob's travel.
    EXPECT_NEAR(p.apvts.getParameter("shape")->convertTo0to1(1.0f), 0.5f, 1e-6f);
}

// The engine's units register five parsers at static initialisation; the processor adds "SlimmableWavenet"
// and never replaces a parser (which would throw "already registered"), however many processors are made.
TEST(Processor, EveryArchitectureHasAParserAfterConstruction)
{
    DrovenmarkAudioProcessor first;
    DrovenmarkAudioProcessor second;
    auto& registry = neural::ConfigParserRegistry::instance();
    for(const char* name : {"Linear", "ConvNet", "LSTM", "WaveNet", "SlimmableWavenet", "SlimmableContainer"})
        EXPECT_TRUE(registry.hasParser(name)) << name;

    // "SlimmableWavenet" reaches the slimmable reader: a document of that architecture with a malformed
    // configuration fails there, not with "No config parser registered".
    const nlohmann::json doc = {{"version", "0.7.0"},
                                {"architecture", "SlimmableWavenet"},
                                {"config", nlohmann::json::object()},
                                {"weights", nlohmann::json::array()},
                                {"sample_rate", 48000.0}};
    try
    {
        neural::get_dsp(doc, neural::DspLoadOptions{false});
        ADD_FAILURE() << "a malformed slimmable document loaded";
    }
    catch(const std::exception& e)
    {
        EXPECT_EQ(std::string(e.what()).find("No config parser registered"), std::string::npos) << e.what();
    }
}

TEST(Processor, FixedAnswersAndProfileNames)
{
    DrovenmarkAudioProcessor p;
    EXPECT_EQ(p.getName(), "DROVENMARK");
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBusCount(true), 1);
    EXPECT_EQ(p.getBusCount(false), 1);

    const auto names = DrovenmarkAudioProcessor::getProfileNames();
    const juce::StringArray expected{"BLEED", "BURN", "DOOM", "FEAR", "GORE", "GRIM", "HARM",
                                     "HATE",  "HURT", "KILL", "MAIM", "VRAK", "RAGE", "SLAY",
                                     "TEAR",  "WAIL", "WILT", "WOE",  "WRATH"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names[11], "VRAK");
}

TEST(Processor, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    DrovenmarkAudioProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool missingIn;
        bool accepted;
    };
    for(const auto& c :
        {Case{Set::mono(), Set::mono(), false, true}, Case{Set::stereo(), Set::stereo(), false, true},
         Case{Set::mono(), Set::stereo(), false, false}, Case{Set::stereo(), Set::mono(), false, false},
         Case{Set::create5point1(), Set::create5point1(), false, false},
         Case{Set::disabled(), Set::stereo(), false, false}, Case{{}, Set::stereo(), true, false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        if(!c.missingIn)
            layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Processor, PrepareSizesScratchBlockAndRmsWindows)
{
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(44100.0, 0);
    EXPECT_EQ(p.getCurrentBlockSize(), 1);
    EXPECT_EQ(p.getScratchSize(), 4096);
    EXPECT_EQ(p.getRmsWindowSize(), 13230);
    p.prepareToPlay(48000.0, 8192);
    EXPECT_EQ(p.getCurrentBlockSize(), 8192);
    EXPECT_EQ(p.getScratchSize(), 8192);
    EXPECT_EQ(p.getRmsWindowSize(), 14400);
}

TEST(Processor, PrepareReportsTheLatencyTableAndInstallsBothPedals)
{
    struct Case
    {
        double rate;
        int pedalLatency;
    };
    DrovenmarkAudioProcessor p;
    for(const Case c : {Case{44100, 19}, Case{48000, 0}, Case{88200, 39}, Case{96000, 42}, Case{192000, 82}})
    {
        p.prepareToPlay(c.rate, 512);
        EXPECT_EQ(p.getLatencySamples(), 2 * c.pedalLatency) << c.rate;
        for(int line = 0; line < 4; ++line)
            EXPECT_EQ(p.getDryDelaySamples(line), c.pedalLatency) << c.rate;
        EXPECT_EQ(p.getLoadedProfile(0), 11);
        EXPECT_EQ(p.getLoadedProfile(1), 7);
        if(profilesLoadable())
            for(int pedal = 0; pedal < 2; ++pedal)
                for(int channel = 0; channel < 2; ++channel)
                {
                    auto* model = p.getActiveModel(pedal, channel);
                    ASSERT_NE(model, nullptr) << c.rate;
                    EXPECT_EQ(model->getLatency(), c.pedalLatency);
                }
    }
}

// One host block of 10000 samples runs in chunks of 4096, 4096 and 1808 with every stage continuing across
// the chunks: exactly what three host blocks of those sizes give.
TEST(Processor, LongBlocksAreProcessedInScratchSizedChunks)
{
    const auto input = drovenmark_test::makeGuitarSignal(44100.0, 10000);
    DrovenmarkAudioProcessor whole, split;
    for(auto* p : {&whole, &split})
    {
        setParameter(*p, "pedalBBypass", 0.0f);
        setParameter(*p, "gateThreshold", -40.0f);
        p->prepareToPlay(44100.0, 512);
    }
    const auto a = processSignal(whole, input, 10000);
    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    std::vector<float> b;
    for(int n : {4096, 4096, 1808})
    {
        buffer.setSize(2, n, false, false, true);
        for(int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + b.size(), n);
        split.processBlock(buffer, midi);
        b.insert(b.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    }
    ASSERT_EQ(a[0].size(), b.size());
    for(size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(a[0][i], b[i]) << i;
    EXPECT_GT(drovenmark_test::peakOf(b), 0.01f);
}

TEST(Processor, MetersReadSilenceAsMinus60AndAFullScaleSineAsZero)
{
    DrovenmarkAudioProcessor p;
    setParameter(p, "pedalABypass", 1.0f);
    p.prepareToPlay(48000.0, 480);
    processSignal(p, std::vector<float>(48000, 0.0f), 480);
    for(auto* meters : {&p.inputPeakDb, &p.outputPeakDb, &p.inputRmsDb, &p.outputRmsDb})
        for(auto& meter : *meters)
            EXPECT_EQ(meter.load(), -60.0f);

    setParameter(p, "gateActive", 0.0f);
    const auto sine = drovenmark_test::makeSine(48000.0, 48000, 1000.0, 1.0f);
    processSignal(p, sine, 480);
    // The peaks since the last read include the output high-pass's onset overshoot; read them away first.
    for(auto* meters : {&p.inputPeakDb, &p.outputPeakDb})
        for(auto& meter : *meters)
            meter.exchange(-60.0f);
    processSignal(p, sine, 480);
    for(size_t c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(p.inputPeakDb[c].exchange(-60.0f), 0.0f, 0.01f);
        EXPECT_NEAR(p.inputRmsDb[c].load(), 0.0f, 0.01f);
        EXPECT_NEAR(p.outputPeakDb[c].exchange(-60.0f), 0.0f, 0.02f);
        EXPECT_NEAR(p.outputRmsDb[c].load(), 0.0f, 0.02f);
    }
    // After the output high-pass has settled in silence, the peaks taken by the exchange stay at the floor.
    processSignal(p, std::vector<float>(48000, 0.0f), 480);
    for(auto* meters : {&p.inputPeakDb, &p.outputPeakDb})
        for(auto& meter : *meters)
            meter.exchange(-60.0f);
    processSignal(p, std::vector<float>(480, 0.0f), 480);
    EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f);
    EXPECT_EQ(p.outputPeakDb[1].load(), -60.0f);
}

TEST(Processor, MonoProcessesChannelZeroAndMirrorsItsMeters)
{
    DrovenmarkAudioProcessor p;
    ASSERT_TRUE(drovenmark_test::useMonoLayout(p));
    p.prepareToPlay(48000.0, 256);
    const auto out = processSignal(p, drovenmark_test::makeSine(48000.0, 24000, 440.0, 0.5f), 256, 1);
    EXPECT_GT(drovenmark_test::peakOf(out[0], 12000), 0.05f);
    EXPECT_EQ(p.inputRmsDb[0].load(), p.inputRmsDb[1].load());
    EXPECT_EQ(p.outputRmsDb[0].load(), p.outputRmsDb[1].load());
    EXPECT_EQ(p.inputPeakDb[0].load(), p.inputPeakDb[1].load());
}

TEST(Processor, InputAtMinus100OrBelowIsSilence)
{
    DrovenmarkAudioProcessor p;
    setParameter(p, "pedalABypass", 1.0f);
    setParameter(p, "gateActive", 0.0f);
    p.prepareToPlay(48000.0, 256);
    p.apvts.getRawParameterValue("input")->store(-100.0f);
    const auto out = processSignal(p, drovenmark_test::makeSine(48000.0, 4800, 440.0, 1.0f), 256);
    EXPECT_EQ(drovenmark_test::peakOf(out[0]), 0.0f);
    EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f);
}

// Both pedals bypassed, or active at mix 0, pass the dry signal delayed by both islands: sample for sample
// the same output, and the input shifted by the reported latency (the chain's 1 Hz and 20 Hz high-passes
// aside).
TEST(Processor, BypassAndMixZeroGiveTheDelayedDrySignal)
{
    for(double rate : {44100.0, 48000.0, 96000.0})
    {
        const auto input = drovenmark_test::makeSine(rate, static_cast<int>(rate / 2), 1000.0, 0.5f);
        DrovenmarkAudioProcessor bypassed, mixZero;
        for(auto* p : {&bypassed, &mixZero})
            setParameter(*p, "gateActive", 0.0f);
        setParameter(bypassed, "pedalABypass", 1.0f);
        setParameter(mixZero, "pedalBBypass", 0.0f);
        setParameter(mixZero, "pedalAMix", 0.0f);
        setParameter(mixZero, "pedalBMix", 0.0f);
        bypassed.prepareToPlay(rate, 512);
        mixZero.prepareToPlay(rate, 512);
        const auto a = processSignal(bypassed, input, 512);
        const auto b = processSignal(mixZero, input, 512);
        for(size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(a[0][i], b[0][i]) << rate << " " << i;

        const int latency = bypassed.getLatencySamples();
        auto errorAt = [&](int delay)
        {
            double error = 0.0;
            for(size_t i = input.size() / 2; i < input.size(); ++i)
                error = std::max(error,
                                 std::abs(double(a[0][i]) - double(input[i - static_cast<size_t>(delay)])));
            return error;
        };
        EXPECT_LT(errorAt(latency), 0.03) << rate;
        EXPECT_GT(errorAt(latency + 1), 0.03) << rate;
    }
}

// Everything after the pedals is linear, so mix 0.5 must be the mean of mix 0 and mix 1; and mix 1 must be
// the model alone (far from the dry signal).
TEST(Processor, MixBlendsDelayedDryAndModelOutput)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    const double rate = 44100.0;
    const auto input = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate));
    std::vector<std::vector<float>> outputs;
    for(float mix : {0.0f, 1.0f, 0.5f})
    {
        DrovenmarkAudioProcessor p;
        setParameter(p, "gateActive", 0.0f);
        setParameter(p, "pedalAMix", mix);
        p.prepareToPlay(rate, 512);
        outputs.push_back(processSignal(p, input, 512)[0]);
    }
    double difference = 0.0;
    for(size_t i = 0; i < input.size(); ++i)
    {
        // Within the rounding of the single-precision tone section and 20 Hz high-pass.
        ASSERT_NEAR(outputs[2][i], 0.5f * (outputs[0][i] + outputs[1][i]), 1e-3f) << i;
        difference = std::max(difference, std::abs(double(outputs[1][i]) - double(outputs[0][i])));
    }
    EXPECT_GT(difference, 0.05);
}

TEST(Processor, ProfileChangesEndWithTheLastOneInstalled)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(44100.0, 512);
    auto* before = p.getActiveModel(0, 0);

    // Selecting the loaded profile again queues nothing.
    setParameter(p, "pedalAProfile", 11.0f);
    EXPECT_TRUE(p.waitForPendingModelLoads(0));
    EXPECT_EQ(p.getActiveModel(0, 0), before);

    for(float index : {3.0f, 5.0f, 1.0f, 18.0f, 5.0f})
        setParameter(p, "pedalAProfile", index);
    setParameter(p, "pedalBProfile", 0.0f);
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    EXPECT_EQ(p.getLoadedProfile(0), 5);
    EXPECT_EQ(p.getLoadedProfile(1), 0);
    EXPECT_NE(p.getActiveModel(0, 0), nullptr);
    EXPECT_NE(p.getActiveModel(1, 1), nullptr);
    EXPECT_EQ(p.getLatencySamples(), 38);
}

// A load that is overtaken before its installation is dropped: its profile is never installed, and the pass
// that dropped it queues the newer request. The test holds the swap lock so the load of 3 is built and then
// waits at its installation while 5 is requested.
TEST(Processor, StaleLoadsAreDroppedNotInstalled)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(44100.0, 512);
    {
        const juce::ScopedLock hold(ProcessorTestAccess::modelSwapLock(p));
        setParameter(p, "pedalAProfile", 3.0f);
        juce::Thread::sleep(300);
        EXPECT_TRUE(p.isLoaderBusy());
        setParameter(p, "pedalAProfile", 5.0f);
    }
    bool sawThree = false;
    while(!p.waitForPendingModelLoads(0))
        sawThree = sawThree || p.getLoadedProfile(0) == 3;
    EXPECT_FALSE(sawThree);
    EXPECT_EQ(p.getLoadedProfile(0), 5);
    EXPECT_NE(p.getActiveModel(0, 0), nullptr);
}

// A load begun for one rate is not installed after a prepare step for another rate.
TEST(Processor, PrepareInvalidatesLoadsInFlight)
{
    if(!profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(44100.0, 512);
    setParameter(p, "pedalBProfile", 2.0f);
    p.prepareToPlay(96000.0, 256);
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    for(int pedal = 0; pedal < 2; ++pedal)
        for(int channel = 0; channel < 2; ++channel)
            EXPECT_EQ(p.getActiveModel(pedal, channel)->getLatency(), 42);
    EXPECT_EQ(p.getLoadedProfile(1), 2);
    EXPECT_EQ(p.getLatencySamples(), 84);
}

TEST(Processor, AChangeWhileReleasedLoadsAtTheNextPrepare)
{
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(48000.0, 512);
    p.releaseResources();
    setParameter(p, "pedalAProfile", 4.0f);
    EXPECT_FALSE(p.waitForPendingModelLoads(200));
    EXPECT_EQ(p.getLoadedProfile(0), 11);
    EXPECT_EQ(p.getRequestedProfile(0), 4);
    p.prepareToPlay(48000.0, 512);
    EXPECT_EQ(p.getLoadedProfile(0), 4);
    EXPECT_TRUE(p.waitForPendingModelLoads(0));
}

TEST(Processor, WaitForPendingLoadsAnswersAtOnceWithZeroTimeout)
{
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(48000.0, 512);
    EXPECT_TRUE(p.waitForPendingModelLoads(0));
    setParameter(p, "pedalAProfile", 0.0f);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const bool idle = p.waitForPendingModelLoads(0);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 15.0); // below one 20 ms wait slice
    if(!idle)
    {
        EXPECT_TRUE(p.waitForPendingModelLoads(20000));
    }
}

// A NaN or infinity from the host becomes silence at the chain's start: the block it came in stays finite,
// and later blocks are normal again, at a direct and at resampled rates.
TEST(Processor, NonFiniteHostSamplesDoNotPoisonTheChain)
{
    for(double rate : {44100.0, 48000.0, 96000.0})
    {
        DrovenmarkAudioProcessor p;
        setParameter(p, "pedalBBypass", 0.0f);
        setParameter(p, "tight", 0.2f);
        setParameter(p, "tone", 50.0f);
        setParameter(p, "mid", 4.0f);
        p.prepareToPlay(rate, 256);
        auto input = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate));
        input[2000] = std::numeric_limits<float>::quiet_NaN();
        input[2001] = std::numeric_limits<float>::infinity();
        input[2002] = -std::numeric_limits<float>::infinity();
        const auto out = processSignal(p, input, 256);
        for(const auto& channel : out)
        {
            ASSERT_TRUE(drovenmark_test::allFinite(channel)) << rate;
            EXPECT_GT(drovenmark_test::peakOf(channel, input.size() - 8192), 1e-3f) << rate;
        }
        EXPECT_GT(p.outputRmsDb[0].load(), -60.0f);
    }
}

// A finite host sample so large that the input gain overflows it to infinity inside the chain: every
// recursive stage after the gain (tight filter, tone section, output high-pass) clears its non-finite state
// at the end of the block, so the output is finite again a couple of blocks later. Pedals are bypassed: a
// model's own history is not one of those stages.
TEST(Processor, RecursiveStagesRecoverFromAnOverflowInsideTheChain)
{
    for(double rate : {44100.0, 48000.0})
    {
        DrovenmarkAudioProcessor p;
        setParameter(p, "input", 24.0f);
        setParameter(p, "pedalABypass", 1.0f);
        setParameter(p, "tight", 0.2f);
        setParameter(p, "tone", -60.0f);
        setParameter(p, "mid", 5.0f);
        p.prepareToPlay(rate, 256);
        auto input = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate));
        input[3000] = 3.0e38f;
        const auto out = processSignal(p, input, 256);
        for(const auto& channel : out)
        {
            EXPECT_TRUE(drovenmark_test::allFinite(channel, 0, 2816)) << rate;
            EXPECT_TRUE(drovenmark_test::allFinite(channel, 3072 + 3 * 256)) << rate;
            EXPECT_GT(drovenmark_test::peakOf(channel, input.size() - 4096), 1e-3f) << rate;
        }
    }
}

TEST(Processor, EmptyBlocksAndMissingInputsTouchNothing)
{
    DrovenmarkAudioProcessor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    p.processBlock(empty, midi);
    EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f);
}
} // namespace
