/*
 * Tests the noise gate's trigger, which smooths each channel's power and turns it into a reduction
 * in dB, and its gain, which the trigger feeds as a listener and which scales the audio by that
 * reduction. Most tests build the processor's settings through GateFixture, run constant levels
 * through Process then the gain, and read the trigger's per-channel state. Others check buffer
 * reuse after ReserveBuffers, the gain's shape checks, and that the in-place one-pass gate matches
 * both the two-stage path and a sample-by-sample reference law.
 */
#include "dsp/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;

// The processor's gate settings at -70 dB, 48 kHz.
struct GateFixture
{
    Trigger trigger;
    Gain gain;
    std::vector<std::vector<double>> audio;
    std::vector<double*> pointers;

    // The default -70 dB threshold gives a maximum reduction of -0.1 × (-120 - -70)² = -250 dB,
    // the floor the closed-gate checks below expect.
    explicit GateFixture(double threshold = -70.0)
    {
        trigger.mTimeConstant = 0.01;
        trigger.mThresholdDb = threshold;
        trigger.mRatio = 0.1;
        trigger.mOpenSeconds = 0.005;
        trigger.mHoldSeconds = 0.01;
        trigger.mCloseSeconds = 0.05;
        trigger.mRate = 48000.0;
        // Registering the gain as a listener is what lets the trigger hand it the reduction values
        // that gain.Process later applies; without it the gain would not get them.
        trigger.mListeners.insert(&gain);
    }

    // Runs the trigger and the gain on `channels` channels of a constant level; returns the gated audio.
    std::vector<std::vector<double>> run(size_t channels, size_t frames, double level)
    {
        // The audio and pointers are kept as members, so the pointers the gain returns stay valid
        // after this call until the next run.
        audio.assign(channels, std::vector<double>(frames, level));
        pointers.clear();
        for(auto& channel : audio)
            pointers.push_back(channel.data());
        trigger.Process(pointers.data(), channels, frames);
        double** out = gain.Process(pointers.data(), channels, frames);
        std::vector<std::vector<double>> result;
        for(size_t c = 0; c < channels; ++c)
            result.emplace_back(out[c], out[c] + frames);
        return result;
    }
};

TEST(NoiseGate, FreshChannelStartsClosedAndOpensAboveThreshold)
{
    GateFixture gate;
    auto out = gate.run(1, 64, 0.5);
    // A fresh channel starts at the -250 dB floor and opens by one step on its first loud sample:
    // 250 dB / 0.005 s / 48000 Hz = 1.0416… dB.
    EXPECT_DOUBLE_EQ(gate.trigger.mReductionDb[0][0], -250.0 + 1.0416666666666667);
    EXPECT_LT(out[0][0], 1e-20);

    for(int i = 0; i < 20; ++i)
        out = gate.run(1, 64, 0.5);
    EXPECT_NEAR(out[0].back(), 0.5, 1e-9);
    EXPECT_LT(gate.trigger.mReductionDb[0].back(), 0.0);
}

TEST(NoiseGate, ClosesFullyInSilence)
{
    GateFixture gate;
    for(int i = 0; i < 40; ++i)
        gate.run(1, 64, 0.5);
    // The detector takes about 0.2 s to fall 64 dB; the reduction then falls to the floor and stays there.
    gate.run(1, 48000, 0.0);
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], -250.0);
    const auto out = gate.run(1, 64, 1e-5);
    EXPECT_LT(std::abs(out[0][0]), 1e-25);
}

TEST(NoiseGate, ThresholdAtOrBelowMinus120PassesEverything)
{
    // At -120 dB the maximum reduction is -0.1 × 0² = 0 dB, so the gate can never attenuate and
    // samples pass unchanged.
    GateFixture gate(-120.0);
    const auto out = gate.run(2, 32, 1e-7);
    for(const auto& channel : out)
        for(double s : channel)
            EXPECT_DOUBLE_EQ(s, 1e-7);
}

TEST(NoiseGate, FrameCountChangeKeepsStateChannelCountChangeResets)
{
    GateFixture gate;
    for(int i = 0; i < 40; ++i)
        gate.run(1, 64, 0.5);
    const double open = gate.trigger.mLastReductionDb[0];
    gate.run(1, 17, 0.5);
    // Only a larger channel count resets the state: after 17 frames the reduction has kept opening
    // from where it was.
    EXPECT_GE(gate.trigger.mLastReductionDb[0], open);

    gate.run(2, 17, 0.5);
    // Both channels restart from the floor plus one opening step, as a fresh channel does.
    EXPECT_DOUBLE_EQ(gate.trigger.mReductionDb[0][0], -250.0 + 1.0416666666666667);
    EXPECT_DOUBLE_EQ(gate.trigger.mReductionDb[1][0], -250.0 + 1.0416666666666667);
}

TEST(NoiseGate, GainRejectsMismatchedShapesWithItsMessages)
{
    Gain gain;
    gain.mReductionDb.assign(2, std::vector<double>(4, 0.0));
    std::vector<double> x(4, 1.0);
    double* pointers[1] = {x.data()};
    try
    {
        gain.Process(pointers, 1, 4);
        FAIL() << "no exception";
    }
    catch(const std::runtime_error& e)
    {
        // The exact message text, spacing included, is compared.
        EXPECT_STREQ(e.what(), "Gain module expected to operate on 2channels, but 1 were provided.");
    }

    gain.mReductionDb.assign(1, std::vector<double>(3, 0.0));
    try
    {
        gain.Process(pointers, 1, 4);
        FAIL() << "no exception";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Gain module expected to operate on 3frames, but 4 were provided.");
    }

    Gain empty;
    EXPECT_THROW(
        {
            try
            {
                // A gain with no reduction storage expects no channels, so any count above zero is
                // rejected with this message.
                empty.Process(nullptr, 0, 5);
            }
            catch(const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "No channels expected by gain module, yet 5 were provided?");
                throw;
            }
        },
        std::runtime_error);
}

// After ReserveBuffers, chunks of any length up to the reserved maximum reuse the same storage: this is what
// keeps the gate from allocating on the audio thread when a host varies its block size.
TEST(NoiseGate, ReservedStorageIsReusedForShorterAndLongerChunks)
{
    GateFixture gate;
    gate.trigger.ReserveBuffers(2, 4096);
    gate.run(2, 4096, 0.1);
    const double* reduction = gate.trigger.mReductionDb[1].data();
    const double* listenerReduction = gate.gain.mReductionDb[1].data();
    for(size_t frames : {1u, 17u, 4095u, 512u, 4096u, 3u})
    {
        gate.run(2, frames, 0.1);
        // Comparing data pointers, not contents, shows the vectors were resized within reserved
        // capacity rather than reallocated.
        EXPECT_EQ(gate.trigger.mReductionDb[1].data(), reduction);
        EXPECT_EQ(gate.gain.mReductionDb[1].data(), listenerReduction);
    }
}

TEST(NoiseGate, ReserveKeepsTheChannelStateOfAnUnchangedChannelCount)
{
    GateFixture gate;
    for(int i = 0; i < 40; ++i)
        gate.run(2, 64, 0.5);
    const double open = gate.trigger.mLastReductionDb[0];
    // Reserving for the same channel count with more frames must not clear the open state built up
    // above.
    gate.trigger.ReserveBuffers(2, 8192);
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], open);
}

// The gate law with a logarithm and a power of ten on every sample, as the trigger and the gain define it.
std::vector<double> plainGate(const std::vector<double>& x, double threshold, double rate)
{
    // Power falls by half every 0.01 s of input, about 3 dB per 10 ms once the input stops.
    const double alpha = std::pow(2.0, -1.0 / (0.01 * rate));
    const double maxReduction = -0.1 * (-120.0 - threshold) * (-120.0 - threshold);
    // Opening covers the full -maxReduction in 0.005 s; closing covers it in 0.05 s, so closeStep
    // is negative.
    const double openStep = -maxReduction / 0.005 * (1.0 / rate);
    const double closeStep = maxReduction / 0.05 * (1.0 / rate);
    double power = 1e-12, last = maxReduction;
    std::vector<double> y(x.size());
    for(size_t i = 0; i < x.size(); ++i)
    {
        double p = alpha * power + (1.0 - alpha) * x[i] * x[i];
        // The smoothed power is held between 1e-12 and 1000, that is -120 dB to +30 dB.
        p = p < 1e-12 ? 1e-12 : std::min(p, 1000.0);
        power = p;
        const double level = 10.0 * std::log10(p);
        // Below the threshold the target reduction grows with the square of the shortfall: 10 dB
        // under gives -10 dB.
        const double target = level < threshold ? -0.1 * (level - threshold) * (level - threshold) : 0.0;
        // Each sample moves at most half the way to the target, further limited to openStep when
        // opening and to closeStep when closing.
        const double half = (target - last) / 2.0;
        if(target > last)
            last += half < 0.0 ? 0.0 : std::min(openStep, half);
        else if(last > target)
            last = std::max(maxReduction, last + std::max(closeStep, half));
        // The reduction in dB is turned into the factor 10^(last/10) on the sample.
        y[i] = std::pow(10.0, last / 10.0) * x[i];
    }
    return y;
}

// Silence, a loud tone (the reduction falls through tiny values to 0 dB), a slow decay through the
// threshold, and a tone whose level hovers right at the threshold.
std::vector<double> gateTestSignal(double rate, double threshold, double phase)
{
    std::vector<double> x;
    auto tone = [&](double seconds, auto amplitude)
    {
        const auto n = static_cast<size_t>(seconds * rate);
        for(size_t i = 0; i < n; ++i)
            x.push_back(amplitude(static_cast<double>(i) / rate) *
                        std::sin(phase + 6.283185307179586 * 220.0 * static_cast<double>(x.size()) / rate));
    };
    // A sine of amplitude A has mean power A²/2; this amplitude makes that power equal the
    // threshold, so the last segment sits on the gate's decision point.
    const double atThreshold = std::sqrt(2.0 * std::pow(10.0, threshold / 10.0));
    tone(0.2, [](double) { return 0.0; });
    tone(0.3, [](double) { return 0.3; });
    tone(0.5, [](double t) { return 0.03 * std::pow(10.0, -2.5 * t); });
    tone(0.5, [&](double t) { return atThreshold * (1.0 + 0.02 * std::sin(6.283185307179586 * 3.0 * t)); });
    return x;
}

// The processor's one-pass gate skips the logarithm well above the threshold and the power of ten where it
// cannot change the result; it must give the plain law's samples bit for bit, as Process and Gain do.
TEST(NoiseGate, OnePassGateGivesThePlainLawBitForBit)
{
    for(double threshold : {-70.0, -48.0, -20.0})
    {
        const double rate = 48000.0;
        const std::vector<std::vector<double>> input = {gateTestSignal(rate, threshold, 0.0),
                                                        gateTestSignal(rate, threshold, 1.0)};
        GateFixture twoPass(threshold), onePass(threshold);
        auto inPlace = input;
        std::vector<std::vector<double>> gated(2);
        // Block sizes of 1 to 4096 frames in a cycle; a result that depended on block boundaries
        // would show up as a mismatch.
        const size_t blocks[] = {512, 1, 4096, 37, 300};
        for(size_t offset = 0, b = 0; offset < input[0].size(); offset += blocks[b++ % 5])
        {
            const size_t n = std::min(blocks[b % 5], input[0].size() - offset);
            double* pointers[2] = {inPlace[0].data() + offset, inPlace[1].data() + offset};
            onePass.trigger.GateInPlace(pointers, 2, n);

            // The two-stage path gets a fresh copy of the block because it gates in place and must
            // see the same input as the one-pass path.
            twoPass.audio = {std::vector<double>(input[0].begin() + offset, input[0].begin() + offset + n),
                             std::vector<double>(input[1].begin() + offset, input[1].begin() + offset + n)};
            double* twoPassPointers[2] = {twoPass.audio[0].data(), twoPass.audio[1].data()};
            twoPass.trigger.Process(twoPassPointers, 2, n);
            double** out = twoPass.gain.Process(twoPassPointers, 2, n);
            for(size_t c = 0; c < 2; ++c)
                gated[c].insert(gated[c].end(), out[c], out[c] + n);
        }
        for(size_t c = 0; c < 2; ++c)
        {
            const auto expected = plainGate(input[c], threshold, rate);
            EXPECT_EQ(inPlace[c], expected) << threshold << " dB, channel " << c;
            EXPECT_EQ(gated[c], expected) << threshold << " dB, channel " << c;
        }
        // Beyond equal samples, both paths must end with identical detector and reduction state,
        // so later blocks would also agree.
        EXPECT_EQ(onePass.trigger.mLastReductionDb, twoPass.trigger.mLastReductionDb);
        EXPECT_EQ(onePass.trigger.mSmoothedPower, twoPass.trigger.mSmoothedPower);
    }
}

TEST(NoiseGate, OnePassGateResetsOnAChannelCountChangeOnly)
{
    GateFixture gate;
    std::vector<double> a, b;
    auto run = [&](size_t channels, size_t frames)
    {
        a.assign(frames, 0.5);
        b.assign(frames, 0.5);
        double* pointers[2] = {a.data(), b.data()};
        gate.trigger.GateInPlace(pointers, channels, frames);
    };
    for(int i = 0; i < 40; ++i)
        run(1, 64);
    const double open = gate.trigger.mLastReductionDb[0];
    run(1, 17);
    EXPECT_GE(gate.trigger.mLastReductionDb[0], open);
    // Going from one channel to two resets every channel: each is again one opening step above the
    // floor after its single sample.
    run(2, 1);
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], -250.0 + 1.0416666666666667);
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[1], -250.0 + 1.0416666666666667);
}

TEST(NoiseGate, DetectorRecoversFromANaNSample)
{
    GateFixture gate;
    gate.run(1, 64, std::numeric_limits<double>::quiet_NaN());
    // Silence afterwards: the detector must read silence again and close, not stay open on a NaN level.
    gate.run(1, 48000, 0.0);
    // A NaN level must not stay in the smoothed power; once finite, the 48000 silent frames let
    // the reduction reach the -250 dB floor.
    EXPECT_TRUE(std::isfinite(gate.trigger.mSmoothedPower[0]));
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], -250.0);
}
} // namespace
