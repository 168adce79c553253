// Counts heap allocations made on the calling thread while the processor runs blocks: after preparation and
// a warm-up, processBlock must allocate nothing, whatever block sizes the host uses. The same replaced
// allocation functions make the loader thread's allocations fail, for a load that fails as one that runs out
// of memory does.
#include "support/GuitarSignal.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <new>

#if defined(__GLIBC__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);
#endif

namespace
{
thread_local bool countingOnThisThread = false;
thread_local long allocationsOnThisThread = 0;
// operator new throws std::bad_alloc on this thread while set.
std::atomic<juce::Thread::ThreadID> failingThread{nullptr};

void noteAllocation()
{
    if(countingOnThisThread)
        ++allocationsOnThisThread;
}

void* allocate(size_t size)
{
    noteAllocation();
    if(const auto failing = failingThread.load();
       failing != nullptr && failing == juce::Thread::getCurrentThreadId())
        throw std::bad_alloc();
    if(void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(size_t size, std::align_val_t alignment)
{
    noteAllocation();
    void* p = nullptr;
    if(posix_memalign(&p, std::max(sizeof(void*), static_cast<size_t>(alignment)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(size_t size)
{
    return allocate(size);
}
void* operator new[](size_t size)
{
    return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch(...)
    {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void* operator new(size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#if defined(__GLIBC__)
// The C allocator too: Eigen and C code allocate through malloc, not operator new.
extern "C" void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? ENOMEM : 0;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
extern "C" void free(void* p)
{
    __libc_free(p);
}
#endif

namespace
{
class NoAllocation : public ::testing::TestWithParam<double>
{
};

TEST(NoAllocationCounter, SeesAllocationsOnThisThread)
{
    countingOnThisThread = true;
    allocationsOnThisThread = 0;
    auto* vector = new std::vector<int>(100);
    void* raw = std::malloc(64);
    countingOnThisThread = false;
    std::free(raw);
    delete vector;
    EXPECT_GE(allocationsOnThisThread, 2);
}

// Both pedals active, gate on, every stage moving; host blocks of varying sizes up to the prepared maximum.
TEST_P(NoAllocation, ProcessBlockAllocatesNothingAfterWarmUp)
{
    const double rate = GetParam();
    constexpr int maxBlock = 1024;
    DrovenmarkAudioProcessor p;
    drovenmark_test::setParameter(p, "pedalBBypass", 0.0f);
    drovenmark_test::setParameter(p, "gateThreshold", -50.0f);
    drovenmark_test::setParameter(p, "tight", 0.1f);
    p.prepareToPlay(rate, maxBlock);
    ASSERT_TRUE(p.waitForPendingModelLoads(30000));
    if(drovenmark_test::profilesLoadable())
    {
        for(int pedal = 0; pedal < 2; ++pedal)
            for(int channel = 0; channel < 2; ++channel)
                ASSERT_NE(p.getActiveModel(pedal, channel), nullptr);
    }

    const auto signal = drovenmark_test::makeGuitarSignal(rate, static_cast<int>(rate * 4));
    // Sized through setSize, whose capacity rule differs from the constructor's: a later setSize to the
    // maximum then never reallocates the test's own buffer.
    juce::AudioBuffer<float> buffer(2, 1);
    buffer.setSize(2, maxBlock);
    juce::MidiBuffer midi;
    size_t position = 0;
    auto runBlock = [&](int n)
    {
        buffer.setSize(2, n, false, false, true);
        for(int c = 0; c < 2; ++c)
            for(int i = 0; i < n; ++i)
                buffer.setSample(c, i, signal[(position + static_cast<size_t>(i)) % signal.size()]);
        position += static_cast<size_t>(n);
        p.processBlock(buffer, midi);
    };

    // Warm-up with short blocks only: every buffer a longer block needs must already exist after prepare.
    for(int i = 0; i < 50; ++i)
        runBlock(1 + (i * 13) % 64);

    auto* tone = p.apvts.getRawParameterValue("tone");
    auto* tight = p.apvts.getRawParameterValue("tight");
    auto* shape = p.apvts.getRawParameterValue("shape");
    countingOnThisThread = true;
    allocationsOnThisThread = 0;
    uint32_t lcg = 1;
    for(int i = 0; i < 2000; ++i)
    {
        lcg = lcg * 1664525u + 1013904223u;
        const int n = i % 10 == 0 ? maxBlock : 1 + static_cast<int>((lcg >> 8) % maxBlock);
        if(i == 1000)
        {
            // Knob moves on the audio thread's next blocks: filter redesigns must not allocate either.
            tone->store(40.0f);
            tight->store(0.3f);
            shape->store(2.0f);
        }
        runBlock(n);
    }
    countingOnThisThread = false;
    EXPECT_EQ(allocationsOnThisThread, 0) << rate << " Hz";
    EXPECT_GT(p.outputRmsDb[0].load(), -60.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, NoAllocation, ::testing::Values(44100.0, 48000.0, 96000.0));

// A profile whose load fails leaves its pedal without models (it passes its delayed dry signal); an offline
// block waiting for that load returns as soon as it has failed, and choosing the profile again loads it.
TEST(FailedLoad, AnOfflineBlockWaitingForItReturnsWhenItFails)
{
    if(!drovenmark_test::profilesLoadable())
        GTEST_SKIP() << "the WaveNet parser is not registered yet";
    constexpr int fear = 3, kill = 9;
    DrovenmarkAudioProcessor p;
    p.setNonRealtime(true);
    p.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(p.waitForPendingModelLoads(30000));
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // One load through the loader first: the prepare step loads on its own thread, so the loader thread may
    // not have begun yet, and JUCE's start of a thread allocates outside anything the loader can catch.
    drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>(kill));
    p.processBlock(buffer, midi);
    ASSERT_EQ(p.getLoadedProfile(0), kill);
    failingThread = ProcessorTestAccess::loaderThread(p);
    drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>(fear));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    p.processBlock(buffer, midi);
    const double took = juce::Time::getMillisecondCounterHiRes() - start;
    failingThread = nullptr;
    std::cout << "the offline block returned " << took << " ms after the request whose load failed"
              << std::endl;
    // The load's own time; the bound only tells it from a wait that runs into the time-out.
    EXPECT_LT(took, 0.25 * DrovenmarkAudioProcessor::offlineLoadTimeoutMs);
    EXPECT_EQ(p.getLoadedProfile(0), fear);
    EXPECT_EQ(p.getActiveModel(0, 0), nullptr);
    EXPECT_EQ(p.getActiveModel(0, 1), nullptr);

    drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>(kill));
    drovenmark_test::setParameter(p, "pedalAProfile", static_cast<float>(fear));
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.getLoadedProfile(0), fear);
    EXPECT_NE(p.getActiveModel(0, 0), nullptr) << "choosing the profile again loads it";
}
} // namespace
