#include "ResamplingModel.h"

#include <algorithm>

namespace
{
constexpr int kProvisionalBlockSize = 2048;

double effectiveRate(double sampleRate) { return sampleRate > 1.0 ? sampleRate : 48000.0; }
} // namespace

ResamplingModel::ResamplingModel(std::unique_ptr<neural::DSP> model, double sampleRate)
    : neural::DSP(1, 1, sampleRate), encapsulatedModel(std::move(model))
{
    if (encapsulatedModel != nullptr)
    {
        if (encapsulatedModel->HasLoudness())
            SetLoudness(encapsulatedModel->GetLoudness());
        if (encapsulatedModel->HasInputLevel())
            SetInputLevel(encapsulatedModel->GetInputLevel());
        if (encapsulatedModel->HasOutputLevel())
            SetOutputLevel(encapsulatedModel->GetOutputLevel());
    }
    prepareIsland(sampleRate, kProvisionalBlockSize);
}

ResamplingModel::~ResamplingModel() = default;

void ResamplingModel::prepareIsland(double sampleRate, int maxBufferSize)
{
    const double rate = effectiveRate(sampleRate);
    expected_sample_rate = rate;
    island.prepare(rate, std::max(1, maxBufferSize));
    if (encapsulatedModel != nullptr)
    {
        encapsulatedModel->SetPrewarmOnReset(false);
        encapsulatedModel->Reset(getEncapsulatedSampleRate(), std::max(1, island.getMaxModelBlock()));
    }
}

void ResamplingModel::Reset(double sample_rate, int max_buffer_size) { prepareIsland(sample_rate, max_buffer_size); }

void ResamplingModel::prewarm()
{
    if (encapsulatedModel != nullptr)
        encapsulatedModel->prewarm();
}

void ResamplingModel::process(double** input, double** output, int num_frames)
{
    if (input == nullptr || output == nullptr)
        return;
    process(input[0], output[0], num_frames);
}

void ResamplingModel::process(double* input, double* output, int numFrames)
{
    if (numFrames < 1 || encapsulatedModel == nullptr)
        return;
    island.process(*encapsulatedModel, input, output, numFrames);
}
