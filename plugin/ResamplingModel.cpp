#include "ResamplingModel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kProvisionalBlockSize = 2048;
} // namespace

ResamplingModel::ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate)
    : neural::DSP(1, 1, sampleRate), encapsulatedModel(std::move(model))
{
    mirrorMetadata();
    // A provisional preparation: the loader resets the wrapper for the real block size right away, so the
    // inner model only gets the provisional block converted to 48 kHz here, not the island's larger bound.
    const double rate = velmora_sound::FixedRateModelIsland::effectiveRate(sampleRate);
    expected_sample_rate = rate;
    island.prepare(rate, kProvisionalBlockSize);
    resetInnerModel(static_cast<int>(std::ceil(kProvisionalBlockSize * getEncapsulatedSampleRate() / rate)));
}

ResamplingModel::ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate, int maxBlockSize)
    : neural::DSP(1, 1, sampleRate), encapsulatedModel(std::move(model))
{
    mirrorMetadata();
    Reset(sampleRate, maxBlockSize);
}

ResamplingModel::~ResamplingModel() = default;

void ResamplingModel::mirrorMetadata()
{
    if(encapsulatedModel == nullptr)
        return;
    if(encapsulatedModel->HasLoudness())
        SetLoudness(encapsulatedModel->GetLoudness());
    if(encapsulatedModel->HasInputLevel())
        SetInputLevel(encapsulatedModel->GetInputLevel());
    if(encapsulatedModel->HasOutputLevel())
        SetOutputLevel(encapsulatedModel->GetOutputLevel());
}

void ResamplingModel::resetInnerModel(int maxFrames)
{
    if(encapsulatedModel == nullptr)
        return;
    encapsulatedModel->SetPrewarmOnReset(false);
    encapsulatedModel->Reset(getEncapsulatedSampleRate(), std::max(1, maxFrames));
}

void ResamplingModel::Reset(double sample_rate, int max_buffer_size)
{
    const double rate = velmora_sound::FixedRateModelIsland::effectiveRate(sample_rate);
    expected_sample_rate = rate;
    island.prepare(rate, std::max(1, max_buffer_size));
    // The inner model is prepared for the largest count the island can hand it in one call (a few samples
    // more than the host block converted to 48 kHz), so processing never makes it grow on the audio thread.
    resetInnerModel(island.getMaxModelBlock());
}

void ResamplingModel::prewarm()
{
    if(encapsulatedModel != nullptr)
        encapsulatedModel->prewarm();
}

void ResamplingModel::process(double** input, double** output, int num_frames)
{
    if(input == nullptr || output == nullptr)
        return;
    process(input[0], output[0], num_frames);
}

void ResamplingModel::process(double* input, double* output, int numFrames)
{
    if(numFrames < 1 || encapsulatedModel == nullptr)
        return;
    island.process(*encapsulatedModel, input, output, numFrames);
}

void ResamplingModel::processPair(ResamplingModel& a, double* inputA, double* outputA, ResamplingModel& b,
                                  double* inputB, double* outputB, int numFrames)
{
    if(numFrames < 1 || a.encapsulatedModel == nullptr || b.encapsulatedModel == nullptr)
    {
        a.process(inputA, outputA, numFrames);
        b.process(inputB, outputB, numFrames);
        return;
    }
    velmora_sound::FixedRateModelIsland::processPair(a.island, *a.encapsulatedModel, inputA, outputA,
                                                     b.island, *b.encapsulatedModel, inputB, outputB,
                                                     numFrames);
}
