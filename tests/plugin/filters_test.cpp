/*
 * Checks the two RBJ filters by evaluating their transfer functions on the unit circle and by
 * running samples through them. The magnitude helpers give the frequency response that the design
 * tests compare with expected corner and shelf levels. The other tests cover guarded input: a
 * non-positive rate, a zero a0, and NaN or infinite samples.
 */
#include "dsp/RbjFilters.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

// Evaluates H at z^-1 = e^(-j2πf/fs), with the denominator's a0 taken as 1; at f = fs/4, z1 = -j
// and z2 = -1, so |H| = |b0 - b2 - j b1| / |1 - a2 - j a1|.
double highPassMagnitude(const RBJHighPass& f, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2));
}

double biquadMagnitudeDb(const RBJBiquad& f, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (double(f.b0) + double(f.b1) * z1 + double(f.b2) * z2) /
                   (1.0 + double(f.a1) * z1 + double(f.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The -3 dB point of a Q = 0.7071 high-pass is its design frequency.
TEST(RbjHighPass, DesignFrequencyIsRaisedTo1HzAndLimitedTo045Fs)
{
    struct Case
    {
        double sampleRate, frequency, expectedCorner;
    };
    // The 0 Hz and 0.5 Hz requests are raised to a 1 Hz corner, and 600 Hz at a 1000 Hz rate is
    // limited to 0.45 × 1000 = 450 Hz.
    for(const Case c : {Case{48000.0, 0.0, 1.0}, Case{48000.0, 600.0, 600.0}, Case{1000.0, 600.0, 450.0},
                        Case{44100.0, 0.5, 1.0}})
    {
        RBJHighPass f;
        f.setParams(c.sampleRate, c.frequency, 0.7071);
        EXPECT_NEAR(20.0 * std::log10(highPassMagnitude(f, c.expectedCorner, c.sampleRate)), -3.01, 0.02)
            << c.sampleRate << " Hz, " << c.frequency << " Hz";
        // Just below Nyquist a high-pass passes at about unity gain.
        EXPECT_NEAR(highPassMagnitude(f, c.sampleRate * 0.4999, c.sampleRate), 1.0, 0.05);
    }
}

TEST(RbjHighPass, NonPositiveRateLeavesTheDesignAlone)
{
    RBJHighPass f;
    f.setParams(0.0, 100.0, 0.7071);
    f.setParams(-1.0, 100.0, 0.7071);
    // The default design is a pass-through (b0 = 1, a1 = 0), so seeing it unchanged shows that
    // both calls were ignored.
    EXPECT_EQ(f.b0, 1.0);
    EXPECT_EQ(f.a1, 0.0);
}

TEST(RbjHighPass, RecoversAtTheNextBlockAfterANaN)
{
    RBJHighPass f;
    f.setParams(48000.0, 100.0, 0.7071);
    std::vector<double> block(64, 0.25);
    // One NaN in the middle of a block; the following block must come out finite, and its non-zero
    // last sample tells recovery apart from a filter stuck at silence.
    block[10] = std::numeric_limits<double>::quiet_NaN();
    f.process(block, 64);
    std::vector<double> next(64, 0.25);
    f.process(next, 64);
    for(double s : next)
        EXPECT_TRUE(std::isfinite(s));
    EXPECT_NE(next.back(), 0.0);
}

TEST(RbjBiquad, CoefficientsAreDividedByA0UnlessA0IsZero)
{
    RBJBiquad f;
    // The order is {b0, b1, b2, a0, a1, a2}: dividing by a0 = 2 gives 1, 2, 3, 4, 5, and with a0 =
    // 0 the raw values are kept.
    f.setCoefficients({2.0f, 4.0f, 6.0f, 2.0f, 8.0f, 10.0f});
    EXPECT_FLOAT_EQ(f.b0, 1.0f);
    EXPECT_FLOAT_EQ(f.b1, 2.0f);
    EXPECT_FLOAT_EQ(f.b2, 3.0f);
    EXPECT_FLOAT_EQ(f.a1, 4.0f);
    EXPECT_FLOAT_EQ(f.a2, 5.0f);
    f.setCoefficients({2.0f, 4.0f, 6.0f, 0.0f, 8.0f, 10.0f});
    EXPECT_FLOAT_EQ(f.b0, 2.0f);
    EXPECT_FLOAT_EQ(f.a2, 10.0f);
}

// The tone section's designs, as the processor makes them, through the biquad: +100 % tilt is -6 dB at the
// low shelf and +6 dB at the high shelf.
TEST(RbjBiquad, ToneShelvesReachSixDecibels)
{
    using Coefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    RBJBiquad low, high;
    // Each shelf is measured far from its corner: 5 Hz against 500 Hz for the low one, and 23 kHz
    // against 2 kHz for the high one.
    low.setCoefficients(
        Coefficients::makeLowShelf(48000.0, 500.0f, 0.7071f, juce::Decibels::decibelsToGain(-6.0f)));
    high.setCoefficients(
        Coefficients::makeHighShelf(48000.0, 2000.0f, 0.7071f, juce::Decibels::decibelsToGain(6.0f)));
    EXPECT_NEAR(biquadMagnitudeDb(low, 5.0, 48000.0), -6.0, 0.05);
    EXPECT_NEAR(biquadMagnitudeDb(low, 20000.0, 48000.0), 0.0, 0.05);
    EXPECT_NEAR(biquadMagnitudeDb(high, 23000.0, 48000.0), 6.0, 0.1);
    EXPECT_NEAR(biquadMagnitudeDb(high, 5.0, 48000.0), 0.0, 0.05);
}

TEST(RbjBiquad, ProcessIsTransposedDirectFormTwoAndRecoversFromNaN)
{
    RBJBiquad f;
    // Here a0 = 1, so y0 = 0.5, y1 = 0.25 + 0.5 × 0.5 = 0.5, and y2 = 0.125 + 0.25 - 0.125 = 0.25.
    f.setCoefficients({0.5f, 0.25f, 0.125f, 1.0f, -0.5f, 0.25f});
    // Impulse response by hand: y0 = b0; y1 = b1 - a1 y0; y2 = b2 - a1 y1 - a2 y0.
    const float y0 = f.process(1.0f);
    const float y1 = f.process(0.0f);
    const float y2 = f.process(0.0f);
    EXPECT_FLOAT_EQ(y0, 0.5f);
    EXPECT_FLOAT_EQ(y1, 0.25f + 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(y2, 0.125f + 0.5f * y1 - 0.25f * y0);

    // Infinity drives the state to non-finite values, and recoverIfNonFinite must reset it so the
    // next output is finite.
    f.process(std::numeric_limits<float>::infinity());
    f.process(0.0f);
    f.recoverIfNonFinite();
    EXPECT_TRUE(std::isfinite(f.process(0.1f)));
}
} // namespace
