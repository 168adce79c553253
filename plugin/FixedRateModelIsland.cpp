#include "FixedRateModelIsland.h"

#include "neural/dsp.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace velmora_sound
{
namespace
{
constexpr float kButterworthQ1 = 0.5411961f;
constexpr float kButterworthQ2 = 1.3065629f;
constexpr float kGuardCutoff = 21500.0f;
constexpr size_t kCompactionThreshold = 4096;
constexpr size_t kLookAheadGuard = 4;
constexpr size_t kOutputPrefill = 16;
constexpr size_t kHistory = LagrangeResampler::historySize;

void setLowPass(RBJBiquad& filter, double rate, float cutoff, float q)
{
    filter.setNormalised(
        juce::dsp::IIR::Coefficients<float>::makeLowPass(rate, cutoff, q)->getRawCoefficients());
    filter.reset();
}

// One sample through a guard pair. A non-finite result is replaced by 0 and the pair restarts from a clear
// state, so a single bad sample does not silence the path until the next prepare.
inline float guardSample(RBJBiquad& a, RBJBiquad& b, float x)
{
    const float y = b.process(a.process(x));
    if(std::isfinite(y))
        return y;
    a.reset();
    b.reset();
    return 0.0f;
}

// Samples through a guard pair in place, with the pair held in locals (registers) meanwhile.
void guard(RBJBiquad& first, RBJBiquad& second, float* samples, size_t n)
{
    RBJBiquad a = first, b = second;
    for(size_t i = 0; i < n; ++i)
        samples[i] = guardSample(a, b, samples[i]);
    first = a;
    second = b;
}

// Two channels' guard pairs in one loop: their recursions overlap in the processor's pipeline.
void guardBoth(RBJBiquad& firstA, RBJBiquad& secondA, float* a, RBJBiquad& firstB, RBJBiquad& secondB,
               float* b, size_t n)
{
    RBJBiquad a1 = firstA, a2 = secondA, b1 = firstB, b2 = secondB;
    for(size_t i = 0; i < n; ++i)
    {
        a[i] = guardSample(a1, a2, a[i]);
        b[i] = guardSample(b1, b2, b[i]);
    }
    firstA = a1;
    secondA = a2;
    firstB = b1;
    secondB = b2;
}

// Drops the consumed front of a FIFO in place once it is past half of the stored samples, keeping the
// interpolator's history in front of the read index.
void compact(std::vector<float>& fifo, size_t& readIndex)
{
    if(readIndex > kCompactionThreshold && 2 * readIndex > fifo.size())
    {
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(readIndex - kHistory));
        readIndex = kHistory;
    }
}

// Reserves at least `capacity` elements and, when that takes new memory, writes all of it once, so that its
// pages are mapped here, on the preparing thread, and not on the audio thread when the FIFO first grows
// into them.
void reserveTouched(std::vector<float>& fifo, size_t capacity)
{
    const size_t before = fifo.capacity();
    fifo.reserve(capacity);
    if(fifo.capacity() != before)
        fifo.resize(fifo.capacity());
    fifo.clear();
}

// An empty stream: the interpolator's history of zeros, then `prefill` zeros to read.
void restart(std::vector<float>& fifo, size_t& readIndex, size_t prefill)
{
    fifo.assign(kHistory + prefill, 0.0f);
    readIndex = kHistory;
}
} // namespace

int FixedRateModelIsland::latencyForRate(double sampleRate)
{
    const double rate = effectiveRate(sampleRate);
    if(std::abs(rate - kModelRate) <= 0.5)
        return 0;
    const double r = rate / kModelRate;
    if(rate < kModelRate)
        return static_cast<int>(std::lround(16.0 * r)) + 4;
    return static_cast<int>(std::lround(16.0 * r)) + static_cast<int>(std::ceil(4.0 * r)) + 2;
}

int FixedRateModelIsland::getMaxModelBlock() const
{
    return active ? static_cast<int>(modelSamples.size()) : maxBlockSize;
}

void FixedRateModelIsland::prepare(double sampleRate, int maximumBlockSize)
{
    hostRate = effectiveRate(sampleRate);
    active = std::abs(hostRate - kModelRate) > 0.5;
    maxBlockSize = std::max(1, maximumBlockSize);

    inputFifo.clear();
    outputFifo.clear();
    inputReadIndex = 0;
    outputReadIndex = 0;
    inputInterpolator.reset();
    outputInterpolator.reset();
    latencySamples = 0;
    hostRateFilters = false;
    modelRateFilters = false;
    blockScratch.resize(static_cast<size_t>(std::max(1, maxBlockSize))); // written before it is read

    if(!active)
    {
        modelSamples.clear();
        modelIoBuffer.clear();
        return;
    }

    hostPerModel = hostRate / kModelRate;
    modelPerHost = kModelRate / hostRate;
    const auto n = static_cast<size_t>(4 * std::max(64, maxBlockSize));
    const auto m = static_cast<size_t>(std::ceil(static_cast<double>(n) / hostPerModel));
    // The model count of one call is capped at the size of these buffers, and the inner model is prepared
    // for it: the most that can arrive. After a call fewer than 5 + 2 r samples stay unread (r =
    // hostPerModel; the interpolator's position ends in [r, 1 + r)), a chunk adds at most maxBlockSize, so
    // k = floor((unread - 4) / r) stays below (maxBlockSize + 1) / r + 2 and the cap never holds samples
    // back.
    const auto modelBlock = static_cast<size_t>(std::ceil((maxBlockSize + 1) / hostPerModel)) + 2;
    // Written before they are read on every call: sized, not cleared.
    modelSamples.resize(modelBlock);
    modelIoBuffer.resize(modelBlock);

    reserveTouched(inputFifo, 8 * n + 8192);
    reserveTouched(outputFifo, 8 * m + 8448);
    restart(inputFifo, inputReadIndex, 0);
    restart(outputFifo, outputReadIndex, kOutputPrefill);

    designGuards();
    latencySamples = latencyForRate(hostRate);
}

void FixedRateModelIsland::designGuards()
{
    if(hostRate > kModelRate)
    {
        hostRateFilters = true;
        setLowPass(inputLowPassA, hostRate, kGuardCutoff, kButterworthQ1);
        setLowPass(outputLowPassA, hostRate, kGuardCutoff, kButterworthQ1);
        setLowPass(inputLowPassB, hostRate, kGuardCutoff, kButterworthQ2);
        setLowPass(outputLowPassB, hostRate, kGuardCutoff, kButterworthQ2);
    }
    else
    {
        modelRateFilters = true;
        const auto cutoff = static_cast<float>(std::min(21500.0, 0.45 * hostRate));
        setLowPass(modelLowPassA, kModelRate, cutoff, kButterworthQ1);
        setLowPass(modelLowPassB, kModelRate, cutoff, kButterworthQ2);
    }
}

void FixedRateModelIsland::process(neural::DSP& model, double* input, double* output, int numSamples)
{
    if(numSamples < 1 || input == nullptr || output == nullptr)
        return;
    const int chunk = std::max(1, maxBlockSize);
    for(int offset = 0; offset < numSamples; offset += chunk)
    {
        const int count = std::min(numSamples - offset, chunk);
        if(!active)
        {
            double* in[1] = {input + offset};
            double* out[1] = {output + offset};
            model.process(in, out, count);
            continue;
        }
        toScratch(input + offset, count);
        processActive(model, blockScratch.data(), count);
        fromScratch(output + offset, count);
    }
}

void FixedRateModelIsland::processPair(FixedRateModelIsland& a, neural::DSP& modelA, double* inputA,
                                       double* outputA, FixedRateModelIsland& b, neural::DSP& modelB,
                                       double* inputB, double* outputB, int numSamples)
{
    const bool alike = a.active && b.active && a.hostRate == b.hostRate && a.maxBlockSize == b.maxBlockSize;
    if(!alike || numSamples < 1 || inputA == nullptr || outputA == nullptr || inputB == nullptr ||
       outputB == nullptr)
    {
        a.process(modelA, inputA, outputA, numSamples);
        b.process(modelB, inputB, outputB, numSamples);
        return;
    }
    const int chunk = std::max(1, a.maxBlockSize);
    for(int offset = 0; offset < numSamples; offset += chunk)
    {
        const int count = std::min(numSamples - offset, chunk);
        const auto n = static_cast<size_t>(count);
        a.toScratch(inputA + offset, count);
        b.toScratch(inputB + offset, count);
        float* samplesA = a.blockScratch.data();
        float* samplesB = b.blockScratch.data();

        if(a.hostRateFilters)
            guardBoth(a.inputLowPassA, a.inputLowPassB, samplesA, b.inputLowPassA, b.inputLowPassB, samplesB,
                      n);
        const int kA = a.feedInput(samplesA, count);
        const int kB = b.feedInput(samplesB, count);
        if(kA > 0 && kA == kB && a.inputInterpolator.inStepWith(b.inputInterpolator))
        {
            const int consumed = LagrangeResampler::processPair(
                a.hostPerModel, a.inputInterpolator, a.inputFifo.data() + a.inputReadIndex,
                a.modelSamples.data(), b.inputInterpolator, b.inputFifo.data() + b.inputReadIndex,
                b.modelSamples.data(), kA);
            a.advanceInput(consumed);
            b.advanceInput(consumed);
        }
        else
        {
            a.interpolateInput(kA);
            b.interpolateInput(kB);
        }
        a.runInnerModel(modelA, kA);
        b.runInnerModel(modelB, kB);
        if(a.modelRateFilters)
        {
            // The streams of a pedal's two channels are alike, so the counts agree; any rest runs alone.
            const int both = std::min(kA, kB);
            guardBoth(a.modelLowPassA, a.modelLowPassB, a.modelSamples.data(), b.modelLowPassA,
                      b.modelLowPassB, b.modelSamples.data(), static_cast<size_t>(both));
            guard(a.modelLowPassA, a.modelLowPassB, a.modelSamples.data() + both,
                  static_cast<size_t>(kA - both));
            guard(b.modelLowPassA, b.modelLowPassB, b.modelSamples.data() + both,
                  static_cast<size_t>(kB - both));
        }
        a.queueModelOutput(kA);
        b.queueModelOutput(kB);
        if(a.canServe(count) && b.canServe(count) && a.outputInterpolator.inStepWith(b.outputInterpolator))
        {
            const int consumed = LagrangeResampler::processPair(
                a.modelPerHost, a.outputInterpolator, a.outputFifo.data() + a.outputReadIndex, samplesA,
                b.outputInterpolator, b.outputFifo.data() + b.outputReadIndex, samplesB, count);
            a.advanceOutput(consumed);
            b.advanceOutput(consumed);
        }
        else
        {
            a.readOutput(samplesA, count);
            b.readOutput(samplesB, count);
        }
        if(a.hostRateFilters)
            guardBoth(a.outputLowPassA, a.outputLowPassB, samplesA, b.outputLowPassA, b.outputLowPassB,
                      samplesB, n);

        a.fromScratch(outputA + offset, count);
        b.fromScratch(outputB + offset, count);
    }
}

void FixedRateModelIsland::toScratch(const double* input, int count)
{
    for(int i = 0; i < count; ++i)
        blockScratch[static_cast<size_t>(i)] = static_cast<float>(input[i]);
}

void FixedRateModelIsland::fromScratch(double* output, int count) const
{
    for(int i = 0; i < count; ++i)
        output[i] = static_cast<double>(blockScratch[static_cast<size_t>(i)]);
}

void FixedRateModelIsland::processActive(neural::DSP& model, float* samples, int numSamples)
{
    const auto n = static_cast<size_t>(std::max(0, numSamples));
    if(n > 0 && hostRateFilters)
        guard(inputLowPassA, inputLowPassB, samples, n);
    const int k = feedInput(samples, numSamples);
    interpolateInput(k);
    runInnerModel(model, k);
    if(modelRateFilters)
        guard(modelLowPassA, modelLowPassB, modelSamples.data(), static_cast<size_t>(k));
    queueModelOutput(k);
    readOutput(samples, numSamples);
    if(hostRateFilters)
        guard(outputLowPassA, outputLowPassB, samples, n);
}

int FixedRateModelIsland::feedInput(const float* samples, int numSamples)
{
    compact(inputFifo, inputReadIndex);
    inputFifo.insert(inputFifo.end(), samples, samples + std::max(0, numSamples));
    const auto unread = static_cast<double>(inputFifo.size() - inputReadIndex);
    const int k =
        static_cast<int>(std::floor((unread - static_cast<double>(kLookAheadGuard)) / hostPerModel));
    return k < 0 ? 0 : std::min(k, static_cast<int>(modelSamples.size()));
}

void FixedRateModelIsland::interpolateInput(int k)
{
    if(k > 0)
        advanceInput(inputInterpolator.process(hostPerModel, inputFifo.data() + inputReadIndex,
                                               modelSamples.data(), k));
}

void FixedRateModelIsland::advanceInput(int consumed)
{
    if(consumed > 0)
        inputReadIndex += static_cast<size_t>(consumed);
}

void FixedRateModelIsland::runInnerModel(neural::DSP& model, int k)
{
    if(k < 1)
        return;
    for(int i = 0; i < k; ++i)
        modelIoBuffer[static_cast<size_t>(i)] = static_cast<double>(modelSamples[static_cast<size_t>(i)]);
    double* io[1] = {modelIoBuffer.data()};
    model.process(io, io, k);
    for(int i = 0; i < k; ++i)
        modelSamples[static_cast<size_t>(i)] = static_cast<float>(modelIoBuffer[static_cast<size_t>(i)]);
}

void FixedRateModelIsland::queueModelOutput(int k)
{
    if(k < 1)
        return;
    compact(outputFifo, outputReadIndex);
    outputFifo.insert(outputFifo.end(), modelSamples.begin(), modelSamples.begin() + k);
}

bool FixedRateModelIsland::canServe(int numSamples) const
{
    const auto available = outputFifo.size() - outputReadIndex;
    const auto need = static_cast<size_t>(std::ceil(static_cast<double>(numSamples) * modelPerHost));
    return available >= need;
}

void FixedRateModelIsland::readOutput(float* samples, int numSamples)
{
    if(!canServe(numSamples))
        std::fill(samples, samples + std::max(0, numSamples), 0.0f);
    else
        advanceOutput(outputInterpolator.process(modelPerHost, outputFifo.data() + outputReadIndex, samples,
                                                 numSamples));
}

void FixedRateModelIsland::advanceOutput(int consumed)
{
    if(consumed > 0)
        outputReadIndex += static_cast<size_t>(consumed);
}
} // namespace velmora_sound
