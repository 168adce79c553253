// The audio callback: the whole signal chain, chunked by the scratch size, and the meters.
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kMeterFloorDb = -60.0f;
constexpr float kRmsSineOffsetDb = 3.0103f;

float decibelsToGain(float dB)
{
    return dB > -100.0f ? std::pow(10.0f, dB * 0.05f) : 0.0f;
}

float peakToDb(float peak)
{
    if(peak <= 1e-12f)
        return kMeterFloorDb;
    return std::max(kMeterFloorDb, std::max(-100.0f, 20.0f * std::log10(peak)));
}

void raiseTo(std::atomic<float>& meter, float value)
{
    float current = meter.load(std::memory_order_relaxed);
    while(value > current && !meter.compare_exchange_weak(current, value, std::memory_order_relaxed))
    {
    }
}

template <typename Sample> float peakOf(const Sample* samples, int n)
{
    float peak = 0.0f;
    for(int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(static_cast<float>(samples[i])));
    return peak;
}

// Mixes one pedal stage of one channel: delayed dry against the model output.
struct DryWet
{
    double dryWeight;
    double wetWeight;
};

// A pedal's output on one channel: the dry signal delayed by the island latency, mixed with the model output
// (or with itself when the pedal has no wet signal).
template <typename DelayLine>
void mixPedal(DelayLine& line, const double* dry, const double* wet, double* out, int n, DryWet weights)
{
    if(line.delaySamples == 0)
    {
        for(int i = 0; i < n; ++i)
            out[i] = dry[i] * weights.dryWeight + (wet != nullptr ? wet[i] : dry[i]) * weights.wetWeight;
        return;
    }
    int writeIndex = line.writeIndex;
    for(int i = 0; i < n; ++i)
    {
        auto& slot = line.buffer[static_cast<size_t>(writeIndex)];
        const double d = slot;
        slot = dry[i];
        if(++writeIndex == line.delaySamples)
            writeIndex = 0;
        out[i] = d * weights.dryWeight + (wet != nullptr ? wet[i] : d) * weights.wetWeight;
    }
    line.writeIndex = writeIndex;
}

// The tone section, the output gain and the 20 Hz high-pass of one channel, copied into locals while a
// chunk runs so that the filter states stay in registers (stores into the host buffer could alias them).
struct OutputChain
{
    RBJBiquad low, high, mid, dc;
};

// Runs the chains of `Channels` channels over n samples in two passes (tone section; output gain and
// high-pass), every channel in the same loop: the passes keep the states in registers and the channels'
// recursions overlap in the processor's pipeline.
template <int Channels>
void runOutputChains(std::array<OutputChain, 2>& chains, const std::array<const double*, 2>& in,
                     const std::array<float*, 2>& out, float gain, int n)
{
    std::array<OutputChain, Channels> c;
    for(int ch = 0; ch < Channels; ++ch)
        c[ch] = chains[ch];
    for(int i = 0; i < n; ++i)
        for(int ch = 0; ch < Channels; ++ch)
        {
            float y = c[ch].low.process(static_cast<float>(in[ch][i]));
            y = c[ch].high.process(y);
            out[ch][i] = c[ch].mid.process(y);
        }
    for(int i = 0; i < n; ++i)
        for(int ch = 0; ch < Channels; ++ch)
            out[ch][i] = c[ch].dc.process(out[ch][i] * gain);
    for(int ch = 0; ch < Channels; ++ch)
        chains[ch] = c[ch];
}
} // namespace

void DrovenmarkAudioProcessor::RollingRmsDetector::resize(int windowSize)
{
    squares.assign(static_cast<size_t>(std::max(1, windowSize)), 0.0f);
    index = 0;
    runningSum = 0.0;
}

template <typename Sample>
float DrovenmarkAudioProcessor::RollingRmsDetector::update(const Sample* samples, int n)
{
    if(squares.empty() || samples == nullptr)
        return kMeterFloorDb;
    for(int i = 0; i < n; ++i)
        push(static_cast<float>(samples[i]));
    return level();
}

template <typename Sample>
std::array<float, 2>
DrovenmarkAudioProcessor::RollingRmsDetector::updateBoth(RollingRmsDetector& a, const Sample* samplesA,
                                                         RollingRmsDetector& b, const Sample* samplesB, int n)
{
    if(a.squares.empty() || b.squares.empty() || samplesA == nullptr || samplesB == nullptr)
        return {a.update(samplesA, n), b.update(samplesB, n)};
    for(int i = 0; i < n; ++i)
    {
        a.push(static_cast<float>(samplesA[i]));
        b.push(static_cast<float>(samplesB[i]));
    }
    return {a.level(), b.level()};
}

float DrovenmarkAudioProcessor::RollingRmsDetector::level()
{
    const size_t window = squares.size();
    // An infinite or NaN sample would leave the running sum non-finite for good (inf - inf): start the window
    // again so the meter recovers.
    if(!std::isfinite(runningSum))
        resize(static_cast<int>(window));
    const auto rms = static_cast<float>(std::sqrt(std::max(0.0, runningSum / static_cast<double>(window))));
    if(rms <= 1e-12f)
        return kMeterFloorDb;
    return std::max(kMeterFloorDb, std::max(-100.0f, 20.0f * std::log10(rms)) + kRmsSineOffsetDb);
}

void DrovenmarkAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();

    if(numOut > numIn && !buffer.hasBeenCleared())
        for(int c = numIn; c < numOut; ++c)
            buffer.clear(c, 0, numSamples);
    if(numSamples < 1 || numOut < 1)
        return;

    updateTightFilterIfNeeded();
    updateEqFilters();

    const int m = std::min(numIn, numOut);
    if(m < 1)
        return;
    const int channels = std::min(m, 2);

    // Offline (a host's export), a profile change must be in place from the block that brought it, whatever
    // the loader thread's pace, so that every export comes out the same. The block waits for the loader here,
    // before it counts itself in: counted in, it would hold up the loader's retire wait. JUCE's VST3 client
    // sets the offline flag from each process call's mode just before the block, after applying the host's
    // parameter changes for it.
    if(isNonRealtime())
        waitForLoadsBeforeOfflineBlock();

    audioCallbacksInFlight.fetch_add(1);
    struct CallbackCounter
    {
        DrovenmarkAudioProcessor& p;
        ~CallbackCounter()
        {
            p.audioBlockCounter.fetch_add(1);
            p.audioCallbacksInFlight.fetch_sub(1);
        }
    } counter{*this};

    // Sequentially consistent (not just acquire) to pair with the hand-over's retire wait.
    std::array<ResamplingModel*, 2> modelsA{activeModelsA[0].load(), nullptr};
    std::array<ResamplingModel*, 2> modelsB{activeModelsB[0].load(), nullptr};
    if(m != 1)
    {
        modelsA[1] = activeModelsA[1].load();
        modelsB[1] = activeModelsB[1].load();
    }

    const float inputGain = decibelsToGain(raw.input->load());
    const bool gateOn = raw.gateActive->load() > 0.5f;
    const auto gateThreshold = static_cast<double>(raw.gateThreshold->load());
    const bool bypassA = raw.pedalABypass->load() > 0.5f;
    const bool bypassB = raw.pedalBBypass->load() > 0.5f;
    const float mixA = juce::jlimit(0.0f, 1.0f, raw.pedalAMix->load());
    const float mixB = juce::jlimit(0.0f, 1.0f, raw.pedalBMix->load());
    const float outputGain = decibelsToGain(raw.output->load());

    struct PedalStage
    {
        const std::array<ResamplingModel*, 2>& models;
        bool bypass;
        DryWet weights;
        std::array<std::vector<double>, 2>& wet;
        size_t firstDelayLine;
    };
    const PedalStage pedals[2] = {
        {modelsA, bypassA, {static_cast<double>(1.0f - mixA), static_cast<double>(mixA)}, wetScratchA, 0},
        {modelsB, bypassB, {static_cast<double>(1.0f - mixB), static_cast<double>(mixB)}, wetScratchB, 2},
    };

    const int scratchSize = static_cast<int>(mainScratch[0].size());
    for(int offset = 0; offset < numSamples; offset += scratchSize)
    {
        const int n = std::min(numSamples - offset, scratchSize);
        const auto count = static_cast<size_t>(n);

        // a. Input gain. A non-finite host sample becomes silence here, before any recursive stage sees it.
        for(int c = 0; c < channels; ++c)
        {
            const float* in = buffer.getReadPointer(c, offset);
            double* x = mainScratch[static_cast<size_t>(c)].data();
            for(int i = 0; i < n; ++i)
            {
                const float s = std::isfinite(in[i]) ? in[i] : 0.0f;
                x[i] = static_cast<double>(s * inputGain);
            }
        }

        // b, c. Input meters; a mono input feeds both channels of the meters.
        {
            const double* x0 = mainScratch[0].data();
            const double* x1 = mainScratch[m == 1 ? 0 : 1].data();
            raiseTo(inputPeakDb[0], peakToDb(peakOf(x0, n)));
            raiseTo(inputPeakDb[1], peakToDb(peakOf(x1, n)));
            const auto rms = RollingRmsDetector::updateBoth(inputRms[0], x0, inputRms[1], x1, n);
            inputRmsDb[0].store(rms[0], std::memory_order_relaxed);
            inputRmsDb[1].store(rms[1], std::memory_order_relaxed);
        }

        // d, e. Gate and tight filter.
        if(gateOn)
            updateGate(gateThreshold, channels, n);
        if(channels == 2)
            RBJHighPass::processPair(tightFilters[0], mainScratch[0].data(), tightFilters[1],
                                     mainScratch[1].data(), n);
        else
            tightFilters[0].process(mainScratch[0], n);

        // f, g. Pedal A, then pedal B on its output.
        for(const auto& pedal : pedals)
        {
            std::array<ResamplingModel*, 2> wetModels{};
            for(size_t c = 0; c < static_cast<size_t>(channels); ++c)
            {
                const double* x = mainScratch[c].data();
                std::copy(x, x + count, dryScratch[c].data());
                std::fill(pedal.wet[c].begin(), pedal.wet[c].begin() + n, 0.0);
                wetModels[c] = pedal.bypass ? nullptr : pedal.models[c];
            }
            if(wetModels[0] != nullptr && wetModels[1] != nullptr)
                ResamplingModel::processPair(*wetModels[0], mainScratch[0].data(), pedal.wet[0].data(),
                                             *wetModels[1], mainScratch[1].data(), pedal.wet[1].data(), n);
            else
                for(size_t c = 0; c < static_cast<size_t>(channels); ++c)
                    if(wetModels[c] != nullptr)
                        wetModels[c]->process(mainScratch[c].data(), pedal.wet[c].data(), n);

            for(size_t c = 0; c < static_cast<size_t>(channels); ++c)
                mixPedal(dryDelayLines[pedal.firstDelayLine + c], dryScratch[c].data(),
                         wetModels[c] != nullptr ? pedal.wet[c].data() : nullptr, mainScratch[c].data(), n,
                         pedal.weights);
        }

        // h, i. Tone section, output gain and the 20 Hz high-pass, both channels in one loop. The recursive
        // stages restart from a clear state at the next chunk when theirs has gone non-finite.
        std::array<OutputChain, 2> chains;
        std::array<const double*, 2> in{};
        std::array<float*, 2> out{};
        for(size_t c = 0; c < static_cast<size_t>(channels); ++c)
        {
            chains[c] = {lowShelf[c], highShelf[c], midPeak[c], dcBlockers[c]};
            in[c] = mainScratch[c].data();
            out[c] = buffer.getWritePointer(static_cast<int>(c), offset);
        }
        if(channels == 2)
            runOutputChains<2>(chains, in, out, outputGain, n);
        else
            runOutputChains<1>(chains, in, out, outputGain, n);
        for(size_t c = 0; c < static_cast<size_t>(channels); ++c)
        {
            OutputChain& chain = chains[c];
            chain.low.recoverIfNonFinite();
            chain.high.recoverIfNonFinite();
            chain.mid.recoverIfNonFinite();
            chain.dc.recoverIfNonFinite();
            lowShelf[c] = chain.low;
            highShelf[c] = chain.high;
            midPeak[c] = chain.mid;
            dcBlockers[c] = chain.dc;
        }
        // An output channel without an input (cleared above) still runs its high-pass.
        for(size_t c = static_cast<size_t>(channels); c < static_cast<size_t>(std::min(numOut, 2)); ++c)
        {
            RBJBiquad dc = dcBlockers[c];
            float* silent = buffer.getWritePointer(static_cast<int>(c), offset);
            for(int i = 0; i < n; ++i)
                silent[i] = dc.process(silent[i]);
            dc.recoverIfNonFinite();
            dcBlockers[c] = dc;
        }
    }

    if(!buffer.hasBeenCleared())
        for(int c = channels; c < numOut; ++c)
            buffer.clear(c, 0, numSamples);

    const float* out0 = buffer.getReadPointer(0);
    const float* out1 = buffer.getReadPointer(numOut < 2 ? 0 : 1);
    raiseTo(outputPeakDb[0], peakToDb(peakOf(out0, numSamples)));
    raiseTo(outputPeakDb[1], peakToDb(peakOf(out1, numSamples)));
    const auto rms = RollingRmsDetector::updateBoth(outputRms[0], out0, outputRms[1], out1, numSamples);
    outputRmsDb[0].store(rms[0], std::memory_order_relaxed);
    outputRmsDb[1].store(rms[1], std::memory_order_relaxed);
}
