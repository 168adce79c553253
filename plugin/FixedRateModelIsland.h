#pragma once

#include "LagrangeResampler.h"
#include "RbjFilters.h"

#include <vector>

namespace neural
{
class DSP;
}

namespace velmora_sound
{
/**
 * Runs a 48 kHz model on a stream at another host rate: Lagrange interpolation into a FIFO at 48 kHz, the
 * model, and Lagrange interpolation back, with fourth-order Butterworth guard low-passes on the host-rate
 * side (above 48 kHz) or on the model output (below). Within 0.5 Hz of 48 kHz the model runs directly. Trap:
 * the resampled path hands the model up to getMaxModelBlock() samples in one call, a few more than the host
 * block converted to 48 kHz; the model must be prepared for that count or it grows on the audio thread.
 */
class FixedRateModelIsland
{
public:
    static constexpr double kModelRate = 48000.0;

    // The host rate the island works with: rates up to 1 Hz stand for 48 kHz.
    static double effectiveRate(double sampleRate) { return sampleRate > 1.0 ? sampleRate : kModelRate; }
    // Island latency in host samples for a host rate (0 when the model runs directly).
    static int latencyForRate(double sampleRate);

    void prepare(double sampleRate, int maximumBlockSize);
    void process(neural::DSP& model, double* input, double* output, int numSamples);
    void processActive(neural::DSP& model, float* samples, int numSamples);

    int getLatency() const { return latencySamples; }
    bool isActive() const { return active; }
    // Largest frame count one call can pass to the model: the resampled path caps it at the size of its
    // model-rate buffer, the direct path at the chunk size.
    int getMaxModelBlock() const;

private:
    void designGuards();

    bool active = false;
    bool hostRateFilters = false;
    bool modelRateFilters = false;
    double hostRate = kModelRate;
    double hostPerModel = 1.0;
    double modelPerHost = 1.0;
    int maxBlockSize = 1;
    int latencySamples = 0;
    LagrangeResampler inputInterpolator;
    LagrangeResampler outputInterpolator;
    // Guard pairs: JUCE's low-pass designs, run by the biquad (the same operations as JUCE's filter).
    RBJBiquad inputLowPassA, inputLowPassB;
    RBJBiquad outputLowPassA, outputLowPassB;
    RBJBiquad modelLowPassA, modelLowPassB;
    std::vector<float> blockScratch;
    // Each FIFO keeps the interpolator's five-sample history in front of its read index.
    std::vector<float> inputFifo;
    std::vector<float> outputFifo;
    std::vector<float> modelSamples;
    std::vector<double> modelIoBuffer;
    size_t inputReadIndex = 0;
    size_t outputReadIndex = 0;
};
} // namespace velmora_sound
