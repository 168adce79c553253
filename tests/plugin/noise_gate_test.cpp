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

    explicit GateFixture(double threshold = -70.0)
    {
        trigger.mTimeConstant = 0.01;
        trigger.mThresholdDb = threshold;
        trigger.mRatio = 0.1;
        trigger.mOpenSeconds = 0.005;
        trigger.mHoldSeconds = 0.01;
        trigger.mCloseSeconds = 0.05;
        trigger.mRate = 48000.0;
        trigger.mListeners.insert(&gain);
    }

    // Runs the trigger and the gain on `channels` channels of a constant level; returns the gated audio.
    std::vector<std::vector<double>> run(size_t channels, size_t frames, double level)
    {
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
    EXPECT_GE(gate.trigger.mLastReductionDb[0], open);

    gate.run(2, 17, 0.5);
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
    gate.trigger.ReserveBuffers(2, 8192);
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], open);
}

TEST(NoiseGate, DetectorRecoversFromANaNSample)
{
    GateFixture gate;
    gate.run(1, 64, std::numeric_limits<double>::quiet_NaN());
    // Silence afterwards: the detector must read silence again and close, not stay open on a NaN level.
    gate.run(1, 48000, 0.0);
    EXPECT_TRUE(std::isfinite(gate.trigger.mSmoothedPower[0]));
    EXPECT_DOUBLE_EQ(gate.trigger.mLastReductionDb[0], -250.0);
}
} // namespace
