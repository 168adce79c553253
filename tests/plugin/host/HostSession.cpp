/*
 * Loads the first VST3 class in a bundle through JUCE's hosting layer, feeds a mono signal to both
 * channels of the instance block by block, and reduces samples to peak and RMS levels in dB.
 * describe scans with a VST3 format of its own, and instantiate then creates the instance from the
 * first description through a shared format manager.
 */
#include "HostSession.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace drovenmark_host
{
namespace
{
juce::AudioPluginFormatManager& formats()
{
    // Built once, and filled with JUCE's default formats on first use; later calls reuse it.
    static juce::AudioPluginFormatManager manager;
    if(manager.getNumFormats() == 0)
        manager.addDefaultFormats();
    return manager;
}
} // namespace

juce::OwnedArray<juce::PluginDescription> HostSession::describe(const juce::File& bundle)
{
    juce::OwnedArray<juce::PluginDescription> types;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    return types;
}

std::unique_ptr<juce::AudioPluginInstance>
HostSession::instantiate(const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    const auto types = describe(bundle);
    if(types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    // Only the first description is used, even when the bundle holds several classes.
    return formats().createPluginInstance(*types[0], sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::instantiateOrReport(const juce::File& bundle,
                                                                            double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = instantiate(bundle, sampleRate, blockSize, error);
    if(instance == nullptr)
        std::cerr << "drovenmark_host: cannot load " << bundle.getFullPathName() << ": " << error
                  << std::endl;
    return instance;
}

std::vector<std::vector<float>> HostSession::process(juce::AudioPluginInstance& instance,
                                                     const std::vector<float>& input, int blockSize)
{
    // Two output channels, each as long as the input and zero-filled, written block by block
    // below.
    std::vector<std::vector<float>> output(2, std::vector<float>(input.size(), 0.0f));
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for(size_t offset = 0; offset < input.size(); offset += static_cast<size_t>(blockSize))
    {
        // The last block may be short. Example: 1000 samples at blockSize 512 give blocks of 512
        // and 488, and the buffer is resized so processBlock sees exactly n samples. It never
        // grows past its first allocation, so no reallocation happens.
        const int n = static_cast<int>(std::min(input.size() - offset, static_cast<size_t>(blockSize)));
        buffer.setSize(2, n, false, false, true);
        for(int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + offset, n);
        instance.processBlock(buffer, midi);
        for(int c = 0; c < 2; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      output[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return output;
}

Level measure(const std::vector<float>& samples)
{
    double peak = 0.0, sum = 0.0;
    for(float s : samples)
    {
        // Peak is the largest absolute sample. Sum collects squares in double so that long inputs
        // keep their precision.
        peak = std::max(peak, static_cast<double>(std::abs(s)));
        sum += static_cast<double>(s) * static_cast<double>(s);
    }
    // Empty input gives an RMS of 0, which toDb maps to -240 dB.
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    // Values at or below 1e-12 map to -240 dB instead of taking log10 of zero. Example: a peak of
    // 0.5 gives 20·log10(0.5) ≈ -6.0 dB.
    auto toDb = [](double x) { return x > 1e-12 ? static_cast<float>(20.0 * std::log10(x)) : -240.0f; };
    return {toDb(peak), toDb(rms)};
}
} // namespace drovenmark_host
