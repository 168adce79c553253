#pragma once

#include <array>
#include <cmath>
#include <vector>

/**
 * Second-order cookbook high-pass in double precision, direct form I, used as the tight filter.
 * Trap: setParams only redesigns the coefficients; the state keeps running, so a sweep never clicks to zero.
 */
struct RBJHighPass
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void setParams(double sampleRate, double frequency, double q);
    void reset() { x1 = x2 = y1 = y2 = 0.0; }

    double processSample(double x)
    {
        const double y = (b0 * x + b1 * x1) + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Filters the first n samples in place. A state that has become non-finite (a NaN or an overflow inside
    // the block) is cleared at the end of the block, so the filter recovers at the next block.
    void process(std::vector<double>& buffer, int n);
    // The same for two channels in one loop (their recursions overlap in the processor's pipeline).
    static void processPair(RBJHighPass& first, double* a, RBJHighPass& second, double* b, int n);

    void recoverIfNonFinite()
    {
        if(!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2))
            reset();
    }
};

/**
 * Biquad in single precision, transposed direct form II, used by the tone section, the output high-pass and
 * the island's guard filters; it computes what juce::dsp::IIR::Filter<float>::processSample computes for a
 * second-order filter, operation for operation.
 * Trap: setCoefficients takes {b0, b1, b2, a0, a1, a2} and stores them undivided when a0 is exactly 0.
 */
struct RBJBiquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    void setCoefficients(const std::array<float, 6>& c);
    void reset() { z1 = z2 = 0.0f; }

    // The normalised coefficients {b0, b1, b2, a1, a2} of a second-order JUCE filter.
    void setNormalised(const float* c) { setCoefficients({c[0], c[1], c[2], 1.0f, c[3], c[4]}); }

    float process(float x)
    {
        const float y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Clears a state that has become non-finite; called once per block so one bad sample cannot stick.
    void recoverIfNonFinite()
    {
        if(!std::isfinite(z1) || !std::isfinite(z2))
            reset();
    }
};
