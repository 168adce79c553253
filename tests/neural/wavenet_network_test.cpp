/*
 * Checks the general WaveNet against a double-precision reference network from wavenet_reference,
 * which builds the JSON document, draws random weights in its own order and computes the expected
 * output. Each test describes a network as ref::Network, loads it either through get_dsp or
 * straight through the WaveNet config parser, then feeds a signal in cycled blocks with run_blocks
 * and compares every frame with expect_close. Each comparison calls Reset with a prepared block
 * size before the first process call. Other tests cover construction refusals with their exact
 * messages, weight counts, prewarm counts, empty and oversized blocks, and the absence of heap
 * allocation while processing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/kernel_choice.h"
#include "neural/products.h"
#include "neural/wavenet/config.h"
#include "neural/wavenet/layer.h"
#include "neural/wavenet/network.h"
#include "support/allocation_check.h"
#include "wavenet_reference.h"

namespace
{

using neural::activations::ActivationConfig;
using neural::activations::ActivationType;
using neural::wavenet::_FiLMParams;
using neural::wavenet::GatingMode;
using neural::wavenet::Head1x1Params;
using neural::wavenet::HeadParams;
using neural::wavenet::Layer1x1Params;
using neural::wavenet::LayerArrayParams;
using neural::wavenet::LayerParams;
using neural::wavenet::WaveNet;
using nlohmann::json;
namespace ref = wavenet_reference;

// Per-layer kernel sizes of the 23-layer A2 array, paired by index with kA2Dilations; two layers
// use 15 instead of 6.
const std::vector<int> kA2KernelSizes = {6, 6, 6,  6,  6, 6, 6, 6, 6, 6, 6, 6,
                                         6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
// Per-layer dilations: three runs from 1 to 239 with a 1, 13 pair between the second and third.
// For a 6-tap layer the look-back is 5 × dilation, so the largest is 5 × 239 = 1195 frames.
const std::vector<int> kA2Dilations = {1,   3,   7, 17, 41, 101, 239, 1,  3,  7,   17, 41,
                                       101, 239, 1, 13, 1,  3,   7,   17, 41, 101, 239};

// A two-array network with every feature the general network has: a nested WaveNet as a two-channel
// condition model, gated, blended and plain layers, FiLMs with and without shift at every position, head
// 1x1s, an inactive layer 1x1, a dilated head rechannel and a post-stack head.
ref::Network rich_network(std::mt19937& rng)
{
    // The condition model is itself a one-array WaveNet with two output channels, matching the
    // condition_size of 2 that both outer arrays declare.
    auto condition = std::make_shared<ref::Network>();
    ref::Array c;
    c.input_size = 1;
    c.condition_size = 1;
    c.channels = 2;
    c.bottleneck = 2;
    c.head_size = 2;
    c.kernel_sizes = {2, 2};
    c.dilations = {1, 2};
    c.activations = {"Tanh", "Tanh"};
    c.gating = {"none", "none"};
    c.secondary = {nullptr, nullptr};
    condition->arrays = {c};

    ref::Network network;
    network.condition = condition;
    // The condition weights are drawn before the caller draws the outer weights from the same
    // generator, so changing this order changes every weight the tests see.
    network.condition_weights = ref::random_weights(*condition, rng);

    ref::Array a0;
    a0.input_size = 1;
    a0.condition_size = 2;
    a0.channels = 4;
    a0.bottleneck = 3;
    a0.head_size = 4;
    a0.head_kernel_size = 2;
    a0.head_dilation = 2;
    a0.kernel_sizes = {2, 3, 2};
    a0.dilations = {1, 2, 4};
    a0.activations = {"Tanh", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, "ReLU"};
    a0.gating = {"gated", "blended", "none"};
    a0.secondary = {"Sigmoid", "Softsign", nullptr};
    a0.head1x1 = true;
    a0.head1x1_out_channels = 3;
    a0.films[ref::kConvPre] = {true, true};
    a0.films[ref::kConvPost] = {true, false};
    a0.films[ref::kInputMixinPre] = {true, true};
    a0.films[ref::kActivationPre] = {true, false};
    a0.films[ref::kActivationPost] = {true, true};
    a0.films[ref::kLayer1x1Post] = {true, true};
    a0.films[ref::kHead1x1Post] = {true, false};

    ref::Array a1;
    // Array 1 reads the 4 channels of array 0, and its 4 channels match array 0's head_size of 4;
    // the constructor refuses either mismatch.
    a1.input_size = 4;
    a1.condition_size = 2;
    a1.channels = 4;
    a1.bottleneck = 4;
    a1.head_size = 2;
    a1.head_bias = false;
    a1.kernel_sizes = {3, 3};
    a1.dilations = {1, 3};
    a1.activations = {"Tanh", "Hardtanh"};
    a1.gating = {"gated", "none"};
    a1.secondary = {"Sigmoid", nullptr};
    a1.layer1x1 = false;
    a1.films[ref::kInputMixinPost] = {true, true};

    network.arrays = {a0, a1};
    network.head = ref::PostHead{3, 1, {2, 3}, "Softsign"};
    return network;
}

// Builds the A2 shape for a given width: one array of 23 LeakyReLU layers with no gating,
// bottleneck equal to channels and a 16-tap head, so its look-back reaches 6331 frames in the
// layers plus 15 in the head.
ref::Network a2_network(int channels)
{
    ref::Array a;
    a.input_size = 1;
    a.condition_size = 1;
    a.channels = channels;
    a.bottleneck = channels;
    a.head_size = 1;
    a.head_kernel_size = 16;
    a.kernel_sizes = kA2KernelSizes;
    a.dilations = kA2Dilations;
    // Every per-layer list must have the same 23 entries as kA2KernelSizes.
    a.activations.assign(23, json{{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
    a.gating.assign(23, "none");
    a.secondary.assign(23, nullptr);
    ref::Network network;
    network.arrays = {a};
    return network;
}

// Goes through the public loader, which picks the implementation from the document.
std::unique_ptr<neural::DSP> load(const ref::Network& network, const std::vector<float>& weights)
{
    return neural::get_dsp(ref::document(network, weights), neural::DspLoadOptions{false});
}

// The general network whatever the shape: the loader would send an A2 document to the fast path.
std::unique_ptr<neural::DSP> load_general(const json& config, std::vector<float> weights)
{
    // The guard is held only while the model is created and ends when the function returns.
    neural::ScopedPrewarmOnResetDefault no_prewarm(false);
    return neural::wavenet::parse_config_json(config, 48000.0).create(std::move(weights), 48000.0);
}

std::unique_ptr<neural::DSP> load_general(const ref::Network& network, const std::vector<float>& weights)
{
    // Serialises the reference description to config JSON and takes the general path above.
    return load_general(ref::config_json(network), weights);
}

// Runs `input` through `model` in blocks of the given sizes (cycled), returning every output channel.
ref::Signal run_blocks(neural::DSP& model, const ref::Signal& input, int out_channels,
                       const std::vector<int>& blocks)
{
    // The number of frames is taken from channel 0; every input channel is assumed to be this
    // long.
    const int frames = static_cast<int>(input[0].size());
    // The input is copied so that process can be handed non-const pointers.
    ref::Signal in = input;
    ref::Signal out(out_channels, std::vector<double>(frames, 0.0));
    std::vector<double*> in_ptrs(in.size()), out_ptrs(out.size());
    int position = 0;
    for(std::size_t b = 0; position < frames; ++b)
    {
        // Block sizes repeat in turn, and the last block is cut to what remains; with 300 frames
        // and {7, 1, 33}, the blocks run 7, 1, 33, 7, 1, 33, … and the final one holds the 12
        // frames left.
        const int n = std::min(blocks[b % blocks.size()], frames - position);
        for(std::size_t c = 0; c < in.size(); ++c)
            in_ptrs[c] = in[c].data() + position;
        for(std::size_t c = 0; c < out.size(); ++c)
            out_ptrs[c] = out[c].data() + position;
        model.process(in_ptrs.data(), out_ptrs.data(), n);
        position += n;
    }
    return out;
}

// Single-precision summation error grows with the signal's size; compare against the largest value.
void expect_close(const ref::Signal& actual, const ref::Signal& expected, double relative,
                  const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size());
    // The 1e-3 floor keeps the tolerance from falling to zero when the expected signal is near
    // silent; otherwise the tolerance is relative × the largest absolute expected value over all
    // channels.
    double scale = 1e-3;
    for(const auto& channel : expected)
        for(double v : channel)
            scale = std::max(scale, std::fabs(v));
    for(std::size_t c = 0; c < expected.size(); ++c)
        for(std::size_t t = 0; t < expected[c].size(); ++t)
            ASSERT_NEAR(actual[c][t], expected[c][t], relative * scale)
                << what << ", channel " << c << ", frame " << t;
}

TEST(WaveNetNetwork, RichNetworkMatchesReferenceAcrossBlockSplits)
{
    // A fixed seed keeps network, weights and input the same on every run.
    std::mt19937 rng(1234);
    const ref::Network network = rich_network(rng);
    const std::vector<float> weights = ref::random_weights(network, rng);
    const ref::Signal input = ref::random_signal(1, 300, rng);
    const ref::Signal expected = ref::run(network, weights, input);

    auto model = load(network, weights);
    // The rich network must load as the general WaveNet and not as another implementation.
    ASSERT_NE(dynamic_cast<WaveNet*>(model.get()), nullptr);

    std::uniform_int_distribution<int> block_size(1, 64);
    std::vector<int> random_blocks(40);
    for(int& n : random_blocks)
        n = block_size(rng);

    // Each pair is a prepared size and a cycle of blocks, all no longer than the prepared size:
    // one whole block, exactly prepared, single frames, irregular sizes, 40 random sizes from 1 to
    // 64, and a prepared size far above every block.
    const std::vector<std::pair<int, std::vector<int>>> splits = {
        {300, {300}}, {64, {64}}, {64, {1}}, {64, {7, 1, 33}}, {64, random_blocks}, {4096, {100, 200}}};
    for(const auto& [prepared, blocks] : splits)
    {
        // Resetting before each split clears the history, so every split starts from silence like
        // the reference.
        model->Reset(48000.0, prepared);
        expect_close(run_blocks(*model, input, 1, blocks), expected, 2e-5,
                     "prepared " + std::to_string(prepared) + ", first block " + std::to_string(blocks[0]));
    }
}

// One channel throughout: long and dilated kernels (per-channel convolutions; single gains for the mix and
// the 1x1s), gated and blended layers, and FiLMs of the one-channel input at every position but after the
// head 1x1.
ref::Network one_channel_network()
{
    // The kernel list replaces the one plain_array sets, giving lengths from 1 to 300 taps.
    ref::Array a = ref::plain_array(1, 1, 1, {1, 7, 3, 1, 2, 1}, 2);
    a.kernel_sizes = {300, 5, 2, 1, 64, 9};
    a.activations = {"Tanh", "ReLU", "Tanh", "Softsign", "Tanh", "Tanh"};
    a.gating = {"none", "gated", "blended", "none", "gated", "blended"};
    a.secondary = {nullptr, "Sigmoid", "Softsign", nullptr, "Sigmoid", "Sigmoid"};
    a.head1x1 = true;
    a.head1x1_out_channels = 1;
    // The head 1x1 (a single gain) adds straight to the head sum without a FiLM after it.
    for(int f = 0; f < ref::kHead1x1Post; ++f)
        a.films[f] = {true, f % 3 != 1};
    ref::Network network;
    network.arrays = {a};
    return network;
}

// Per-channel convolutions and 1x1s of 12 channels (gated once: a grouped convolution of 24 rows) with wide
// FiLMs of the one-channel input, then of 5 channels, blended with a PReLU of a slope per channel.
ref::Network per_channel_network()
{
    // With groups_input and layer1x1_groups equal to the 12 channels, each group holds one
    // channel, so the convolutions and 1x1s work per channel.
    ref::Array a0 = ref::plain_array(1, 12, 5, {1, 4, 2}, 3);
    a0.kernel_sizes = {3, 33, 1};
    a0.groups_input = 12;
    a0.layer1x1_groups = 12;
    a0.gating = {"none", "gated", "none"};
    a0.secondary = {nullptr, "Sigmoid", nullptr};
    a0.films[ref::kConvPost] = {true, true};
    a0.films[ref::kActivationPost] = {true, false};
    a0.films[ref::kLayer1x1Post] = {true, true};
    // The second array reads the 12 channels of the first and narrows to 5, with groups of one
    // channel again.
    ref::Array a1 = ref::plain_array(12, 5, 1, {1, 3}, 7);
    a1.groups_input = 5;
    a1.layer1x1_groups = 5;
    // One PReLU slope is given per entry; it serves both as the primary activation of layer 0 and
    // as the secondary of layer 1.
    const json prelu = {{"type", "PReLU"}, {"negative_slopes", {0.1, -0.2, 0.3}}};
    a1.activations = {prelu, "Tanh"};
    a1.gating = {"blended", "gated"};
    a1.secondary = {"Sigmoid", prelu};
    ref::Network network;
    network.arrays = {a0, a1};
    return network;
}

// 64 channels behind a two-channel condition model: gated and blended activations in several runs of
// columns a block, and FiLMs whose scale and shift are computed by the product a chunk of frames at a time.
ref::Network wide_network(std::mt19937& rng)
{
    auto condition = std::make_shared<ref::Network>();
    // The wide network's condition model is a small plain array with two outputs, drawn from the
    // generator before the caller draws the outer weights.
    condition->arrays = {ref::plain_array(1, 2, 2, {1, 2}, 2)};
    ref::Network network;
    network.condition = condition;
    network.condition_weights = ref::random_weights(*condition, rng);
    // 64 channels is the width that exercises the runs of columns and chunked FiLM products the
    // comment above describes.
    ref::Array a = ref::plain_array(1, 64, 1, {1, 2}, 2);
    a.condition_size = 2;
    a.gating = {"gated", "blended"};
    a.secondary = {"Sigmoid", "Sigmoid"};
    a.films[ref::kInputMixinPre] = {true, true};
    a.films[ref::kActivationPre] = {true, true};
    a.films[ref::kActivationPost] = {true, false};
    network.arrays = {a};
    return network;
}

// Each route matches the reference with the kernels of either instruction set, and gives the same bits
// whatever the blocks it runs in.
TEST(WaveNetRoutes, NarrowPerChannelGatedAndFiLMRoutesMatchTheReferenceAtAnyBlockSplit)
{
    std::mt19937 rng(4040);
    // The networks are built once; the wide one draws its condition weights from rng here, before
    // the loop draws the main weights.
    const std::pair<const char*, ref::Network> networks[] = {{"one channel", one_channel_network()},
                                                             {"per channel", per_channel_network()},
                                                             {"wide", wide_network(rng)}};
    // The destructor re-enables AVX2 kernels even when an ASSERT returns early, so later tests do
    // not inherit the portable setting.
    struct AllowAvx2Again
    {
        ~AllowAvx2Again() { neural::allow_avx2_kernels(true); }
    } allow_again;
    for(const auto& [name, network] : networks)
    {
        // A weight scale of 0.4 is passed here, where other tests use the default.
        const std::vector<float> weights = ref::random_weights(network, rng, 0.4f);
        const ref::Signal input = ref::random_signal(1, 700, rng);
        const ref::Signal expected = ref::run(network, weights, input);
        for(const bool avx2 : {true, false})
        {
            // The AVX2 pass runs only when the best instruction set is AVX2 with FMA; elsewhere
            // only the portable kernels are tested.
            if(avx2 && neural::products::best_isa() != neural::products::Isa::Avx2Fma)
                continue;
            neural::allow_avx2_kernels(avx2);
            const std::string what = std::string(name) + (avx2 ? ", AVX2" : ", portable");
            // The model is loaded after allow_avx2_kernels is called, so the kernel choice in
            // force at that point is the one tested.
            auto model = load(network, weights);
            model->Reset(48000.0, 700);
            const ref::Signal whole = run_blocks(*model, input, 1, {700});
            expect_close(whole, expected, 2e-5, what);
            for(const std::vector<int>& blocks :
                std::vector<std::vector<int>>{{1}, {7, 1, 33}, {32}, {256}, {100, 200}})
            {
                // Each split is prepared at its largest block, so no block exceeds the prepared
                // size.
                model->Reset(48000.0, *std::max_element(blocks.begin(), blocks.end()));
                const ref::Signal split = run_blocks(*model, input, 1, blocks);
                for(std::size_t t = 0; t < whole[0].size(); ++t)
                    ASSERT_EQ(split[0][t], whole[0][t])
                        << what << ", blocks from " << blocks[0] << ", frame " << t;
            }
        }
    }
}

TEST(WaveNetNetwork, PrewarmCountCoversConditionArraysAndHead)
{
    std::mt19937 rng(7);
    const ref::Network network = rich_network(rng);
    // The expected count is the sum of the per-part look-backs spelled out below: 4 + 11 + 8 + 3 =
    // 26.
    auto model = load(network, ref::random_weights(network, rng));
    // Condition model: 1 + its look-back (1 + 2). Array 0: 1 + 2·2 + 1·4, head rechannel (2 − 1)·2.
    // Array 1: 2·1 + 2·3. Post-stack head: (1 + 1 + 2) − 1.
    EXPECT_EQ(model->GetPrewarmSamples(), 4 + 11 + 8 + 3);
}

TEST(WaveNetNetwork, A2ShapeMatchesReferenceAndCountsLikeTheFastPath)
{
    // Each pair is a width and the weight count the reference expects for it; ASSERT_EQ then
    // checks that count before any loading.
    for(const auto& [channels, count] : {std::pair<int, long>{3, 1871}, {8, 12146}})
    {
        const ref::Network network = a2_network(channels);
        ASSERT_EQ(ref::weight_count(network), count);
        std::mt19937 rng(channels);
        const std::vector<float> weights = ref::random_weights(network, rng, 0.3f);
        // Loaded through the config parser so that the general network, not the loader's choice,
        // is tested on this shape.
        auto model = load_general(network, weights);
        // 1 plus the layers' look-back, the sum of (kernel − 1) × dilation: three runs of 5 × 409
        // = 2045 and the 15-tap pair 14 × 1 + 14 × 13 = 196, giving 6331, plus 15 for the 16-tap
        // head.
        EXPECT_EQ(model->GetPrewarmSamples(), 1 + 6331 + 15);

        // Long enough for the 1195-frame look-backs to reach real input.
        const ref::Signal input = ref::random_signal(1, 3000, rng);
        model->Reset(48000.0, 512);
        // The wider tolerance of 5e-5 covers the longer accumulation of 23 layers over 3000
        // frames.
        expect_close(run_blocks(*model, input, 1, {512, 100, 33}), ref::run(network, weights, input), 5e-5,
                     std::to_string(channels) + " channels");
    }
}

TEST(WaveNetNetwork, WrongWeightCountIsRefused)
{
    const ref::Network network = a2_network(3);
    // 1871 is the count the 3-channel A2 shape expects, as the test above checks.
    std::vector<float> weights(1871, 0.1f);

    // One extra weight is reported as left over after assignment, with the assigned count first.
    weights.push_back(0.1f);
    try
    {
        load_general(network, weights);
        FAIL() << "a weight too many was accepted";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Weight mismatch: assigned 1871 weights, but 1872 were provided.");
    }

    // One weight short is reported with the provided count first; the two messages differ in
    // wording as well as in numbers.
    weights.resize(1870);
    try
    {
        load_general(network, weights);
        FAIL() << "a weight too few was accepted";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Weight mismatch: provided 1870 weights, but the model expects 1871.");
    }
}

TEST(WaveNetNetwork, ProcessingWithinThePreparedSizeAllocatesNothing)
{
    std::mt19937 rng(21);
    const ref::Network rich = rich_network(rng);
    const ref::Network a2 = a2_network(8);
    const ref::Network one_channel = one_channel_network();
    const ref::Network per_channel = per_channel_network();
    const ref::Network wide = wide_network(rng);
    for(const ref::Network* network : {&rich, &a2, &one_channel, &per_channel, &wide})
    {
        // The general path is used here too, so the A2 shape is checked on the general network.
        auto model = load_general(*network, ref::random_weights(*network, rng));
        model->Reset(48000.0, 2048);
        const ref::Signal input = ref::random_signal(1, 4096, rng);
        ref::Signal in = input;
        std::vector<double> out(4096);
        // The check starts after loading, Reset and every buffer copy, so only the process calls
        // below are counted.
        test_support::ScopedAllocationCheck check;
        int position = 0;
        // Each block is within the prepared 2048 frames; together they use 4080 of the 4096 input
        // frames.
        for(int n : {2048, 1, 17, 512, 2048 - 578, 32})
        {
            double* in_ptr = in[0].data() + position;
            double* out_ptr = out.data() + position;
            model->process(&in_ptr, &out_ptr, n);
            position += n;
        }
        EXPECT_EQ(check.allocations(), 0);
    }
}

TEST(WaveNetNetwork, EmptyBlockChangesNothing)
{
    std::mt19937 rng(99);
    const ref::Network network = rich_network(rng);
    const std::vector<float> weights = ref::random_weights(network, rng);
    const ref::Signal input = ref::random_signal(1, 80, rng);
    auto model = load(network, weights);
    // Prepared at 32, so the 40 frames before the empty call run as 32 then 8.
    model->Reset(48000.0, 32);

    ref::Signal first = run_blocks(*model, ref::Signal{{input[0].begin(), input[0].begin() + 40}}, 1, {32});
    double in = 0.0, out = -123.0;
    double* in_ptr = &in;
    double* out_ptr = &out;
    // A zero-frame call must neither write the output nor advance the state; the two halves joined
    // must still match the reference over all 80 frames.
    model->process(&in_ptr, &out_ptr, 0);
    EXPECT_EQ(out, -123.0);
    ref::Signal second = run_blocks(*model, ref::Signal{{input[0].begin() + 40, input[0].end()}}, 1, {32});

    first[0].insert(first[0].end(), second[0].begin(), second[0].end());
    expect_close(first, ref::run(network, weights, input), 2e-5, "split around an empty block");
}

// A host or resampler may hand over a few frames more than announced: the network grows its buffers and
// continues from silence instead of reading past them.
TEST(WaveNetNetwork, BlockLongerThanPreparedStartsFromSilence)
{
    std::mt19937 rng(5);
    const ref::Network network = rich_network(rng);
    const std::vector<float> weights = ref::random_weights(network, rng);
    const ref::Signal warm = ref::random_signal(1, 64, rng);
    const ref::Signal input = ref::random_signal(1, 100, rng);

    auto model = load(network, weights);
    // The 100-frame block below exceeds the prepared 64; the expected output is the reference run
    // on that block alone from silence, so the warm-up history must be discarded.
    model->Reset(48000.0, 64);
    run_blocks(*model, warm, 1, {64});
    expect_close(run_blocks(*model, input, 1, {100}), ref::run(network, weights, input), 2e-5, "grown block");
}

// Builds one array of a single two-tap, dilation 1 Tanh layer with no gating, an active layer 1x1
// and every FiLM off; the head width and head 1x1 can be chosen per test.
LayerArrayParams array_params(int input_size, int condition_size, int channels, int head_size,
                              int head_kernel_size = 1, bool head1x1 = false, int head1x1_out = 0)
{
    const _FiLMParams off;
    return LayerArrayParams(input_size, condition_size, head_size, 1, head_kernel_size, channels, channels,
                            {2}, {1}, {ActivationConfig::simple(ActivationType::Tanh)}, {GatingMode::NONE},
                            true, 1, 1, Layer1x1Params{true, 1}, Head1x1Params{head1x1, head1x1_out, 1},
                            {ActivationConfig{}}, off, off, off, off, off, off, off, off);
}

TEST(WaveNetNetwork, ConstructionRefusals)
{
    // Wraps a post-stack head whose input width, kernel list and activation vary per case.
    const auto head = [](int in_channels, std::vector<int> kernels, ActivationConfig activation) {
        return std::optional<HeadParams>(HeadParams{in_channels, 2, 1, std::move(kernels), activation});
    };
    const ActivationConfig tanh = ActivationConfig::simple(ActivationType::Tanh);
    ActivationConfig unknown;
    // A type value the post-stack head refuses as unsupported.
    unknown.type = static_cast<ActivationType>(11);

    struct Case
    {
        const char* name;
        std::function<void()> build;
        std::string message;
    };
    // Constructs a WaveNet and discards it; only a throw from the constructor matters.
    const auto net = [](int in_channels, std::vector<LayerArrayParams> arrays, bool with_head,
                        std::optional<HeadParams> head_params, std::unique_ptr<neural::DSP> condition) {
        WaveNet(in_channels, arrays, 1.0f, with_head, std::move(head_params), {}, std::move(condition),
                48000.0);
    };

    // Each case must throw a std::runtime_error whose text equals the message exactly, so wording
    // changes in the constructor must be mirrored here.
    const std::vector<Case> cases = {
        {"no arrays", [&] { net(1, {}, false, std::nullopt, nullptr); },
         "WaveNet requires at least one layer array"},
        {"condition input",
         [&] {
             // The plain DSP's first argument sets the input channels the check compares with the
             // WaveNet's one input channel.
             net(1, {array_params(1, 1, 2, 1)}, false, std::nullopt,
                 std::make_unique<neural::DSP>(2, 1, 48000.0));
         },
         "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n"},
        {"head missing", [&] { net(1, {array_params(1, 1, 2, 1)}, true, std::nullopt, nullptr); },
         "WaveNet: with_head is true but head configuration is missing"},
        {"head width", [&] { net(1, {array_params(1, 1, 2, 1)}, true, head(2, {1}, tanh), nullptr); },
         "WaveNet head in_channels (2) must match last layer array head_size (1)"},
        {"head unwanted", [&] { net(1, {array_params(1, 1, 2, 1)}, false, head(1, {1}, tanh), nullptr); },
         "WaveNet: head configuration provided but with_head is false"},
        {"head kernels empty", [&] { net(1, {array_params(1, 1, 2, 1)}, true, head(1, {}, tanh), nullptr); },
         "WaveNet Head: kernel_sizes must be non-empty"},
        {"head kernel zero",
         [&] {
             net(1, {array_params(1, 1, 2, 1)}, true, head(1, {2, 0}, tanh), nullptr);
         },
         "WaveNet Head: kernel_sizes entries must be >= 1"},
        {"head activation", [&] { net(1, {array_params(1, 1, 2, 1)}, true, head(1, {2}, unknown), nullptr); },
         "WaveNet Head: unsupported activation for post-stack head"},
        {"condition output",
         [&] {
             // Here the second argument gives two output channels against the array's
             // condition_size of 1.
             net(1, {array_params(1, 1, 2, 1)}, false, std::nullopt,
                 std::make_unique<neural::DSP>(1, 2, 48000.0));
         },
         "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n"},
        {"chained channels",
         [&] {
             net(1, {array_params(1, 1, 2, 1), array_params(2, 1, 3, 1)}, false, std::nullopt, nullptr);
         },
         "channels of layer 1 (3) doesn't match head_size of preceding layer (1!\n"},
        // Relations the processing needs, which would otherwise read matrices of the wrong shape.
        {"condition width", [&] { net(1, {array_params(1, 2, 2, 1)}, false, std::nullopt, nullptr); },
         "condition_size of layer 0 (2) doesn't match input channels of WaveNet (1)"},
        {"input width", [&] { net(1, {array_params(2, 1, 2, 1)}, false, std::nullopt, nullptr); },
         "input_size of layer 0 (2) doesn't match input channels of WaveNet (1)"},
        {"chained input",
         [&] {
             net(1, {array_params(1, 1, 2, 3), array_params(1, 1, 3, 1)}, false, std::nullopt, nullptr);
         },
         "input_size of layer 1 (1) doesn't match channels of preceding layer (2)"},
        {"chained head sum",
         [&] {
             // Array 1's head 1x1 writes 4 channels to a head sum that array 0 only supplies 3
             // for.
             net(1, {array_params(1, 1, 2, 3), array_params(2, 1, 3, 1, 1, true, 4)}, false, std::nullopt,
                 nullptr);
         },
         "head input channels of layer 1 (4) exceed head_size of preceding layer (3)"},
    };
    // A case that constructs without throwing is reported by name, and the loop continues with the
    // next case.
    for(const Case& c : cases)
    {
        try
        {
            c.build();
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch(const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(WaveNetNetwork, HeadSumMayStartFromAWiderPrecedingHead)
{
    // Array 1 sums 2 head channels but array 0 hands over 3: the first 2 rows start its sum.
    std::vector<LayerArrayParams> arrays = {array_params(1, 1, 2, 3), array_params(2, 1, 3, 1)};
    arrays[1].bottleneck = 3;
    arrays[1].layer1x1_params.active = true;
    arrays[1].head1x1_params = Head1x1Params{true, 2, 1};
    ref::Network network;
    network.arrays.resize(2);
    // The reference arrays copy the shapes of the parameters one by one, so both sides draw and
    // read the weights in the same order.
    for(int a = 0; a < 2; ++a)
    {
        ref::Array& r = network.arrays[a];
        r.input_size = arrays[a].input_size;
        r.channels = arrays[a].channels;
        r.bottleneck = arrays[a].bottleneck;
        r.head_size = arrays[a].head_size;
        r.kernel_sizes = {2};
        r.dilations = {1};
        r.activations = {"Tanh"};
        r.gating = {"none"};
        r.secondary = {nullptr};
        r.head1x1 = arrays[a].head1x1_params.active;
        r.head1x1_out_channels = arrays[a].head1x1_params.out_channels;
    }
    std::mt19937 rng(11);
    const std::vector<float> weights = ref::random_weights(network, rng);
    // Built directly from the parameters with the weights, bypassing the config JSON.
    WaveNet model(1, arrays, 1.0f, false, std::nullopt, weights, nullptr, 48000.0);
    // SetMaxBufferSize stands in for Reset here and must come before the first process call, which
    // is 50 frames long.
    model.SetMaxBufferSize(50);
    const ref::Signal input = ref::random_signal(1, 50, rng);
    expect_close(run_blocks(model, input, 1, {50}), ref::run(network, weights, input), 2e-5, "wider head");
}

// Builds the parameters of a single layer, where only the layer 1x1 and head 1x1 FiLMs can be
// turned on; the head 1x1, when active, writes 2 channels.
LayerParams layer_params(int channels, int bottleneck, GatingMode gating, bool layer1x1, bool layer1x1_film,
                         bool head1x1, bool head1x1_film, int groups_input = 1, int kernel_size = 2)
{
    const _FiLMParams off;
    const _FiLMParams on{true, true, 1};
    return LayerParams(1, channels, bottleneck, kernel_size, 1,
                       ActivationConfig::simple(ActivationType::Tanh), gating, groups_input, 1,
                       Layer1x1Params{layer1x1, 1}, Head1x1Params{head1x1, 2, 1},
                       ActivationConfig::simple(ActivationType::Sigmoid), off, off, off, off, off, off,
                       layer1x1_film ? on : off, head1x1_film ? on : off);
}

TEST(WaveNetLayer, ConstructionRefusalsInTheirOrder)
{
    using neural::wavenet::detail::Layer;
    struct Case
    {
        const char* name;
        LayerParams params;
        std::string message;
    };
    // The first two cases give the same message because the bottleneck check runs before the layer
    // 1x1 FiLM check, so both faults together report only the first.
    const std::vector<Case> cases = {
        {"bottleneck without layer 1x1", layer_params(3, 2, GatingMode::NONE, false, false, false, false),
         "When layer1x1.active is false, bottleneck (2) must equal channels (3)"},
        {"bottleneck before the FiLM", layer_params(3, 2, GatingMode::NONE, false, true, false, false),
         "When layer1x1.active is false, bottleneck (2) must equal channels (3)"},
        {"layer 1x1 FiLM without layer 1x1", layer_params(3, 3, GatingMode::NONE, false, true, false, false),
         "layer1x1_post_film cannot be active when layer1x1 is not active"},
        {"head 1x1 FiLM without head 1x1", layer_params(3, 3, GatingMode::NONE, true, false, false, true),
         "Do not use post-head 1x1 FiLM if there is no head 1x1"},
        {"gated without channels", layer_params(3, 0, GatingMode::GATED, true, false, false, false),
         "GatingActivation: number of input channels must be positive"},
        {"blended without channels", layer_params(3, 0, GatingMode::BLENDED, true, false, false, false),
         "BlendingActivation: number of input channels must be positive"},
        {"groups", layer_params(3, 3, GatingMode::NONE, true, false, false, false, 2),
         "in_channels (3) must be divisible by numGroups (2)"},
    };
    for(const Case& c : cases)
    {
        try
        {
            Layer layer(c.params);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch(const std::exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(WaveNetLayer, ReadsItsWeightsInOrderAndCountsThem)
{
    using neural::wavenet::detail::Layer;
    // channels 3, condition 1, plain layer with layer 1x1: 3·3·k + 3 (conv), 3 (mixin), 9 + 3 (layer 1x1).
    for(const auto& [kernel_size, count] : {std::pair<int, long>{6, 72}, {15, 153}})
    {
        const LayerParams params =
            layer_params(3, 3, GatingMode::NONE, true, false, false, false, 1, kernel_size);
        EXPECT_EQ(Layer::num_weights(params), count);
        Layer layer(params);
        // Five spare weights past the count show whether set_weights_ reads more than num_weights
        // reports.
        std::vector<float> weights(static_cast<std::size_t>(count) + 5, 0.0f);
        auto it = weights.begin();
        layer.set_weights_(it);
        // The iterator must stop exactly at the counted weight, leaving the spare five unread.
        EXPECT_EQ(it - weights.begin(), count);
    }
}

} // namespace
