/*
 * Tests for the slimmable WaveNet, which is loaded through get_dsp from documents whose layer
 * arrays carry a slice_channels_uniform list of allowed widths, and which maps one size to one
 * width per array. Each chosen width is checked against a network built directly from weights cut
 * by slice(), and against the wavenet_reference implementation. Both sides start from the same
 * random weights, so any disagreement in how rows, columns and taps are picked shows up as
 * different output. Other tests cover the accepted config forms, the refusals and their messages,
 * staging and adopting a width, and allocation-free blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/wavenet/network.h"
#include "neural/wavenet/slimmable.h"
#include "support/allocation_check.h"
#include "support/test_architecture.h"
#include "wavenet_reference.h"

namespace
{

using neural::slimmable_wavenet::SlimmableWavenet;
using nlohmann::json;
namespace ref = wavenet_reference;

// The processor registers this name; the engine's own tests do the same, only where it is missing.
const bool kSlimmableRegistered = []
{
    auto& registry = neural::ConfigParserRegistry::instance();
    if(!registry.hasParser("SlimmableWavenet"))
        registry.registerParser("SlimmableWavenet", neural::slimmable_wavenet::create_config);
    // The returned flag exists only so the lambda runs during static initialisation, before any
    // test loads a document with this architecture name.
    return true;
}();

// Two arrays of 16 and 8 channels with gated and blended layers and FiLMs at the positions slicing treats
// differently (scale and shift rows kept as one run, positions whose width does not change).
ref::Network two_array_network()
{
    ref::Array a0 = ref::plain_array(1, 16, 8, {1, 2, 4}, 2);
    // Gated and blended layers have twice the rows in their convolution and condition blocks (g in
    // slice()), so this array exercises both row counts; the ungated middle layer gets a null
    // secondary activation.
    a0.gating = {"gated", "none", "blended"};
    a0.secondary = {"Sigmoid", nullptr, "Sigmoid"};
    a0.films[ref::kConvPre] = {true, true};
    a0.films[ref::kConvPost] = {true, true};
    a0.films[ref::kInputMixinPre] = {true, false};
    a0.films[ref::kActivationPost] = {true, true};
    // The second array takes the first array's 16 channels as input, and its FiLMs sit at three
    // positions the first array does not use.
    ref::Array a1 = ref::plain_array(16, 8, 1, {1, 3}, 2);
    a1.films[ref::kInputMixinPost] = {true, true};
    a1.films[ref::kActivationPre] = {true, false};
    a1.films[ref::kLayer1x1Post] = {true, true};
    ref::Network network;
    network.arrays = {a0, a1};
    return network;
}

// One array whose bottleneck differs from its channels, with a head 1x1 and its FiLM.
ref::Network bottleneck_network()
{
    ref::Array a = ref::plain_array(1, 6, 1, {1, 2, 8}, 2);
    // With a layer 1x1, slice() scales this bottleneck of 4 under 6 channels: widths 3 and 5 give
    // 3 * 4 / 6 = 2 and 5 * 4 / 6 = 3.
    a.bottleneck = 4;
    a.gating = {"blended", "gated", "none"};
    a.secondary = {"Sigmoid", "Softsign", nullptr};
    a.head1x1 = true;
    // The head 1x1's 3 output rows are never cut (h keeps its full value in slice()), so the FiLM
    // after it keeps its size at every width.
    a.head1x1_out_channels = 3;
    a.films[ref::kConvPost] = {true, true};
    a.films[ref::kActivationPre] = {true, true};
    a.films[ref::kActivationPost] = {true, false};
    a.films[ref::kLayer1x1Post] = {true, true};
    a.films[ref::kHead1x1Post] = {true, true};
    ref::Network network;
    network.arrays = {a};
    return network;
}

// Writes each entry into the matching layer array; a null entry still lands as "slimmable": null,
// which the tests use to leave that array at full width, and arrays past the list's end are left
// untouched.
json slimmable_config(const ref::Network& network, const std::vector<json>& slimmable)
{
    json config = ref::config_json(network);
    for(std::size_t i = 0; i < slimmable.size(); ++i)
        config["layers"][i]["slimmable"] = slimmable[i];
    return config;
}

json uniform(std::vector<int> allowed)
{
    return json{{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", allowed}}}};
}

json wavenet_document(const json& config, const std::vector<float>& weights)
{
    return json{{"version", "0.7.0"},
                {"architecture", "WaveNet"},
                {"config", config},
                {"weights", weights},
                {"sample_rate", 48000.0}};
}

// Loads through the same get_dsp path as a real document and insists on the slimmable class,
// throwing otherwise so a test fails instead of dereferencing null.
std::unique_ptr<SlimmableWavenet> load_slimmable(const json& config, const std::vector<float>& weights)
{
    auto model = neural::get_dsp(wavenet_document(config, weights), neural::DspLoadOptions{false});
    auto* slimmable = dynamic_cast<SlimmableWavenet*>(model.get());
    if(slimmable == nullptr)
        throw std::runtime_error("not a slimmable WaveNet");
    // Ownership moves only after the cast succeeded; on a failed cast the original pointer still
    // owns the model and frees it while the exception unwinds.
    model.release();
    return std::unique_ptr<SlimmableWavenet>(slimmable);
}

// The narrow network and its weights, cut from the full ones: every block keeps its leading rows and
// columns (all taps), blocks with doubled rows keep their leading rows as one run.
std::pair<ref::Network, std::vector<float>> slice(const ref::Network& full, const std::vector<float>& weights,
                                                  const std::vector<int>& channels)
{
    ref::Network narrow = full;
    std::vector<float> kept;
    // position walks the full weight list in the order the full network stores it; kept collects
    // the subset a narrow network stores, in that same order.
    std::size_t position = 0;
    // Visits a rows x columns x taps block row by row, then its row biases if bias is set, keeping
    // entries with r < keep_rows and c < keep_columns with all their taps. For rows 4, columns 3,
    // taps 2, keeping 2 rows and 1 column: 24 weights walked, 4 kept, then 2 of 4 biases.
    const auto block = [&](int rows, int columns, int taps, int keep_rows, int keep_columns, bool bias)
    {
        for(int r = 0; r < rows; ++r)
            for(int c = 0; c < columns; ++c)
                for(int k = 0; k < taps; ++k, ++position)
                    if(r < keep_rows && c < keep_columns)
                        kept.push_back(weights[position]);
        for(int r = 0; bias && r < rows; ++r, ++position)
            if(r < keep_rows)
                kept.push_back(weights[position]);
    };
    for(std::size_t i = 0; i < full.arrays.size(); ++i)
    {
        const ref::Array& a = full.arrays[i];
        ref::Array& n = narrow.arrays[i];
        const int F = a.channels, B = a.bottleneck, cd = a.condition_size, c = channels[i];
        n.channels = c;
        // With a layer 1x1 the bottleneck shrinks in proportion, never below 1; without one it
        // follows the width.
        n.bottleneck = a.layer1x1 ? std::max(1, c * B / F) : c;
        // Each array reads the previous array's new width and feeds its head into the next array's
        // new width; the first array's input and the last array's head keep their full sizes.
        n.input_size = i == 0 ? a.input_size : channels[i - 1];
        n.head_size = i + 1 < full.arrays.size() ? channels[i + 1] : a.head_size;
        const int b = n.bottleneck, h = a.head1x1_out_channels;

        // First block of each array: F rows over the array's input, one tap, no bias; rows and
        // columns both shrink.
        block(F, a.input_size, 1, c, n.input_size, false);
        for(std::size_t j = 0; j < a.dilations.size(); ++j)
        {
            const int g = a.gating[j] == "none" ? 1 : 2;
            // Doubled rows are cut as one leading run of g * b out of g * B, not b from each half:
            // with B 16, b 4 and gating, rows 0 to 7 of 32 stay.
            block(g * B, F, a.kernel_sizes[j], g * b, c, true);
            // The condition block keeps all cd condition columns; only its rows shrink, like the
            // convolution's.
            block(g * B, cd, 1, g * b, cd, false);
            if(a.layer1x1)
                block(F, B, 1, c, b, true);
            if(a.head1x1)
                block(h, B, 1, h, b, true);
            // Each FiLM position's row count before and after slicing; positions sized by the
            // condition size cd or the head 1x1 output h keep their width.
            const int full_dims[ref::kFilmCount] = {F, g * B, cd, g * B, g * B, B, F, h};
            const int new_dims[ref::kFilmCount] = {c, g * b, cd, g * b, g * b, b, c, h};
            for(int f = 0; f < ref::kFilmCount; ++f)
            {
                // A FiLM after the layer 1x1 or the head 1x1 holds weights only when that 1x1
                // exists, even if marked active.
                const bool exists = a.films[f].active && (f != ref::kLayer1x1Post || a.layer1x1) &&
                                    (f != ref::kHead1x1Post || a.head1x1);
                // A FiLM with shift has 2 * dim rows and keeps its leading 2 * new dim rows.
                const int m = a.films[f].shift ? 2 : 1;
                if(exists)
                    block(m * full_dims[f], cd, 1, m * new_dims[f], cd, true);
            }
        }
        // The head reads the head 1x1's h outputs when there is one, else the bottleneck, which
        // shrinks to b.
        const int head_in = a.head1x1 ? h : B;
        const int new_head_in = a.head1x1 ? h : b;
        block(a.head_size, head_in, 1, n.head_size, new_head_in, a.head_bias);
    }
    // One trailing weight follows all arrays and is copied unchanged; the check then fails if the
    // walk did not consume exactly the whole list.
    kept.push_back(weights[position++]);
    EXPECT_EQ(position, weights.size());
    return {narrow, kept};
}

// Copies the input because process takes non-const pointers, then feeds it in consecutive blocks
// of at most block frames: 200 frames in blocks of 50 make four calls, and a remainder gives a
// shorter last call.
ref::Signal run_blocks(neural::DSP& model, const ref::Signal& input, int block)
{
    ref::Signal in = input;
    ref::Signal out(1, std::vector<double>(input[0].size(), 0.0));
    for(std::size_t position = 0; position < in[0].size(); position += block)
    {
        const int n = static_cast<int>(std::min<std::size_t>(block, in[0].size() - position));
        double* in_ptr = in[0].data() + position;
        double* out_ptr = out[0].data() + position;
        model.process(&in_ptr, &out_ptr, n);
    }
    return out;
}

void expect_close(const ref::Signal& actual, const ref::Signal& expected, const std::string& what)
{
    // The tolerance is 2e-5 of the largest expected magnitude, with that magnitude floored at
    // 1e-3: a peak of 0.5 allows 1e-5 per frame, and near silence allows 2e-8.
    double scale = 1e-3;
    for(double v : expected[0])
        scale = std::max(scale, std::fabs(v));
    for(std::size_t t = 0; t < expected[0].size(); ++t)
        ASSERT_NEAR(actual[0][t], expected[0][t], 2e-5 * scale) << what << ", frame " << t;
}

TEST(SlimmableWavenet, SizeSelectsWidthsAndBreakpoints)
{
    // Array 0 is cut to 8 channels so that {2, 4, 8} ends at its full count; array 1's input
    // follows it.
    ref::Network network = two_array_network();
    network.arrays[0].channels = 8;
    network.arrays[0].bottleneck = 8;
    network.arrays[1].input_size = 8;
    std::mt19937 rng(3);
    const auto weights = ref::random_weights(network, rng);
    auto model = load_slimmable(slimmable_config(network, {uniform({2, 4, 8}), json()}), weights);

    // Three widths give breakpoints at 1/3 and 2/3, and a size exactly at a breakpoint takes the
    // wider width. Sizes above 1 give the widest width; negative and NaN sizes give the narrowest.
    const std::vector<std::pair<double, int>> table = {{0.0, 2},  {0.2, 2},       {1.0 / 3.0, 4},   {0.34, 4},
                                                       {0.66, 4}, {2.0 / 3.0, 8}, {0.99, 8},        {1.0, 8},
                                                       {5.0, 8},  {-0.5, 2},      {std::nan(""), 2}};
    for(const auto& [size, width] : table)
        EXPECT_EQ(model->_get_channels_for_slimmable_size(size), (std::vector<int>{width, 8})) << size;
    EXPECT_EQ(model->GetSlimmableSizeBreakpoints(), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));

    auto two_lists =
        load_slimmable(slimmable_config(two_array_network(), {uniform({4, 8, 12, 16}), uniform({2, 8})}),
                       ref::random_weights(two_array_network(), rng));
    // Four widths make quarters, and the two-entry list's own breakpoint, 0.5, is among them; at
    // 0.5 array 0 takes 12 and array 1 takes 8.
    EXPECT_EQ(two_lists->GetSlimmableSizeBreakpoints(), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(two_lists->_get_channels_for_slimmable_size(0.5), (std::vector<int>{12, 8}));

    auto single = load_slimmable(slimmable_config(two_array_network(), {uniform({16}), json()}),
                                 ref::random_weights(two_array_network(), rng));
    // With one allowed width the size selects nothing, so there are no breakpoints.
    EXPECT_TRUE(single->GetSlimmableSizeBreakpoints().empty());
}

TEST(SlimmableWavenet, ConfigurationForms)
{
    ref::Network network = two_array_network();
    std::mt19937 rng(4);
    const auto weights = ref::random_weights(network, rng);

    // Without "allowed_channels" every width from 1 to the array's channels is allowed.
    json defaults = slimmable_config(
        network, {json(), {{"method", "slice_channels_uniform"}, {"kwargs", json::object()}}});
    auto model = load_slimmable(defaults, weights);
    // Array 1 has 8 channels, so the default list is 1 to 8: size 0 picks 1, eight widths give
    // seven breakpoints, and array 0 stays at 16.
    EXPECT_EQ(model->_get_channels_for_slimmable_size(0.0), (std::vector<int>{16, 1}));
    EXPECT_EQ(model->GetSlimmableSizeBreakpoints().size(), 7u);

    // The "SlimmableWavenet" architecture reads its WaveNet from "model" when it is wrapped.
    json wrapped = {{"model", slimmable_config(network, {uniform({8, 16}), json()})}};
    json document = wavenet_document(wrapped, weights);
    document["architecture"] = "SlimmableWavenet";
    auto from_wrapper = neural::get_dsp(document, neural::DspLoadOptions{false});
    ASSERT_NE(dynamic_cast<SlimmableWavenet*>(from_wrapper.get()), nullptr);
    // The unwrapped config loads under the same architecture name as well.
    document["config"] = wrapped["model"];
    ASSERT_NE(dynamic_cast<SlimmableWavenet*>(neural::get_dsp(document, neural::DspLoadOptions{false}).get()),
              nullptr);

    // The WaveNet dispatch passes over an empty method; a document without a slicing array stays general.
    json empty_method = slimmable_config(network, {{{"method", ""}}, json()});
    auto general = neural::get_dsp(wavenet_document(empty_method, weights), neural::DspLoadOptions{false});
    EXPECT_NE(dynamic_cast<neural::wavenet::WaveNet*>(general.get()), nullptr);
}

TEST(SlimmableWavenet, Refusals)
{
    const ref::Network network = two_array_network();
    std::mt19937 rng(5);
    const auto weights = ref::random_weights(network, rng);
    struct Case
    {
        const char* name;
        json config;
        std::string message;
    };
    // The post-stack head is added to an otherwise valid config, so only the head can cause that
    // refusal.
    json with_head = slimmable_config(network, {uniform({8, 16}), json()});
    with_head["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
    // An empty method passed over when alone is refused once another array slices. A repeated
    // width fails the ascending check, so the order must be strict. Array 1 has 8 channels, so a
    // list ending at 4 is refused.
    const std::vector<Case> cases = {
        {"other method", slimmable_config(network, {{{"method", "uniform"}}, json()}),
         "SlimmableWavenet: unsupported slimmable method 'uniform'"},
        {"empty method before a slicing array",
         slimmable_config(network, {{{"method", ""}}, uniform({4, 8})}),
         "SlimmableWavenet: unsupported slimmable method ''"},
        {"repeated entry", slimmable_config(network, {uniform({2, 4, 4, 16}), json()}),
         "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"descending", slimmable_config(network, {uniform({8, 4, 16}), json()}),
         "SlimmableWavenet: allowed_channels must be sorted ascending"},
        {"last entry", slimmable_config(network, {json(), uniform({2, 4})}),
         "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
        {"post-stack head", with_head, "SlimmableWavenet: post-stack head is not supported"},
    };
    for(const Case& c : cases)
    {
        try
        {
            // Each case must throw std::runtime_error with exactly the given message; any other
            // exception type escapes the catch and fails the test.
            neural::get_dsp(wavenet_document(c.config, weights), neural::DspLoadOptions{false});
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch(const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }

    // Asking for the slimmable architecture by name with no slicing array is refused, whereas the
    // WaveNet dispatch falls back to the general model.
    json document = wavenet_document(ref::config_json(network), weights);
    document["architecture"] = "SlimmableWavenet";
    try
    {
        neural::get_dsp(document, neural::DspLoadOptions{false});
        ADD_FAILURE() << "a model without slimmable arrays was accepted";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "SlimmableWavenet: at least one layer array must have allowed_channels");
    }

    neural::wavenet::WaveNetConfig parsed =
        neural::wavenet::parse_config_json(ref::config_json(network), 48000.0);
    try
    {
        // Built directly, one allowed list for two arrays is refused by the size check.
        SlimmableWavenet(parsed.layer_array_params, {{8, 16}}, 1, 1.0f, false, json(), weights, 48000.0);
        ADD_FAILURE() << "a short list of allowed widths was accepted";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(),
                     "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    }
}

// Every width of both test networks runs exactly like a network built directly from the sliced weights, and
// like the plain reference of that narrow network.
TEST(SlimmableWavenet, SlicedNetworksMatchDirectlyBuiltOnes)
{
    struct Case
    {
        const char* name;
        ref::Network network;
        std::vector<json> slimmable;
        std::vector<double> sizes;
    };
    // The second case slims only the last array, whose input still comes from a full first array;
    // the third exercises the proportional bottleneck in slice().
    const std::vector<Case> cases = {
        {"16 and 8 channels",
         two_array_network(),
         {uniform({4, 8, 16}), uniform({2, 4, 8})},
         {0.0, 0.5, 0.9, 1.0}},
        {"one slimmed array of two", two_array_network(), {json(), uniform({3, 8})}, {0.0}},
        {"bottleneck below channels", bottleneck_network(), {uniform({3, 5, 6})}, {0.0, 0.5}},
    };
    std::mt19937 rng(6);
    for(const Case& c : cases)
    {
        const auto weights = ref::random_weights(c.network, rng);
        const ref::Signal input = ref::random_signal(1, 200, rng);
        auto model = load_slimmable(slimmable_config(c.network, c.slimmable), weights);
        for(double size : c.sizes)
        {
            const std::string what = std::string(c.name) + ", size " + std::to_string(size);
            // The width the model reports for a size decides how the reference weights are cut, so
            // both sides run the same widths.
            const std::vector<int> channels = model->_get_channels_for_slimmable_size(size);
            const auto [narrow, narrow_weights] = slice(c.network, weights, channels);

            // Reset follows the size change so the staged network starts from the same cleared
            // state as the directly built one.
            model->SetSlimmableSize(size);
            model->Reset(48000.0, 64);
            const ref::Signal output = run_blocks(*model, input, 50);
            EXPECT_EQ(model->GetCurrentChannels(), channels) << what;

            auto direct =
                neural::get_dsp(ref::document(narrow, narrow_weights), neural::DspLoadOptions{false});
            direct->Reset(48000.0, 64);
            // The slimmed model must equal the directly built narrow network exactly, while the
            // reference comparison only has to stay within tolerance.
            EXPECT_EQ(run_blocks(*direct, input, 50), output) << what;
            expect_close(output, ref::run(narrow, narrow_weights, input), what);
        }
    }
}

TEST(SlimmableWavenet, StagingKeepsDropsAndAdopts)
{
    // A condition model in the document lets the test count network builds: each build loads it once.
    ref::Network network = two_array_network();
    std::mt19937 rng(8);
    const auto weights = ref::random_weights(network, rng);
    json config = slimmable_config(network, {uniform({4, 8, 16}), json()});
    config["condition_dsp"] = {{"version", "0.7.0"},
                               {"architecture", test_architecture::kName},
                               {"config", {{"taps", 1}}},
                               {"weights", {1.0}},
                               {"sample_rate", 48000.0}};
    auto model = load_slimmable(config, weights);
    const std::vector<int> full = {16, 8};
    EXPECT_EQ(model->GetCurrentChannels(), full);
    const auto builds = [] { return test_architecture::observed().parse_calls.load(); };

    const ref::Signal input = ref::random_signal(1, 32, rng);
    int before = builds();
    // Size 0 selects width 4 for array 0 and builds one narrow network at once, but the running
    // widths stay full until a block adopts it.
    model->SetSlimmableSize(0.0);
    EXPECT_EQ(builds(), before + 1);
    model->SetSlimmableSize(0.1); // the widths already waiting: nothing is built
    EXPECT_EQ(builds(), before + 1);
    EXPECT_EQ(model->GetCurrentChannels(), full);

    // Back to the running widths: the waiting network is dropped and the next block keeps the full one.
    model->SetSlimmableSize(1.0);
    EXPECT_EQ(builds(), before + 1);
    model->Reset(48000.0, 32);
    run_blocks(*model, input, 32);
    EXPECT_EQ(model->GetCurrentChannels(), full);

    // Staged before a reset, then reset together with the running network, adopted by the next block.
    auto fresh = load_slimmable(config, weights);
    fresh->SetSlimmableSize(0.5);
    fresh->Reset(48000.0, 32);
    const ref::Signal output = run_blocks(*fresh, input, 32);
    // With widths {4, 8, 16}, size 0.5 picks 8 for array 0; array 1 stays at 8.
    EXPECT_EQ(fresh->GetCurrentChannels(), (std::vector<int>{8, 8}));
    // Staging before or after Reset must give bit-identical output: either way the first block
    // adopts width 8 from the same cleared state.
    auto staged_after_reset = load_slimmable(config, weights);
    staged_after_reset->Reset(48000.0, 32);
    staged_after_reset->SetSlimmableSize(0.5);
    EXPECT_EQ(run_blocks(*staged_after_reset, input, 32), output);
}

// Only the block that adopts a new width frees the network it replaces; every other block allocates nothing.
TEST(SlimmableWavenet, BlocksWithoutAdoptionAllocateNothing)
{
    const ref::Network network = two_array_network();
    std::mt19937 rng(12);
    auto model = load_slimmable(slimmable_config(network, {uniform({4, 8, 16}), json()}),
                                ref::random_weights(network, rng));
    // This first run adopts width 4 and frees the full network outside the allocation check, so
    // the checked blocks have nothing to adopt.
    model->SetSlimmableSize(0.0);
    model->Reset(48000.0, 256);
    const ref::Signal input = ref::random_signal(1, 1024, rng);
    run_blocks(*model, input, 256);
    EXPECT_EQ(model->GetCurrentChannels(), (std::vector<int>{4, 8}));

    // Plain vectors and raw pointers keep the loop itself from allocating while the check is
    // active.
    std::vector<double> in = input[0], out(in.size());
    test_support::ScopedAllocationCheck check;
    for(std::size_t position = 0; position < in.size(); position += 256)
    {
        double* in_ptr = in.data() + position;
        double* out_ptr = out.data() + position;
        model->process(&in_ptr, &out_ptr, 256);
    }
    // Four blocks of 256 samples at the running width must make no heap allocation at all.
    EXPECT_EQ(check.allocations(), 0);
}

TEST(SlimmableWavenet, NarrowWidthOfAnUnsliceableModelIsRefusedAndChangesNothing)
{
    ref::Network network = two_array_network();
    // A grouped input on array 1 still loads at full width; only cutting it narrower is refused.
    network.arrays[1].groups_input = 2;
    std::mt19937 rng(9);
    const auto weights = ref::random_weights(network, rng);
    auto model = load_slimmable(slimmable_config(network, {json(), uniform({4, 8})}), weights);
    try
    {
        model->SetSlimmableSize(0.0);
        ADD_FAILURE() << "a grouped convolution was sliced";
    }
    catch(const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "SlimmableWavenet: groups_input > 1 not supported");
    }
    // After the refusal the model still runs the full network, matches the reference and reports
    // full widths.
    model->Reset(48000.0, 64);
    const ref::Signal input = ref::random_signal(1, 64, rng);
    expect_close(run_blocks(*model, input, 64), ref::run(network, weights, input),
                 "full width after a refusal");
    EXPECT_EQ(model->GetCurrentChannels(), (std::vector<int>{16, 8}));

    network.arrays[1].groups_input = 1;
    // A head kernel longer than one tap is likewise refused at the size change, not at load.
    network.arrays[1].head_kernel_size = 2;
    auto head_kernel = load_slimmable(slimmable_config(network, {json(), uniform({4, 8})}),
                                      ref::random_weights(network, rng));
    EXPECT_THROW(head_kernel->SetSlimmableSize(0.0), std::runtime_error);
}

} // namespace
