/*
 * Renders a WAV file through a plug-in offline, with parameter settings applied before the prepare
 * step or with chosen blocks. renderFile reads the input into a stereo buffer, instantiates the
 * plug-in at the file's own rate, parses the settings against its parameter count, has
 * renderOffline process the buffer in place, and writes the result as 32-bit float WAV. The
 * command-line overload only turns its words into files, a block size and a list.
 */
#include "FileRender.h"

#include "HostSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace drovenmark_host
{
namespace
{
bool fail(const juce::String& message)
{
    std::cerr << "drovenmark_host render-file: " << message << std::endl;
    // Always false, so a bool function can return it directly; callers returning int use
    // `fail(...), 1`.
    return false;
}

bool readStereo(const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader(
        stream != nullptr ? wav.createReaderFor(stream.release(), true) : nullptr);
    if(reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples < 1)
        return fail("cannot read a mono or stereo WAV file from " + file.getFullPathName());
    const auto length = static_cast<int>(reader->lengthInSamples);
    audio.setSize(2, length);
    // Both reader channel flags are set; a mono file fills only channel 0, which the next step
    // copies into channel 1.
    reader->read(&audio, 0, length, 0, true, true);
    if(reader->numChannels == 1)
        audio.copyFrom(1, 0, audio, 0, 0, length);
    sampleRate = reader->sampleRate;
    return true;
}

// Sets the settings that belong to `block` (-1: before the prepare step), as a host sets automation: the
// plug-in receives them with the next block it processes.
void applySettings(juce::AudioPluginInstance& instance, const std::vector<Setting>& settings, int block)
{
    const auto& parameters = instance.getParameters();
    for(const auto& setting : settings)
    {
        if(setting.block != block)
            continue;
        // parseSettings has checked the index against the parameter count, so it is in range here;
        // the gesture around the set is how a host reports an automation change.
        auto* parameter = parameters[setting.index];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(setting.value);
        parameter->endChangeGesture();
    }
}

bool writeFloatWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Deleted first because the output stream would otherwise append to an existing file.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), sampleRate,
                            static_cast<unsigned int>(audio.getNumChannels()), 32, {}, 0));
    if(writer == nullptr)
        return fail("cannot write " + file.getFullPathName());
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}
} // namespace

bool parseSettings(const juce::StringArray& words, int numParameters, std::vector<Setting>& settings)
{
    for(const auto& word : words)
    {
        // For "3=0.5@10" the assignment is "3=0.5": index 3, value 0.5, block 10. Without "@" the
        // block stays -1.
        const auto assignment = word.upToFirstOccurrenceOf("@", false, false);
        Setting setting;
        // A non-numeric index reads as 0, so "x=0.5" sets parameter 0; only words without "=" are
        // rejected on that count.
        setting.index = assignment.upToFirstOccurrenceOf("=", false, false).getIntValue();
        setting.value = assignment.fromFirstOccurrenceOf("=", false, false).getFloatValue();
        if(word.containsChar('@'))
        {
            const auto block = word.fromFirstOccurrenceOf("@", false, false);
            // Anything but digits after "@" gives -2, rejected below; "@-1" is rejected too, since
            // "-" is not a digit, so only the plain form means before the prepare step.
            setting.block = block.containsOnly("0123456789") && block.isNotEmpty() ? block.getIntValue() : -2;
        }
        if(!assignment.containsChar('=') || setting.index < 0 || setting.index >= numParameters ||
           setting.value < 0.0f || setting.value > 1.0f || setting.block < -1)
            return fail("bad setting \"" + word +
                        "\" (index=normalised value, or index=normalised value@block)");
        settings.push_back(setting);
    }
    return true;
}

void renderOffline(juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, double rate,
                   int blockSize, const std::vector<Setting>& settings)
{
    // Non-real-time mode and the block -1 settings come before prepareToPlay, so the plug-in
    // prepares in that mode and with those values.
    instance.setNonRealtime(true);
    applySettings(instance, settings, -1);
    instance.prepareToPlay(rate, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    for(int offset = 0, index = 0; offset < audio.getNumSamples(); offset += blockSize, ++index)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give blocks of 512 and 488.
        const int n = std::min(blockSize, audio.getNumSamples() - offset);
        applySettings(instance, settings, index);
        // The block is resized to n without reallocating, since n never exceeds blockSize.
        block.setSize(2, n, false, false, true);
        for(int c = 0; c < 2; ++c)
            block.copyFrom(c, 0, audio, c, offset, n);
        instance.processBlock(block, midi);
        for(int c = 0; c < 2; ++c)
            audio.copyFrom(c, offset, block, c, 0, n);
    }
    instance.releaseResources();
}

int renderFile(const juce::File& bundle, const juce::File& input, const juce::File& output, int blockSize,
               const juce::StringArray& settings)
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    // Checked before any file is read or plug-in loaded.
    if(blockSize < 1)
        return fail("the block size must be positive"), 1;
    if(!readStereo(input, audio, rate))
        return 1;
    juce::String error;
    auto instance = HostSession::instantiate(bundle, rate, blockSize, error);
    if(instance == nullptr)
        return fail("cannot load " + bundle.getFullPathName() + ": " + error), 1;
    std::vector<Setting> parsed;
    // Parsed only after instantiation, because the valid index range comes from the loaded
    // plug-in.
    if(!parseSettings(settings, instance->getParameters().size(), parsed))
        return 1;
    renderOffline(*instance, audio, rate, blockSize, parsed);
    std::cout << "rendered " << audio.getNumSamples() << " samples at " << rate << " Hz in blocks of "
              << blockSize << " to " << output.getFullPathName() << std::endl;
    return writeFloatWav(output, audio, rate) ? 0 : 1;
}

int renderFile(const juce::File& bundle, const char* input, const char* output, const char* blockSize,
               char** first, char** last)
{
    // getChildFile resolves relative paths against the working directory and keeps absolute ones
    // as they are.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray settings;
    for(auto word = first; word != last; ++word)
        settings.add(*word);
    // A non-numeric block size reads as 0, which renderFile rejects as not positive.
    return renderFile(bundle, cwd.getChildFile(input), cwd.getChildFile(output),
                      juce::String(blockSize).getIntValue(), settings);
}
} // namespace drovenmark_host
