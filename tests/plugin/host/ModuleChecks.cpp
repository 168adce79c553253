/*
 * Checks a built bundle as a host sees it. First come the factory and class info, read directly
 * through dlopen and the VST3 interfaces. Then come the JUCE-hosted description, parameters and
 * bus layouts, audio at two rates with an expected latency and a bypass alignment test, and a
 * state round trip between two instances. Each step records its results in one Checker, whose
 * failure count runModuleChecks returns. renderDemo reuses the same loading and processing helpers
 * and writes a 24-bit stereo WAV of a synthesised guitar signal.
 */
#include "ModuleChecks.h"

#include "Checker.h"
#include "HostSession.h"
#include "support/GuitarSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <iostream>

namespace drovenmark_host
{
namespace
{
// Names in parameter order. checkInstance compares the hosted parameters against these by index.
const char* const kParameterNames[] = {"Input", "Pedal A",  "A Mix",       "A Bypass", "Pedal B",
                                       "B Mix", "B Bypass", "Gate Thresh", "Gate On",  "Tight",
                                       "Tone",  "Mid",      "Shape",       "Output",   "Bypass"};

// Returns the first .so found in any direct subfolder of Contents. If there is none, it returns a
// default File, which then fails the existsAsFile check.
juce::File findModuleBinary(const juce::File& bundle)
{
    for(const auto& folder :
        bundle.getChildFile("Contents").findChildFiles(juce::File::findDirectories, false))
        for(const auto& binary : folder.findChildFiles(juce::File::findFiles, false, "*.so"))
            return binary;
    return {};
}

// The factory and class info as a host reads them through the VST3 interfaces, without JUCE's hosting layer.
void checkFactory(const juce::File& bundle, Checker& check)
{
    std::cout << "Module factory" << std::endl;
    const auto binary = findModuleBinary(bundle);
    check.expect(binary.existsAsFile(), "module binary in the bundle: " + binary.getFullPathName());
    // RTLD_NOW resolves every symbol at load, so a missing one fails here. RTLD_LOCAL keeps the
    // module's symbols out of the global namespace.
    void* handle = dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    check.expect(handle != nullptr, "module loads");
    if(handle == nullptr)
        return;

    using EntryFunction = bool (*)(void*);
    using ExitFunction = bool (*)();
    using FactoryFunction = Steinberg::IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFunction>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
    check.expect(moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr,
                 "exports ModuleEntry, ModuleExit and GetPluginFactory");
    // Without all three exports the entry/exit protocol cannot run, so the module is closed
    // without being entered.
    if(moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
    {
        dlclose(handle);
        return;
    }
    // ModuleEntry runs before the factory is requested. ModuleExit runs only after the factory is
    // released, and dlclose comes last.
    moduleEntry(handle);
    if(auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo info{};
        factory->getFactoryInfo(&info);
        check.expect(juce::String(info.vendor) == "Velmora Sound",
                     "factory vendor \"" + juce::String(info.vendor) + "\"");
        check.expect(factory->countClasses() == 2, "two classes: " + juce::String(factory->countClasses()));

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // Class info 2 lives on IPluginFactory2, so it is queried separately. A successful query
        // holds a reference, which is released after the loop.
        factory->queryInterface(Steinberg::IPluginFactory2_iid, reinterpret_cast<void**>(&factory2));
        check.expect(factory2 != nullptr, "factory offers class info 2");
        const char* const categories[] = {"Audio Module Class", "Component Controller Class"};
        // Stops at two classes even if more are reported, so categories[i] is never read past its
        // end.
        for(Steinberg::int32 i = 0;
            factory2 != nullptr && i < std::min(2, static_cast<int>(factory->countClasses())); ++i)
        {
            Steinberg::PClassInfo2 ci{};
            factory2->getClassInfo2(i, &ci);
            const juce::String prefix = "class " + juce::String(i) + ": ";
            check.expect(juce::String(ci.name) == "DROVENMARK",
                         prefix + "name \"" + juce::String(ci.name) + "\"");
            check.expect(juce::String(ci.category) == categories[i],
                         prefix + "category \"" + juce::String(ci.category) + "\"");
            check.expect(juce::String(ci.subCategories) == "Fx",
                         prefix + "sub-category \"" + juce::String(ci.subCategories) + "\"");
            check.expect(juce::String(ci.vendor) == "Velmora Sound",
                         prefix + "vendor \"" + juce::String(ci.vendor) + "\"");
            check.expect(juce::String(ci.version) == "3.2.0",
                         prefix + "version \"" + juce::String(ci.version) + "\"");
            // JUCE 7.0.5 builds against VST3 SDK 3.7.2, whose factory reports that version.
            check.expect(juce::String(ci.sdkVersion) == kVstVersionString,
                         prefix + "SDK version \"" + juce::String(ci.sdkVersion) + "\"");
            // The loop compares the raw flags and cardinality with the fixed values the plug-in is
            // expected to report.
            check.expect(ci.classFlags == 0, prefix + "class flags " + juce::String(ci.classFlags));
            check.expect(ci.cardinality == 0x7FFFFFFF,
                         prefix + "cardinality " + juce::String::toHexString(ci.cardinality));
            // Only bytes 8 to 15 of the 16-byte class id are compared, as two four-character tags.
            check.expect(std::memcmp(ci.cid + 8, "Vlmr", 4) == 0 && std::memcmp(ci.cid + 12, "dmK4", 4) == 0,
                         prefix + "class id ends with Vlmr dmK4");
        }
        if(factory2 != nullptr)
            factory2->release();
        factory->release();
    }
    else
        check.expect(false, "GetPluginFactory returns a factory");
    // Reached on both branches once the module has been entered, so ModuleExit always pairs with
    // ModuleEntry.
    moduleExit();
    dlclose(handle);
}

// Lets JUCE deliver what the plug-in posted asynchronously (latency changes reach the host this way).
void pumpMessages()
{
    // Runs the message loop for 200 ms so that updates the plug-in posted are delivered before the
    // caller reads them.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
}

void setHostedParameter(juce::AudioPluginInstance& instance, int index, float normalised)
{
    // The index is not range-checked and must be below the parameter count. Wrapping the set in
    // begin/end gesture calls matches how a host sends an edit.
    auto* parameter = instance.getParameters()[index];
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

// The delay at which the output best matches the input, and the error there.
std::pair<int, double> bestAlignment(const std::vector<float>& input, const std::vector<float>& output,
                                     int maxDelay)
{
    // Starts at delay -1 with a huge error, so the first delay tried always replaces it.
    std::pair<int, double> best{-1, 1e9};
    for(int delay = 0; delay <= maxDelay; ++delay)
    {
        double error = 0.0;
        // Only the second half of the signal is compared, and the error is the largest absolute
        // sample difference, not a sum. Example: at 44.1 kHz the sine has 22050 samples, so delays
        // 0..58 are tried on samples 11025..22049.
        for(size_t i = input.size() / 2; i < input.size(); ++i)
            error =
                std::max(error, std::abs(double(output[i]) - double(input[i - static_cast<size_t>(delay)])));
        // Strict less-than keeps the smallest delay among equal errors.
        if(error < best.second)
            best = {delay, error};
    }
    return best;
}

void checkAudioAt(const juce::File& bundle, double rate, int expectedLatency, Checker& check)
{
    std::cout << "Audio at " << rate << " Hz" << std::endl;
    juce::String error;
    auto instance = HostSession::instantiate(bundle, rate, 512, error);
    check.expect(instance != nullptr, "instance created " + error);
    if(instance == nullptr)
        return;
    instance->prepareToPlay(rate, 512);
    // The latency is read only after the pump, since its update reaches JUCE's host through the
    // message loop.
    pumpMessages();
    check.expect(instance->getLatencySamples() == expectedLatency,
                 "latency " + juce::String(instance->getLatencySamples()) + " samples");

    // Two seconds of the test guitar signal at the current rate, processed in 512-sample blocks.
    const auto guitar = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate * 2));
    const auto wet = HostSession::process(*instance, guitar, 512);
    bool finite = true;
    for(const auto& channel : wet)
        for(float s : channel)
            finite = finite && std::isfinite(s);
    const auto level = measure(wet[0]);
    check.expect(finite, "output is finite");
    // The wet left channel must be clearly audible (RMS above -40 dBFS) and must peak below +12
    // dBFS.
    check.expect(level.rmsDb > -40.0f && level.peakDb < 12.0f,
                 "output level: peak " + juce::String(level.peakDb, 1) + " dBFS, RMS " +
                     juce::String(level.rmsDb, 1) + " dBFS");

    // Pedal A bypassed as well: the chain passes the input delayed by the reported latency.
    setHostedParameter(*instance, 3, 1.0f);
    // Index 8 is Gate On in kParameterNames. It is switched off here along with the bypass of
    // index 3.
    setHostedParameter(*instance, 8, 0.0f);
    const auto sine = drovenmark_test::makeSine(rate, static_cast<int>(rate / 2), 1000.0, 0.5f);
    const auto dry = HostSession::process(*instance, sine, 512);
    // Searches 20 samples past the expected latency, so a wrong latency report shows up as a
    // different best delay. The right channel is the one compared.
    const auto [delay, error2] = bestAlignment(sine, dry[1], expectedLatency + 20);
    // Passes only at exactly the expected delay with a largest sample error under 0.03.
    check.expect(delay == expectedLatency && error2 < 0.03, "bypassed output is the input delayed by " +
                                                                juce::String(delay) + " samples (error " +
                                                                juce::String(error2, 4) + ")");
    instance->releaseResources();
}

void checkInstance(const juce::File& bundle, Checker& check)
{
    std::cout << "Hosted plug-in" << std::endl;
    const auto types = HostSession::describe(bundle);
    // One type is expected. The field checks that follow read the first type only.
    check.expect(types.size() == 1, "one plug-in type: " + juce::String(types.size()));
    if(types.isEmpty())
        return;
    const auto& d = *types[0];
    check.expect(d.name == "DROVENMARK", "name \"" + d.name + "\"");
    check.expect(d.manufacturerName == "Velmora Sound", "vendor \"" + d.manufacturerName + "\"");
    check.expect(d.category == "Fx", "category \"" + d.category + "\"");
    check.expect(d.version == "3.2.0", "version \"" + d.version + "\"");
    check.expect(d.pluginFormatName == "VST3" && !d.isInstrument, "a VST3 effect");

    juce::String error;
    auto instance = HostSession::instantiate(bundle, 44100.0, 512, error);
    check.expect(instance != nullptr, "instance created " + error);
    if(instance == nullptr)
        return;
    check.expect(instance->getName() == "DROVENMARK", "instance name \"" + instance->getName() + "\"");
    check.expect(!instance->acceptsMidi() && !instance->producesMidi(), "no MIDI");

    const auto& parameters = instance->getParameters();
    check.expect(parameters.size() == 15,
                 juce::String(parameters.size()) + " parameters (fourteen plus bypass)");
    // std::min keeps the index inside both kParameterNames and the parameter array when the count
    // is off.
    for(int i = 0; i < std::min(15, parameters.size()); ++i)
        check.expect(parameters[i]->getName(100) == kParameterNames[i],
                     "parameter " + juce::String(i) + " \"" + parameters[i]->getName(100) + "\"");
    // The host bypass must exist and must be the same object as the last parameter, not merely
    // share its name.
    check.expect(instance->getBypassParameter() != nullptr &&
                     instance->getBypassParameter() == parameters.getLast(),
                 "the host bypass is the last parameter");

    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set in, out;
        bool accepted;
    };
    // Matching mono or stereo layouts must be accepted, and mixed ones refused.
    for(const auto& c :
        {LayoutCase{Set::stereo(), Set::stereo(), true}, LayoutCase{Set::mono(), Set::mono(), true},
         LayoutCase{Set::mono(), Set::stereo(), false}, LayoutCase{Set::stereo(), Set::mono(), false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        check.expect(instance->checkBusesLayoutSupported(layout) == c.accepted,
                     "bus layout " + c.in.getDescription() + " -> " + c.out.getDescription() +
                         (c.accepted ? " accepted" : " refused"));
    }
    // Each bus is checked for null before its name is read.
    check.expect(instance->getBus(true, 0) != nullptr && instance->getBus(true, 0)->getName() == "Input" &&
                     instance->getBus(false, 0) != nullptr &&
                     instance->getBus(false, 0)->getName() == "Output",
                 "buses \"Input\" and \"Output\"");
}

// JUCE's host keeps the component's own state block inside its XML, base64-encoded. That block is the
// plug-in's binary XML state, then JUCE's trailer: 8 zero bytes, a value tree with the host bypass, its size
// as a 64-bit little-endian integer and the 15 bytes "JUCEPrivateData".
void checkComponentStateLayout(const juce::MemoryBlock& hostState, Checker& check)
{
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock component;
    const auto* element = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    // A missing XML, a missing IComponent child and bad base64 all end up here as one failed
    // check.
    const bool decoded = element != nullptr && component.fromBase64Encoding(element->getAllSubText());
    check.expect(decoded, "the component state is in the host's state");
    // 40 bytes is the least that can hold the 8-byte header, one byte after the XML, 8 zeros, the
    // 8-byte size and the 15-byte tag.
    if(!decoded || component.getSize() < 9 + 8 + 8 + 15)
        return;
    const auto* bytes = static_cast<const uint8_t*>(component.getData());
    const auto size = component.getSize();
    // Bytes 4..7 hold the XML length, and bytes 0..3 hold the value compared below.
    const auto xmlLength = juce::ByteOrder::littleEndianInt(bytes + 4);
    // The trailer starts after the 8-byte header, the XML and one more byte. Example: an XML
    // length of 1000 puts the eight zeros at offsets 1009..1016.
    const size_t trailer = 8 + xmlLength + 1;
    check.expect(juce::ByteOrder::littleEndianInt(bytes) == 0x21324356 && trailer + 8 + 8 + 15 <= size,
                 "component state opens with the binary XML block");
    // Stops before reading past the block when the stated XML length leaves no room for the
    // trailer.
    if(trailer + 8 + 8 + 15 > size)
        return;
    const auto text =
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), static_cast<int>(xmlLength));
    check.expect(text.startsWith("<?xml") && text.contains("<PARAMS>"), "its XML is the PARAMS tree");
    bool zeros = true;
    for(size_t i = trailer; i < trailer + 8; ++i)
        zeros = zeros && bytes[i] == 0;
    // The size sits just before the 15-byte tag at the very end, so it starts at offset size - 23.
    const auto treeSize = juce::ByteOrder::littleEndianInt64(bytes + size - 15 - 8);
    // The parts must add up to the exact block size, leaving no bytes between the tree and its
    // size.
    check.expect(zeros && std::memcmp(bytes + size - 15, "JUCEPrivateData", 15) == 0 &&
                     trailer + 8 + static_cast<size_t>(treeSize) + 8 + 15 == size,
                 "followed by 8 zero bytes, the private-data tree, its size and \"JUCEPrivateData\"");
}

void checkState(const juce::File& bundle, Checker& check)
{
    std::cout << "State through the VST3 layer" << std::endl;
    juce::String error;
    auto source = HostSession::instantiate(bundle, 48000.0, 512, error);
    auto target = HostSession::instantiate(bundle, 48000.0, 512, error);
    check.expect(source != nullptr && target != nullptr, "two instances " + error);
    if(source == nullptr || target == nullptr)
        return;
    // Ten parameters are changed on the source only. Index 1 is set to 3/18, and its restored text
    // is compared with a fixed name below.
    const std::pair<int, float> changes[] = {{0, 0.75f}, {1, 3.0f / 18.0f}, {2, 0.2f}, {3, 1.0f},
                                             {4, 1.0f},  {6, 0.0f},         {7, 0.4f}, {10, 0.9f},
                                             {12, 0.1f}, {13, 0.3f}};
    for(const auto& [index, value] : changes)
        setHostedParameter(*source, index, value);
    juce::MemoryBlock state;
    source->getStateInformation(state);
    check.expect(state.getSize() > 0,
                 "state of " + juce::String(static_cast<int>(state.getSize())) + " bytes");
    checkComponentStateLayout(state, check);
    // Loads the source's full host state into the second instance, then pumps messages so any
    // posted updates arrive before comparing.
    target->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pumpMessages();
    // Compared as the plug-in shows them: a host-side value may sit between two steps of a parameter's grid,
    // while the restored one is snapped to it.
    bool equal = true;
    // Only the first fourteen are compared, which leaves out the fifteenth, the host bypass.
    for(int i = 0; i < 14; ++i)
    {
        const auto a = source->getParameters()[i]->getCurrentValueAsText();
        const auto b = target->getParameters()[i]->getCurrentValueAsText();
        if(a != b)
        {
            equal = false;
            std::cout << "    parameter " << i << ": " << a << " != " << b << std::endl;
        }
    }
    check.expect(equal, "all fourteen parameters restored");
    check.expect(target->getParameters()[1]->getCurrentValueAsText() == "FEAR",
                 "pedal A restored as \"" + target->getParameters()[1]->getCurrentValueAsText() + "\"");
}
} // namespace

int runModuleChecks(const juce::File& bundle)
{
    std::cout << "Checking " << bundle.getFullPathName() << std::endl;
    Checker check;
    checkFactory(bundle, check);
    checkInstance(bundle, check);
    // The expected latency is 38 samples at 44.1 kHz and none at 48 kHz.
    checkAudioAt(bundle, 44100.0, 38, check);
    checkAudioAt(bundle, 48000.0, 0, check);
    // Each check runs even if earlier ones failed, so the summary counts every failure.
    checkState(bundle, check);
    check.summary();
    return check.failures();
}

int renderDemo(const juce::File& bundle, const juce::File& wavFile, double seconds)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    auto instance = HostSession::instantiateOrReport(bundle, rate, blockSize);
    if(instance == nullptr)
        return 1;
    const auto description = instance->getPluginDescription();
    std::cout << "Plug-in:    " << instance->getName() << " by " << description.manufacturerName << ", "
              << description.pluginFormatName << " " << description.version << " ("
              << bundle.getFullPathName() << ")" << std::endl;
    std::cout << "Parameters: " << instance->getParameters().size() << std::endl;
    for(auto* parameter : instance->getParameters())
        std::cout << "  " << parameter->getName(100).paddedRight(' ', 12) << " "
                  << parameter->getCurrentValueAsText()
                  << (parameter->getLabel().isEmpty() ? "" : " " + parameter->getLabel()) << std::endl;

    // Prepared and pumped before the latency is printed, for the same reason as in checkAudioAt.
    instance->prepareToPlay(rate, blockSize);
    pumpMessages();
    std::cout << "Latency:    " << instance->getLatencySamples() << " samples at " << rate << " Hz"
              << std::endl;

    // seconds × 44100 samples of synthesised guitar, truncated to whole samples.
    const auto input = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate * seconds));
    const auto output = HostSession::process(*instance, input, blockSize);
    // Resources are released before the file is written, since only the rendered vectors are
    // needed from here on.
    instance->releaseResources();
    const auto inLevel = measure(input);
    const auto outLevel = measure(output[0]);
    std::cout << "Input:      " << seconds << " s of synthesised guitar, peak "
              << juce::String(inLevel.peakDb, 1) << " dBFS, RMS " << juce::String(inLevel.rmsDb, 1) << " dBFS"
              << std::endl;
    std::cout << "Output:     peak " << juce::String(outLevel.peakDb, 1) << " dBFS, RMS "
              << juce::String(outLevel.rmsDb, 1) << " dBFS" << std::endl;

    // The folder is created and any old file deleted first, because JUCE's FileOutputStream keeps
    // an existing file's contents and writes after them.
    wavFile.getParentDirectory().createDirectory();
    wavFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(wavFile), rate, 2, 24, {}, 0));
    if(writer == nullptr)
    {
        std::cerr << "drovenmark_host: cannot write " << wavFile.getFullPathName() << std::endl;
        return 1;
    }
    const float* channels[2] = {output[0].data(), output[1].data()};
    // Writes both channels in one call, with the left channel's length as the frame count.
    writer->writeFromFloatArrays(channels, 2, static_cast<int>(output[0].size()));
    // Destroying the writer finishes the file before its path is printed.
    writer.reset();
    std::cout << "WAV:        " << wavFile.getFullPathName() << std::endl;
    // Fails when the output is near silent, that is, with an RMS at or below -60 dBFS.
    return outLevel.rmsDb > -60.0f ? 0 : 1;
}
} // namespace drovenmark_host
