#include "dsp/RbjFilters.h"
#include "island/FixedRateModelIsland.h"
#include "island/LagrangeResampler.h"
#include "island/ResamplingModel.h"
#include "neural/get_dsp.h"
#include "support/GuitarSignal.h"
#include "support/heap_usage.h"
#include "support/limit_documents.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using velmora_sound::FixedRateModelIsland;

// An identity model (the base model copies input to output) that records the largest block it was handed
// and whether any block exceeded what it was prepared for.
class RecordingModel : public neural::DSP
{
public:
    RecordingModel() : neural::DSP(1, 1, 48000.0) {}

    void process(double** input, double** output, int num_frames) override
    {
        largestBlock = std::max(largestBlock, num_frames);
        if(num_frames > max_buffer_size)
            exceeded = true;
        neural::DSP::process(input, output, num_frames);
    }

    int preparedFor() const { return max_buffer_size; }

    int largestBlock = 0;
    bool exceeded = false;
};

std::vector<double> runIsland(FixedRateModelIsland& island, neural::DSP& model,
                              const std::vector<float>& input, int blockSize)
{
    std::vector<double> in(input.begin(), input.end());
    std::vector<double> out(in.size(), 0.0);
    for(size_t offset = 0; offset < in.size(); offset += static_cast<size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(in.size() - offset, static_cast<size_t>(blockSize)));
        island.process(model, in.data() + offset, out.data() + offset, n);
    }
    return out;
}

TEST(FixedRateModelIsland, LatencyTable)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for(const Case c : {Case{8000, 7}, Case{11025, 8}, Case{16000, 9}, Case{22050, 11}, Case{32000, 15},
                        Case{44100, 19}, Case{47999.4, 20}, Case{47999.5, 0}, Case{48000, 0},
                        Case{48000.5, 0}, Case{48001, 23}, Case{88200, 39}, Case{96000, 42}, Case{176400, 76},
                        Case{192000, 82}, Case{384000, 162}, Case{0, 0}, Case{1.0, 0}})
    {
        FixedRateModelIsland island;
        island.prepare(c.rate, 512);
        EXPECT_EQ(island.getLatency(), c.latency) << c.rate;
        EXPECT_EQ(FixedRateModelIsland::latencyForRate(c.rate), c.latency) << c.rate;
    }
}

TEST(FixedRateModelIsland, DirectAt48kHzInChunksOfTheMaximumBlock)
{
    for(double rate : {48000.0, 48000.4, 0.0})
    {
        FixedRateModelIsland island;
        island.prepare(rate, 100);
        RecordingModel model;
        model.Reset(48000.0, 100);
        const auto input = drovenmark_test::makeGuitarSignal(48000.0, 1000);
        const auto out = runIsland(island, model, input, 333);
        EXPECT_EQ(model.largestBlock, 100);
        for(size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(out[i], static_cast<double>(input[i])) << i;
    }
}

// Through an identity model, the resampled path is a pure delay of its reported latency (within the
// interpolators' and guard filters' error on a signal well inside the pass band).
TEST(FixedRateModelIsland, ResampledPathDelaysByItsLatency)
{
    for(double rate : {44100.0, 88200.0, 96000.0, 192000.0, 32000.0})
    {
        FixedRateModelIsland island;
        island.prepare(rate, 512);
        RecordingModel model;
        model.Reset(48000.0, island.getMaxModelBlock());
        const auto input = drovenmark_test::makeSine(rate, static_cast<int>(rate / 2), 300.0, 0.5f);
        const auto out = runIsland(island, model, input, 512);
        const int latency = island.getLatency();
        double bestError = 1e9;
        int bestDelay = -1;
        for(int delay = 0; delay < 2 * latency + 10; ++delay)
        {
            double error = 0.0;
            for(size_t i = input.size() / 2; i < input.size(); ++i)
                error = std::max(error, std::abs(out[i] - input[i - static_cast<size_t>(delay)]));
            if(error < bestError)
            {
                bestError = error;
                bestDelay = delay;
            }
        }
        EXPECT_NEAR(bestDelay, latency, 1) << rate;
        EXPECT_LT(bestError, 0.02) << rate;
    }
}

TEST(FixedRateModelIsland, LowRatesUnderrunOnTheFirstChunkOnly)
{
    for(double rate : {8000.0, 11025.0})
    {
        FixedRateModelIsland island;
        island.prepare(rate, 512);
        RecordingModel model;
        model.Reset(48000.0, island.getMaxModelBlock());
        const auto input = drovenmark_test::makeSine(rate, 512 * 20, 200.0, 0.5f);
        const auto out = runIsland(island, model, input, 512);
        for(size_t i = 0; i < 512; ++i)
            ASSERT_EQ(out[i], 0.0) << rate;
        for(size_t block = 2; block < 20; ++block)
        {
            double peak = 0.0;
            for(size_t i = block * 512; i < (block + 1) * 512; ++i)
                peak = std::max(peak, std::abs(out[i]));
            EXPECT_GT(peak, 0.3) << rate << " block " << block;
        }
    }
}

// The model is prepared for the largest count the island can hand it in one call, so a steady stream never
// makes it grow (which for the fast model means allocating on the audio thread and losing its history);
// and for no more than about the host block at 48 kHz, so its state stays small. The count per call stays
// below that preparation, so the island's cap never holds input back.
TEST(ResamplingModel, InnerModelIsPreparedForEveryCountTheIslandPasses)
{
    for(double rate : {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 47999.0, 48000.0, 48001.0, 88200.0,
                       96000.0, 176400.0, 192000.0, 384000.0})
        for(int block : {1, 2, 16, 64, 500, 512, 1024, 4096})
        {
            auto owned = std::make_unique<RecordingModel>();
            auto* model = owned.get();
            ResamplingModel wrapper(std::move(owned), rate);
            wrapper.Reset(rate, block);
            const auto input = drovenmark_test::makeGuitarSignal(rate, 40000);
            std::vector<double> in(input.begin(), input.end()), out(in.size());
            // Varying block sizes up to the prepared maximum, as hosts do, and runs of full blocks.
            size_t offset = 0;
            for(int i = 0; offset < in.size(); ++i)
            {
                const int size = i % 8 < 3 ? block : 1 + (i * 7919) % block;
                const int n = std::min(static_cast<int>(in.size() - offset), size);
                wrapper.process(in.data() + offset, out.data() + offset, n);
                offset += static_cast<size_t>(n);
            }
            EXPECT_FALSE(model->exceeded) << rate << " Hz, block " << block << ": largest "
                                          << model->largestBlock << " > prepared " << model->preparedFor();
            const double perCall = (block + 1) * 48000.0 / rate;
            if(std::abs(rate - 48000.0) > 0.5)
            {
                EXPECT_LT(model->largestBlock, model->preparedFor()) << rate << " Hz, block " << block;
                EXPECT_LE(model->preparedFor(), static_cast<int>(std::ceil(perCall)) + 2) << rate << " Hz";
            }
            else
                EXPECT_EQ(model->preparedFor(), block);
        }
}

// The loader's one-step preparation, the provisional construction followed by Reset, and a wrapper prepared
// again after running at another rate and block all give the same stream: the buffers the island sizes
// without clearing are written before they are read.
TEST(ResamplingModel, PreparedAtOnceEqualsConstructionThenReset)
{
    for(double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for(int block : {64, 512, 1000})
        {
            auto run = [&](ResamplingModel& wrapper)
            {
                const auto input = drovenmark_test::makeGuitarSignal(rate, 20000, 5);
                std::vector<double> in(input.begin(), input.end()), out(in.size());
                for(size_t offset = 0, i = 0; offset < in.size(); ++i)
                {
                    const int n =
                        std::min(static_cast<int>(in.size() - offset), 1 + static_cast<int>(i * 37) % block);
                    wrapper.process(in.data() + offset, out.data() + offset, n);
                    offset += static_cast<size_t>(n);
                }
                return out;
            };
            auto onceModel = std::make_unique<RecordingModel>();
            auto* once = onceModel.get();
            ResamplingModel atOnce(std::move(onceModel), rate, block);

            auto twoStepModel = std::make_unique<RecordingModel>();
            auto* twoStep = twoStepModel.get();
            ResamplingModel constructedThenReset(std::move(twoStepModel), rate);
            constructedThenReset.Reset(rate, block);

            ResamplingModel reused(std::make_unique<RecordingModel>(), 96000.0, 4096);
            run(reused);
            reused.Reset(44100.0, 3000);
            run(reused);
            reused.Reset(rate, block);

            const auto expected = run(constructedThenReset);
            EXPECT_EQ(run(atOnce), expected) << rate << " Hz, block " << block;
            EXPECT_EQ(run(reused), expected) << rate << " Hz, block " << block;
            EXPECT_EQ(once->preparedFor(), twoStep->preparedFor());
            EXPECT_EQ(atOnce.getLatency(), constructedThenReset.getLatency());
        }
}

// A pedal's two channels run as a pair give each channel's own samples: islands in step, islands out of step
// (one has seen an extra block, so their model counts differ) and islands prepared differently.
TEST(FixedRateModelIsland, PairGivesEachIslandsOwnSamples)
{
    struct Case
    {
        double rateA, rateB;
        int headStart;
    };
    for(const Case c : {Case{44100.0, 44100.0, 0}, Case{96000.0, 96000.0, 0}, Case{44100.0, 44100.0, 77},
                        Case{96000.0, 96000.0, 3}, Case{48000.0, 48000.0, 0}, Case{44100.0, 96000.0, 0}})
    {
        FixedRateModelIsland pairA, pairB, aloneA, aloneB;
        RecordingModel modelPairA, modelPairB, modelAloneA, modelAloneB;
        for(auto* island : {&pairA, &aloneA})
            island->prepare(c.rateA, 512);
        for(auto* island : {&pairB, &aloneB})
            island->prepare(c.rateB, 512);
        for(auto* model : {&modelPairA, &modelAloneA})
            model->Reset(48000.0, pairA.getMaxModelBlock());
        for(auto* model : {&modelPairB, &modelAloneB})
            model->Reset(48000.0, pairB.getMaxModelBlock());

        const auto left = drovenmark_test::makeGuitarSignal(c.rateA, 30000, 1);
        const auto right = drovenmark_test::makeGuitarSignal(c.rateA, 30000, 2);
        std::vector<double> inA(left.begin(), left.end()), inB(right.begin(), right.end());
        std::vector<double> pairOutA(inA.size()), pairOutB(inB.size()), aloneOutA(inA.size()),
            aloneOutB(inB.size());
        if(c.headStart > 0)
        {
            std::vector<double> lead(static_cast<size_t>(c.headStart), 0.25), sink(lead.size());
            pairB.process(modelPairB, lead.data(), sink.data(), c.headStart);
            aloneB.process(modelAloneB, lead.data(), sink.data(), c.headStart);
        }
        for(size_t offset = 0, i = 0; offset < inA.size(); ++i)
        {
            const int n = static_cast<int>(std::min<size_t>(inA.size() - offset, 1 + (i * 389) % 700));
            FixedRateModelIsland::processPair(pairA, modelPairA, inA.data() + offset,
                                              pairOutA.data() + offset, pairB, modelPairB,
                                              inB.data() + offset, pairOutB.data() + offset, n);
            aloneA.process(modelAloneA, inA.data() + offset, aloneOutA.data() + offset, n);
            aloneB.process(modelAloneB, inB.data() + offset, aloneOutB.data() + offset, n);
            offset += static_cast<size_t>(n);
        }
        EXPECT_EQ(pairOutA, aloneOutA) << c.rateA << " / " << c.rateB << ", head start " << c.headStart;
        EXPECT_EQ(pairOutB, aloneOutB) << c.rateA << " / " << c.rateB << ", head start " << c.headStart;
    }
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The island's inline interpolator against JUCE's: the same consumption and the same samples, bit for bit,
// across calls of every size (the history carried in front of the input) and the island's ratios.
TEST(LagrangeResampler, GivesJucesLagrangeSamplesBitForBit)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> input(20000);
    for(float& x : input)
        x = dist(rng);
    input[100] = 0.0f;
    input[101] = -0.0f;
    for(double ratio : {44100.0 / 48000.0, 48000.0 / 44100.0, 2.0, 0.5, 8000.0 / 48000.0, 6.0, 1.0, 1.0001})
    {
        juce::Interpolators::Lagrange reference;
        velmora_sound::LagrangeResampler resampler;
        std::vector<float> withHistory(velmora_sound::LagrangeResampler::historySize, 0.0f);
        withHistory.insert(withHistory.end(), input.begin(), input.end());
        size_t position = 0;
        const int counts[] = {1, 7, 8, 9, 100, 3, 557, 16, 2};
        for(size_t call = 0;; ++call)
        {
            const int count = counts[call % std::size(counts)];
            if(static_cast<double>(position) + (count + 2) * ratio + 8 > static_cast<double>(input.size()))
                break;
            std::vector<float> expected(static_cast<size_t>(count)), actual(static_cast<size_t>(count));
            const int used = reference.process(ratio, input.data() + position, expected.data(), count);
            const int consumed = resampler.process(
                ratio, withHistory.data() + velmora_sound::LagrangeResampler::historySize + position,
                actual.data(), count);
            ASSERT_EQ(consumed, used) << ratio << ", call " << call;
            for(size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(sameBits(actual[i], expected[i]))
                    << ratio << ", call " << call << ", output " << i << ": " << actual[i] << " vs "
                    << expected[i];
            position += static_cast<size_t>(used);
        }
        EXPECT_GT(position, input.size() / 2) << ratio;
    }
}

// The biquad loaded with a JUCE design gives JUCE's filter output bit for bit: the island's guards and the
// output high-pass rely on it.
TEST(RbjBiquad, RunsJuceSecondOrderDesignsBitForBit)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    const auto signal = drovenmark_test::makeGuitarSignal(96000.0, 20000);
    for(const auto& design : {Coefficients::makeLowPass(96000.0, 21500.0f, 0.5411961f),
                              Coefficients::makeLowPass(48000.0, 19845.0f, 1.3065629f),
                              Coefficients::makeHighPass(44100.0, 20.0f)})
    {
        juce::dsp::IIR::Filter<float> reference(design);
        RBJBiquad biquad;
        biquad.setNormalised(design->getRawCoefficients());
        for(size_t i = 0; i < signal.size(); ++i)
        {
            const float x = i == 5000 ? 0.0f : signal[i];
            ASSERT_TRUE(sameBits(biquad.process(x), reference.processSample(x))) << i;
        }
    }
}

// The loader's preparation of a new model (the wrapper prepared for the host's block, then prewarmed) leaves
// every buffer of the model written, so the first block after the hand-over maps no new memory on the audio
// thread: at 48 kHz, where the island hands the model the host's chunks, and at 44.1 kHz, where it hands it
// the resampled counts; for a short host block, the 4096-frame block, and a longer one, which the model runs
// in slices of 4096 frames.
TEST(ResamplingModel, TheFirstBlockAfterTheLoadersPreparationMapsNoNewMemory)
{
#if defined(DROVENMARK_SANITIZED)
    GTEST_SKIP() << "the sanitizer maps memory of its own";
#endif
    const nlohmann::json document = test_support::limit_documents::gated_film_wavenet(16, 4);
    for(const double rate : {48000.0, 44100.0})
        for(const int block : {512, 4096, 16384})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, blocks of " + std::to_string(block));
            test_support::release_free_heap_pages();
            ResamplingModel model(neural::get_dsp(document, neural::DspLoadOptions{false}), rate, block);
            model.prewarm();
            std::vector<double> input(static_cast<size_t>(block), 0.25), output(static_cast<size_t>(block));

            const std::int64_t before = test_support::minor_page_faults();
            model.process(input.data(), output.data(), block);
            EXPECT_LE(test_support::minor_page_faults() - before, 32);
        }
}

TEST(ResamplingModel, WithoutAModelWritesNothingAndReportsLatency)
{
    ResamplingModel wrapper(nullptr, 44100.0);
    wrapper.Reset(44100.0, 256);
    EXPECT_EQ(wrapper.getLatency(), 19);
    EXPECT_EQ(wrapper.getEncapsulatedSampleRate(), 48000.0);
    std::vector<double> in(256, 0.5), out(256, 7.0);
    wrapper.process(in.data(), out.data(), 256);
    wrapper.prewarm();
    for(double s : out)
        EXPECT_EQ(s, 7.0);
}

TEST(ResamplingModel, MirrorsTheInnerModelsMetadata)
{
    auto inner = std::make_unique<RecordingModel>();
    inner->SetLoudness(-18.5);
    inner->SetOutputLevel(4.0);
    ResamplingModel wrapper(std::move(inner), 96000.0);
    EXPECT_TRUE(wrapper.HasLoudness());
    EXPECT_DOUBLE_EQ(wrapper.GetLoudness(), -18.5);
    EXPECT_FALSE(wrapper.HasInputLevel());
    EXPECT_TRUE(wrapper.HasOutputLevel());
    EXPECT_EQ(wrapper.getLatency(), 42);
}

TEST(ResamplingModel, ProcessesOnlyChannelZeroAndIgnoresEmptyCalls)
{
    ResamplingModel wrapper(std::make_unique<RecordingModel>(), 48000.0);
    wrapper.Reset(48000.0, 64);
    std::vector<double> in0(64, 0.5), in1(64, 0.25), out0(64, 0.0), out1(64, 9.0);
    double* ins[2] = {in0.data(), in1.data()};
    double* outs[2] = {out0.data(), out1.data()};
    wrapper.process(ins, outs, 64);
    EXPECT_EQ(out0[10], 0.5);
    EXPECT_EQ(out1[10], 9.0);
    std::vector<double> untouched(64, 3.0);
    wrapper.process(in0.data(), untouched.data(), 0);
    EXPECT_EQ(untouched[0], 3.0);
    wrapper.process(static_cast<double**>(nullptr), outs, 64);
}

// Above 48 kHz a non-finite input sample used to turn the input guard's state non-finite and silence the
// model path until the next prepare; the guard now restarts and the stream comes back.
TEST(FixedRateModelIsland, GuardFiltersRecoverFromNonFiniteSamples)
{
    for(double rate : {96000.0, 44100.0})
    {
        FixedRateModelIsland island;
        island.prepare(rate, 512);
        RecordingModel model;
        model.Reset(48000.0, island.getMaxModelBlock());
        auto input = drovenmark_test::makeSine(rate, static_cast<int>(rate), 300.0, 0.5f);
        const size_t bad = 512 * 10 + 3;
        input[bad] = rate > 48000.0 ? std::numeric_limits<float>::quiet_NaN() : 1e38f;
        input[bad + 1] = std::numeric_limits<float>::infinity();
        const auto out = runIsland(island, model, input, 512);
        for(double s : out)
            ASSERT_TRUE(std::isfinite(s));
        double peak = 0.0;
        for(size_t i = input.size() - 4096; i < input.size(); ++i)
            peak = std::max(peak, std::abs(out[i]));
        EXPECT_GT(peak, 0.4) << rate;
    }
}
} // namespace
