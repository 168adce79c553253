#pragma once

namespace velmora_sound
{
/**
 * JUCE's five-point Lagrange interpolator (juce::Interpolators::Lagrange) computed inline and several
 * outputs at a time: the same positions, the same single-precision operations in the same order, so the
 * same samples.
 * Trap: it keeps no history of its own. The five samples before `input` must be the last five it consumed
 * (zeros at the start of a stream), so the caller keeps them in front of the unread input.
 */
class LagrangeResampler
{
public:
    static constexpr int historySize = 5;

    void reset() { position = 1.0; }

    // Produces numOutputs samples from input, speedRatio input samples per output; returns how many input
    // samples it consumed.
    int process(double speedRatio, const float* input, float* output, int numOutputs);

    // Two resamplers at the same position (a pedal's two channels in step): `process` on both, with the
    // positions and the interpolation weights worked out once. Both consume the returned count.
    static int processPair(double speedRatio, LagrangeResampler& a, const float* inputA, float* outputA,
                           LagrangeResampler& b, const float* inputB, float* outputB, int numOutputs);
    bool inStepWith(const LagrangeResampler& other) const { return position == other.position; }

private:
    double position = 1.0;
};
} // namespace velmora_sound
