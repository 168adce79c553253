// Profile requests, the loader thread, building models from the embedded files and the hand-over of finished
// models to the audio thread.
#include "ContainerUnwrap.h"
#include "EmbeddedResources.h"
#include "PluginProcessor.h"
#include "neural/get_dsp.h"

#include <algorithm>
#include <cmath>

namespace
{
const char* const profileResourceFiles[DrovenmarkAudioProcessor::numProfiles] = {
    "BLEED.json", "BURN.json", "DOOM.json", "FEAR.json", "GORE.json", "GRIM.json", "HARM.json",
    "HATE.json",  "HURT.json", "KILL.json", "MAIM.json", "VRAK.json", "RAGE.json", "SLAY.json",
    "TEAR.json",  "WAIL.json", "WILT.json", "WOE.json",  "WRATH.json"};

constexpr int kPedalABit = 1;
constexpr int kPedalBBit = 2;
constexpr int kBothPedals = kPedalABit | kPedalBBit;

int limitProfile(int index)
{
    return juce::jlimit(0, DrovenmarkAudioProcessor::numProfiles - 1, index);
}

void destroyPair(std::array<std::unique_ptr<ResamplingModel>, 2>& models)
{
    models[1].reset();
    models[0].reset();
}
} // namespace

void DrovenmarkAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    const auto idx = static_cast<int>(newValue + 0.5f);
    int mask = 0;
    if(parameterID == "pedalAProfile")
    {
        requestedProfile[0].store(idx, std::memory_order_release);
        if(loadedProfile[0].load(std::memory_order_acquire) == idx &&
           activeModelsA[0].load(std::memory_order_acquire) != nullptr &&
           activeModelsA[1].load(std::memory_order_acquire) != nullptr)
            return;
        mask = kPedalABit;
    }
    else if(parameterID == "pedalBProfile")
    {
        requestedProfile[1].store(idx, std::memory_order_release);
        if(loadedProfile[1].load(std::memory_order_acquire) == idx &&
           activeModelsB[0].load(std::memory_order_acquire) != nullptr &&
           activeModelsB[1].load(std::memory_order_acquire) != nullptr)
            return;
        mask = kPedalBBit;
    }
    else
        return;
    requestProfileLoad(mask);
}

void DrovenmarkAudioProcessor::requestProfileLoad(int mask)
{
    if(!prepared.load(std::memory_order_acquire))
        return;
    loadsIdle.reset();
    pendingLoadMask.fetch_or(mask);
    notify();
}

void DrovenmarkAudioProcessor::run()
{
    if(threadShouldExit())
        return;
    for(;;)
    {
        loaderBusy.store(true, std::memory_order_release);
        const int bits = pendingLoadMask.exchange(0);
        if(bits == 0 || !prepared.load(std::memory_order_acquire))
        {
            loaderBusy.store(false, std::memory_order_release);
            loadsIdle.signal();
            wait(50);
            if(threadShouldExit())
                return;
            continue;
        }

        const uint32_t generation = loadGeneration.load(std::memory_order_acquire);
        const double rate = loaderSampleRate.load(std::memory_order_acquire);
        const int block = loaderBlockSize.load(std::memory_order_acquire);

        struct Pedal
        {
            int bit;
            ModelPair& owned;
            ActivePair& active;
            size_t slot;
        };
        const Pedal pedals[2] = {{kPedalABit, ownedModelsA, activeModelsA, 0},
                                 {kPedalBBit, ownedModelsB, activeModelsB, 1}};
        for(const auto& pedal : pedals)
        {
            if((bits & pedal.bit) == 0)
                continue;
            const int idx = limitProfile(requestedProfile[pedal.slot].load(std::memory_order_acquire));
            auto models = loadProfileForChannels(idx, rate, block);
            if(installProfileModelsIfCurrent(pedal.owned, pedal.active, std::move(models), generation, idx,
                                             requestedProfile[pedal.slot]))
            {
                loadedProfile[pedal.slot].store(idx, std::memory_order_release);
                // Only the prepare step's loads reset the dry lines: here `prepared` may already have been
                // cleared by a later release or prepare step while the audio thread runs again.
                reportLatency();
            }
            destroyPair(models);
        }

        if(requestedProfile[0].load(std::memory_order_acquire) ==
               loadedProfile[0].load(std::memory_order_acquire) &&
           requestedProfile[1].load(std::memory_order_acquire) ==
               loadedProfile[1].load(std::memory_order_acquire))
        {
            loaderBusy.store(false, std::memory_order_release);
            loadsIdle.signal();
        }
        else
        {
            pendingLoadMask.fetch_or(kBothPedals);
            notify();
        }
        if(threadShouldExit())
            return;
    }
}

namespace
{
// The profile's model document, with a container reduced to its smallest submodel; null when the profile
// has no usable document. Throws what the JSON parser throws.
nlohmann::json profileDocument(int index)
{
    if(static_cast<unsigned int>(index) >= static_cast<unsigned int>(DrovenmarkAudioProcessor::numProfiles))
        return nullptr;
    const auto resource = drovenmark::findEmbeddedResource(profileResourceFiles[index]);
    if(!resource.isValid())
        return nullptr;
    auto doc = nlohmann::json::parse(resource.data, resource.data + resource.size);
    doc = drovenmark::unwrapSlimmableContainer(std::move(doc));
    if(doc.is_null() || ((doc.is_object() || doc.is_array()) && doc.empty()))
        return nullptr;
    return doc;
}

// One ready model from a profile's document, or null when it fails to build.
std::unique_ptr<ResamplingModel> buildProfileModel(const nlohmann::json& doc, double sampleRate,
                                                   int blockSize)
{
    try
    {
        if(doc.is_null())
            return nullptr;
        neural::DspLoadOptions options;
        options.prewarm_on_reset = false;
        auto model = neural::get_dsp(doc, options);
        if(model == nullptr)
            return nullptr;
        if(auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get()))
            slimmable->SetSlimmableSize(0.0);
        model->SetPrewarmOnReset(false);

        // Prepared for the real rate and block at once (the same state as the provisional construction
        // followed by Reset), so the inner model's buffers are sized and filled only once.
        auto wrapped = std::make_unique<ResamplingModel>(std::move(model), sampleRate, blockSize);
        wrapped->prewarm();
        return wrapped;
    }
    catch(...)
    {
        return nullptr;
    }
}
} // namespace

std::unique_ptr<ResamplingModel> DrovenmarkAudioProcessor::loadProfileByIndex(int index, double sampleRate,
                                                                              int blockSize) const
{
    try
    {
        return buildProfileModel(profileDocument(index), sampleRate, blockSize);
    }
    catch(...)
    {
        return nullptr;
    }
}

DrovenmarkAudioProcessor::ModelPair
DrovenmarkAudioProcessor::loadProfileForChannels(int index, double sampleRate, int blockSize) const
{
    // The document is parsed once for both channels; each channel's model is built from it on its own.
    ModelPair models;
    nlohmann::json doc;
    try
    {
        doc = profileDocument(index);
    }
    catch(...)
    {
        return models;
    }
    models[0] = buildProfileModel(doc, sampleRate, blockSize);
    models[1] = buildProfileModel(doc, sampleRate, blockSize);
    return models;
}

void DrovenmarkAudioProcessor::loadPedalAProfile(int index, double sampleRate, int blockSize)
{
    const int idx = limitProfile(index);
    auto models = loadProfileForChannels(idx, sampleRate, blockSize);
    installProfileModels(ownedModelsA, activeModelsA, std::move(models));
    destroyPair(models);
    loadedProfile[0].store(idx, std::memory_order_release);
    updateLatency();
}

void DrovenmarkAudioProcessor::loadPedalBProfile(int index, double sampleRate, int blockSize)
{
    const int idx = limitProfile(index);
    auto models = loadProfileForChannels(idx, sampleRate, blockSize);
    installProfileModels(ownedModelsB, activeModelsB, std::move(models));
    destroyPair(models);
    loadedProfile[1].store(idx, std::memory_order_release);
    updateLatency();
}

void DrovenmarkAudioProcessor::publishAndRetire(ModelPair& owned, ActivePair& active, ModelPair& models)
{
    // Called with modelSwapLock held; leaves it before the retire wait.
    // The pointer stores and the audio thread's pointer loads are sequentially consistent, like the counter
    // accesses: the retire wait is a store-then-load handshake with the audio thread's count-then-load, which
    // release/acquire alone does not order.
    ModelPair retired;
    for(size_t c = 0; c < 2; ++c)
    {
        active[c].store(models[c].get(), std::memory_order_seq_cst);
        retired[c] = std::move(owned[c]);
        owned[c] = std::move(models[c]);
    }
    const uint64_t snapshot = audioBlockCounter.load();
    modelSwapLock.exit();

    // Once no block is inside its processing section, or one block has ended since the pointers were
    // published, no block can still hold an old model.
    while(audioCallbacksInFlight.load() != 0 && audioBlockCounter.load() == snapshot && !threadShouldExit())
        juce::Thread::sleep(1);
    destroyPair(retired);
}

void DrovenmarkAudioProcessor::installProfileModels(ModelPair& owned, ActivePair& active, ModelPair&& models)
{
    modelSwapLock.enter();
    publishAndRetire(owned, active, models);
}

bool DrovenmarkAudioProcessor::installProfileModelsIfCurrent(ModelPair& owned, ActivePair& active,
                                                             ModelPair&& models, unsigned int generation,
                                                             int index, const std::atomic<int>& requested)
{
    modelSwapLock.enter();
    if(threadShouldExit() || !prepared.load(std::memory_order_acquire) ||
       loadGeneration.load(std::memory_order_acquire) != generation ||
       requested.load(std::memory_order_acquire) != index)
    {
        modelSwapLock.exit();
        return false;
    }
    publishAndRetire(owned, active, models);
    return true;
}

int DrovenmarkAudioProcessor::reportLatency()
{
    // The rate comes from the loader's atomic copy (equal to currentSampleRate, which the prepare step writes
    // while the loader may be running), and the report is made under modelSwapLock so that the loader thread
    // and the prepare step never touch JUCE's latency value at the same time.
    const juce::ScopedLock lock(modelSwapLock);
    const int latency =
        velmora_sound::FixedRateModelIsland::latencyForRate(loaderSampleRate.load(std::memory_order_acquire));
    setLatencySamples(2 * latency);
    return latency;
}

void DrovenmarkAudioProcessor::updateLatency()
{
    const int latency = reportLatency();
    if(!prepared.load(std::memory_order_acquire))
    {
        const int delay = juce::jlimit(0, maxDryDelay, latency);
        for(auto& line : dryDelayLines)
        {
            line.buffer.fill(0.0);
            line.delaySamples = delay;
            line.writeIndex = 0;
        }
    }
}

bool DrovenmarkAudioProcessor::isLoaderIdle() const
{
    return !loaderBusy.load(std::memory_order_acquire) && pendingLoadMask.load() == 0 &&
           requestedProfile[0].load(std::memory_order_acquire) ==
               loadedProfile[0].load(std::memory_order_acquire) &&
           requestedProfile[1].load(std::memory_order_acquire) ==
               loadedProfile[1].load(std::memory_order_acquire);
}

bool DrovenmarkAudioProcessor::waitForPendingModelLoads(int timeoutMs)
{
    const double deadline = juce::Time::getMillisecondCounterHiRes() + std::max(0, timeoutMs);
    const uint32_t generation = loadGeneration.load(std::memory_order_acquire);
    for(;;)
    {
        if(isLoaderIdle())
            return true;
        // Nothing can satisfy the wait any more once the processor is released or prepared again (the loader
        // drops what it was asked for, and a prepare step loads on its own) or the loader is stopping: those
        // steps raise the generation and signal the event, so the wait ends as soon as they happen.
        if(!prepared.load(std::memory_order_acquire) ||
           loadGeneration.load(std::memory_order_acquire) != generation || threadShouldExit())
            return false;
        const double remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if(remaining <= 0.0)
            return false;
        loadsIdle.wait(std::min(20.0, remaining));
    }
}

void DrovenmarkAudioProcessor::waitForLoadsBeforeOfflineBlock()
{
    // Offline the host waits for each block, so the block may wait for the loader: it stays the only thread
    // that builds, installs and frees models, and this block then reads the installed pointers as any other.
    // Not prepared, requests are only recorded and nothing would come; without a loader thread neither; a
    // release or a prepare step during the wait ends it at once. The time-out keeps a host's export from
    // hanging on a load that never ends.
    if(!prepared.load(std::memory_order_acquire) || !isThreadRunning())
        return;
    waitForPendingModelLoads(offlineLoadTimeoutMs);
}
