#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "neural/container.h"
#include "neural/get_dsp.h"

namespace
{

using nlohmann::json;

// Submodel i is a 300-tap Linear kernel (the FFT path, so a switch rebuilds real state) whose only non-zero
// tap is the current sample with gain i + 1: a block's output names the submodel that ran it.
json container_document()
{
    json submodels = json::array();
    const double max_values[] = {0.3, 0.6, 1.0};
    for(int i = 0; i < 3; ++i)
    {
        std::vector<float> taps(300, 0.0f);
        taps[0] = static_cast<float>(i + 1);
        submodels.push_back({{"max_value", max_values[i]},
                             {"model",
                              {{"version", "0.7.0"},
                               {"architecture", "Linear"},
                               {"config", {{"receptive_field", 300}, {"bias", false}}},
                               {"weights", taps},
                               {"sample_rate", 48000.0}}}});
    }
    return {{"version", "0.7.0"},
            {"architecture", "SlimmableContainer"},
            {"config", {{"submodels", submodels}}},
            {"weights", json::array()},
            {"sample_rate", 48000.0}};
}

// One thread processes blocks while another switches sizes: every block must come whole from one submodel,
// and the switching thread's resets must never touch the submodel being run.
TEST(ContainerStress, SwitchingWhileProcessing)
{
    auto model = neural::get_dsp(container_document(), neural::DspLoadOptions{false});
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    constexpr int kBlock = 64;
    model->Reset(48000.0, kBlock);

    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread switcher(
        [&]
        {
            std::mt19937 rng(1);
            std::uniform_real_distribution<double> size(0.0, 1.0);
            while(!stop.load(std::memory_order_acquire))
            {
                slimmable->SetSlimmableSize(size(rng));
                switches.fetch_add(1, std::memory_order_relaxed);
            }
        });

    std::vector<double> input(kBlock, 1.0), output(kBlock);
    double* in[] = {input.data()};
    double* out[] = {output.data()};
    int mixed_blocks = 0;
    for(int block = 0; block < 4000 || switches.load(std::memory_order_relaxed) < 50; ++block)
    {
        model->process(in, out, kBlock);
        // Within a block the gain is constant and is one of the submodels'; after a switch the new
        // submodel starts from a fresh state, which changes nothing for a kernel that reads only the present.
        const double gain = output[0];
        bool whole = gain == 1.0 || gain == 2.0 || gain == 3.0;
        for(int t = 1; t < kBlock; ++t)
            whole = whole && output[t] == gain;
        if(!whole)
            ++mixed_blocks;
    }
    stop.store(true, std::memory_order_release);
    switcher.join();
    EXPECT_EQ(mixed_blocks, 0);
    EXPECT_GT(switches.load(), 0);
}

} // namespace
