#pragma once

#include "FixedRateModelIsland.h"
#include "neural/dsp.h"

#include <memory>

/**
 * A one-channel model wrapper that runs its inner model at 48 kHz inside a FixedRateModelIsland, whatever the
 * host rate; reports the island latency.
 * Trap: Reset prepares the inner model for the island's largest model-rate call, not just for the host block
 * converted to 48 kHz, so the audio thread never makes the inner model grow.
 */
class ResamplingModel : public neural::DSP
{
public:
    ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate);
    /// Prepared for `maxBlockSize` at once: the state of the two-argument constructor followed by
    /// `Reset(sampleRate, maxBlockSize)`, without sizing the inner model for the provisional block first.
    ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate, int maxBlockSize);
    ~ResamplingModel() override;

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    void Reset(double sample_rate, int max_buffer_size) override;

    void process(double* input, double* output, int numFrames);
    // Both models' `process` (a pedal's two channels), with the islands' guard filters in one loop.
    static void processPair(ResamplingModel& a, double* inputA, double* outputA, ResamplingModel& b,
                            double* inputB, double* outputB, int numFrames);
    int getLatency() const { return island.getLatency(); }
    double getEncapsulatedSampleRate() const { return velmora_sound::FixedRateModelIsland::kModelRate; }
    neural::DSP* getEncapsulatedModel() const { return encapsulatedModel.get(); }

private:
    void mirrorMetadata();
    void resetInnerModel(int maxFrames);

    std::unique_ptr<neural::DSP> encapsulatedModel;
    velmora_sound::FixedRateModelIsland island;
};
