// One thread stages widths of a slimmable WaveNet over and over while another runs blocks without pause.
// Run under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/wavenet/network.h"
#include "neural/wavenet/slimmable.h"

namespace
{

using neural::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;

// Four layers cover gated, plain and blended modes, with an empty conv_post_film object and
// channel slicing limited to `allowed`.
json layer_array(int input_size, int channels, int head_size, std::vector<int> allowed)
{
    return json{
        {"input_size", input_size},
        {"condition_size", 1},
        {"channels", channels},
        {"head", {{"out_channels", head_size}, {"kernel_size", 1}, {"bias", true}}},
        {"kernel_size", 3},
        {"dilations", {1, 2, 4, 8}},
        {"activation", "Tanh"},
        {"gating_mode", {"gated", "none", "blended", "none"}},
        {"conv_post_film", json::object()},
        {"slimmable", {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}}}};
}

TEST(SlimmableWavenetStress, StagingWhileProcessing)
{
    // The first array's 16 channels feed the second through input_size 16, and the second ends in
    // a one-channel head.
    const json config = {{"layers", {layer_array(1, 16, 8, {4, 8, 16}), layer_array(16, 8, 1, {2, 4, 8})}},
                         {"head_scale", 0.1}};
    // The count starts at one weight beyond the layer arrays' own totals.
    long count = 1;
    for(const auto& params : neural::wavenet::parse_config_json(config, 48000.0).layer_array_params)
        count += neural::wavenet::detail::LayerArray::num_weights(params);
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> uniform_weight(-0.3f, 0.3f);
    std::vector<float> weights(static_cast<std::size_t>(count));
    for(float& w : weights)
        w = uniform_weight(rng);

    const json document = {{"version", "0.7.0"},
                           {"architecture", "WaveNet"},
                           {"config", config},
                           {"weights", weights},
                           {"sample_rate", 48000.0}};
    auto loaded = neural::get_dsp(document, neural::DspLoadOptions{false});
    // The slimmable method must route the document to SlimmableWavenet.
    auto* model = dynamic_cast<SlimmableWavenet*>(loaded.get());
    ASSERT_NE(model, nullptr);
    model->Reset(48000.0, 64);

    std::atomic<bool> staging_done{false};
    std::atomic<long> blocks{0};
    // Only the audio thread writes this, and it is read after join, which orders the access.
    bool finite = true;
    std::thread audio(
        [&]
        {
            std::vector<double> in(64), out(64);
            std::mt19937 noise(1);
            std::uniform_real_distribution<double> uniform_sample(-1.0, 1.0);
            // The acquire here pairs with the release store after the last request.
            while(!staging_done.load(std::memory_order_acquire))
            {
                for(double& x : in)
                    x = uniform_sample(noise);
                double* in_ptr = in.data();
                double* out_ptr = out.data();
                model->process(&in_ptr, &out_ptr, 64);
                for(double y : out)
                    finite = finite && std::isfinite(y);
                // The relaxed counter serves only for pacing, not for ordering data.
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });

    // Every tenth request waits for a block or two, so that adoptions happen throughout the run.
    const auto wait_for_blocks = [&](long count_)
    {
        // Spins until the audio thread has completed count_ more blocks.
        const long target = blocks.load(std::memory_order_relaxed) + count_;
        while(blocks.load(std::memory_order_relaxed) < target)
            std::this_thread::yield();
    };
    // Ten widths cycle across the 300 requests, including repeats and the extremes 0 and 1.
    const double sizes[] = {0.0, 0.5, 1.0, 0.2, 0.7, 0.0, 0.0, 0.4, 1.0, 1.0};
    wait_for_blocks(1);
    for(int i = 0; i < 300; ++i)
    {
        model->SetSlimmableSize(sizes[i % 10]);
        if(i % 10 == 9)
            wait_for_blocks(2);
    }
    // Leaves 0.4 as the last staged width before the audio thread stops.
    model->SetSlimmableSize(0.4);
    staging_done.store(true, std::memory_order_release);
    audio.join();

    // The last request is what runs once the audio thread has taken what was waiting.
    EXPECT_TRUE(finite);
    std::vector<double> in(64, 0.0), out(64);
    double* in_ptr = in.data();
    double* out_ptr = out.data();
    // One more block lets the model take the waiting request. At 0.4 the test expects 8 of the
    // first array's {4, 8, 16} and 4 of the second's {2, 4, 8}.
    model->process(&in_ptr, &out_ptr, 64);
    EXPECT_EQ(model->GetCurrentChannels(), (std::vector<int>{8, 4}));
}

} // namespace
