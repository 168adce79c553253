/*
 * Stress-tests neural::get_dsp from four threads at once. Each thread installs its own
 * ScopedPrewarmOnResetDefault and repeatedly loads a two-level TestFir document with and without
 * an engaged prewarm option, checking that outer and nested models get the flag that applies on
 * that thread, that a version lookup answers partial support and that an unsupported version is
 * refused. Any wrong answer or unexpected exception adds to a shared atomic failure count, checked
 * once all threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "neural/get_dsp.h"
#include "support/test_architecture.h"

namespace
{

using nlohmann::json;

// The config embeds a copy of the document under "nested"; inner is copied before that key exists,
// so one load builds a tree of two models.
json nested_document(const std::string& version)
{
    json inner = {{"version", version},
                  {"architecture", test_architecture::kName},
                  {"config", {{"taps", 2}}},
                  {"weights", {1.0, 0.5}}};
    json outer = inner;
    outer["config"]["nested"] = inner;
    return outer;
}

// Returns the outer model's flag; a nested model with a different flag throws logic_error, which
// the caller's catch-all counts.
bool built_flag(const std::optional<bool>& option)
{
    const auto model = neural::get_dsp(nested_document("0.6.0"), neural::DspLoadOptions{option});
    // A reference cast throws std::bad_cast if the registry built another type, which is counted
    // too.
    const auto* nested = dynamic_cast<test_architecture::TestFir&>(*model).nested();
    if(nested->GetPrewarmOnReset() != model->GetPrewarmOnReset())
        throw std::logic_error("nested model took another flag");
    return model->GetPrewarmOnReset();
}

// Loads on several threads at once, each under its own prewarm default and options: every model tree must
// take its own thread's setting, and the shared version checks and registry must hold up.
TEST(GetDspStress, ConcurrentLoadsKeepTheirOwnThreadsPrewarmDefault)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    std::atomic<int> failures{0};
    // Start gate: threads spin until released so their loads overlap; the release store pairs with
    // the acquire loads.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                while(!go.load(std::memory_order_acquire))
                    std::this_thread::yield();
                // Even threads default to true and odd ones to false, so a setting leaking between
                // threads shows up.
                const bool thread_default = t % 2 == 0;
                neural::ScopedPrewarmOnResetDefault guard(thread_default);
                for(int i = 0; i < kRounds; ++i)
                {
                    try
                    {
                        // The engaged value is true on a third of rounds and false otherwise,
                        // offset per thread: t = 1 gets true on i = 2, 5, 8.
                        const bool forced = (i + t) % 3 == 0;
                        // The third load checks the engaged value wasn't left behind as the thread
                        // default.
                        bool ok = built_flag(std::nullopt) == thread_default &&
                                  built_flag(forced) == forced && built_flag(std::nullopt) == thread_default;
                        {
                            // The inner guard flips the default and must win over the outer one
                            // while it lives.
                            neural::ScopedPrewarmOnResetDefault inner(!thread_default);
                            ok = ok && built_flag(std::nullopt) == !thread_default;
                        }
                        ok = ok &&
                             neural::is_version_supported("0.7.3") == neural::VERSION_PARTIALLY_SUPPORTED;
                        try
                        {
                            // Version 0.9.0 must be refused with runtime_error; a normal return
                            // counts as a failure.
                            neural::get_dsp(nested_document("0.9.0"), neural::DspLoadOptions{false});
                            ok = false;
                        }
                        catch(const std::runtime_error&)
                        {
                        }
                        if(!ok)
                            failures.fetch_add(1);
                    }
                    catch(...)
                    {
                        failures.fetch_add(1);
                    }
                }
            });
    }
    go.store(true, std::memory_order_release);
    for(auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
