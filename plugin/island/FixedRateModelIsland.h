#pragma once

#include "LagrangeResampler.h"
#include "dsp/RbjFilters.h"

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
    // `process` on two islands prepared alike (a pedal's two channels) over the same count, with both
    // islands' guard filters in one loop; the same samples as two `process` calls.
    static void processPair(FixedRateModelIsland& a, neural::DSP& modelA, double* inputA, double* outputA,
                            FixedRateModelIsland& b, neural::DSP& modelB, double* inputB, double* outputB,
                            int numSamples);

    int getLatency() const { return latencySamples; }
    bool isActive() const { return active; }
    // Largest frame count one call can pass to the model: the resampled path caps it at the size of its
    // model-rate buffer, the direct path at the chunk size.
    int getMaxModelBlock() const;

private:
    void designGuards();
    void toScratch(const double* input, int count);
    void fromScratch(double* output, int count) const;
    // The steps of the resampled path: the chunk into the input FIFO (returns the model sample count k), the
    // input interpolator (k samples into modelSamples), the model on them, the k model samples into the
    // output FIFO, and the host-rate output from the FIFO, or silence on an underrun.
    int feedInput(const float* samples, int numSamples);
    void interpolateInput(int k);
    void advanceInput(int consumed);
    void runInnerModel(neural::DSP& model, int k);
    void queueModelOutput(int k);
    bool canServe(int numSamples) const;
    void readOutput(float* samples, int numSamples);
    void advanceOutput(int consumed);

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
