/*
 * Checks the Linear FIR model against a double-precision reference convolution on both its direct
 * and partitioned-FFT paths across many block splits. It then pins down the FFT sizing table and
 * the automatic choice, what Reset rebuilds or keeps, and that processing makes no heap
 * allocation. Each agreement test builds a fresh model, calls Reset with the largest block it will
 * feed, runs the signal through test_support::run_in_blocks, and compares with reference_fir
 * within a tolerance scaled by the kernel's magnitude. The last tests parse configuration JSON and
 * load whole documents through get_dsp, checking the accepted implementation names and the exact
 * refusal messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/get_dsp.h"
#include "neural/linear.h"
#include "neural/linear_fft.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"
#include "support/model_signals.h"

namespace
{

using neural::Linear;
using neural::LinearImplementation;
using nlohmann::json;
using test_support::Signal;

// y_c[t] = bias + sum_k taps[k] * x_c[t - k] for the processed channels (min(in, out)), zeros before the
// first sample, in double; the remaining output channels are zero.
Signal reference_fir(const Signal& x, const std::vector<float>& taps, double bias, int out_channels)
{
    // x must have at least one channel; its first channel sets the frame count for every channel.
    const int frames = static_cast<int>(x[0].size());
    Signal y(static_cast<std::size_t>(out_channels),
             std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    // Only the first min(in, out) channels are filtered: 2 inputs and 3 outputs fill channels 0
    // and 1 and leave channel 2 at zero, while 2 inputs and 1 output ignore input 1.
    const int processed = std::min(static_cast<int>(x.size()), out_channels);
    for(int c = 0; c < processed; ++c)
        for(int t = 0; t < frames; ++t)
        {
            double sum = bias;
            // Stopping at k <= t treats samples before the start as zero, so frame 0 sees only
            // taps[0] and the bias.
            for(int k = 0; k < static_cast<int>(taps.size()) && k <= t; ++k)
                sum += static_cast<double>(taps[k]) * static_cast<float>(x[c][t - k]);
            y[c][t] = sum;
        }
    return y;
}

// Float rounding of a dot product (and of the FFT) grows with the sum of the magnitudes it adds.
double tolerance(const std::vector<float>& taps, double bias)
{
    // Example: taps {0.5, -0.5} and bias 1 give l1 = 2 and a tolerance of 2e-5 + 1e-6 = 2.1e-5;
    // the 1e-6 floor keeps it above zero for an all-zero kernel.
    double l1 = std::fabs(bias);
    for(float tap : taps)
        l1 += std::fabs(tap);
    return 1e-5 * l1 + 1e-6;
}

// The ASSERTs return from this helper at the first mismatch, so each call reports at most one
// failing channel and frame.
void expect_near_signal(const Signal& actual, const Signal& expected, double tol, const std::string& what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for(std::size_t c = 0; c < actual.size(); ++c)
        for(std::size_t t = 0; t < actual[c].size(); ++t)
            ASSERT_NEAR(actual[c][t], expected[c][t], tol) << what << ", channel " << c << ", frame " << t;
}

using test_support::expect_message;

// Returns the taps followed, when bias is set, by the bias as the last element, which callers
// split off with back(). Zero taps give a single bias value at scale 1; 100 taps give scale
// 1/sqrt(100) = 0.1.
std::vector<float> kernel_with_bias(int taps, bool bias, unsigned seed)
{
    // Scaled so that the output stays near unit size whatever the length.
    return test_support::random_weights(static_cast<std::size_t>(taps + (bias ? 1 : 0)), seed,
                                        1.0f / std::sqrt(static_cast<float>(std::max(taps, 1))));
}

// One parameter set for the agreement test: kernel length, whether a bias follows the taps,
// channel counts and the number of frames fed.
struct AgreementCase
{
    int taps;
    bool bias;
    int in_channels;
    int out_channels;
    int frames;
};

class LinearAgreement : public ::testing::TestWithParam<AgreementCase>
{
};

// Both implementations against the plain convolution, from the first sample on, with block lengths that
// straddle the FFT block boundary (B - 1 frames complete the first block) in every phase.
TEST_P(LinearAgreement, BothPathsMatchTheReferenceAcrossBlockSplits)
{
    const AgreementCase& p = GetParam();
    // Seeding with 11 + taps gives each shape its own kernel while keeping runs repeatable.
    const auto weights = kernel_with_bias(p.taps, p.bias, 11u + static_cast<unsigned>(p.taps));
    const std::vector<float> taps(weights.begin(), weights.begin() + p.taps);
    const double bias = p.bias ? weights.back() : 0.0;
    const Signal x = test_support::random_signal(p.in_channels, p.frames, 7);
    const Signal expected = reference_fir(x, taps, bias, p.out_channels);

    // Block-length lists for run_in_blocks: single frames, mixed short and long blocks, and blocks
    // equal to or longer than the FFT block sizes in the table below.
    const std::vector<std::vector<int>> splits = {{1}, {37, 255, 1, 300}, {512}, {1000, 3}};
    for(const LinearImplementation implementation : {LinearImplementation::Direct, LinearImplementation::FFT})
        for(const auto& split : splits)
        {
            // A fresh model for each implementation and split, so no history or FFT state carries
            // over; both implementations are forced even where Auto would pick the other.
            Linear model(p.in_channels, p.out_channels, p.taps, p.bias, weights, 48000.0, implementation);
            // Reset is told the longest block in the split, the most any single process call here
            // will receive.
            model.Reset(48000.0, test_support::largest(split));
            // A forced implementation must stay active, for example FFT with 0 or 1 taps and
            // Direct with 2049.
            ASSERT_EQ(model.GetActiveImplementation(), implementation);
            const Signal y = test_support::run_in_blocks(model, x, p.out_channels, split);
            expect_near_signal(y, expected, tolerance(taps, bias),
                               neural::linear::implementation_to_string(implementation) + " split of " +
                                   std::to_string(split[0]));
        }
}

// The 700-tap case with 2 inputs and 3 outputs checks that the unprocessed third output stays
// zero; the 2049-tap case with 2 inputs and 1 output checks that the second input is ignored.
INSTANTIATE_TEST_SUITE_P(Shapes, LinearAgreement,
                         ::testing::Values(AgreementCase{0, true, 1, 1, 600},   // bias only
                                           AgreementCase{1, false, 1, 1, 600},  // a plain gain
                                           AgreementCase{100, true, 1, 1, 900}, // FFT path with no partitions
                                           AgreementCase{256, true, 1, 1, 1500},
                                           AgreementCase{257, true, 1, 1, 1500}, // one partition of one tap
                                           AgreementCase{700, false, 2, 3, 2600},
                                           AgreementCase{2049, true, 2, 1, 5200})); // B = 512

// Block size B, head H and partition count P by kernel length, and where the automatic choice switches.
TEST(LinearFFT, SizeTableAndAutomaticChoice)
{
    struct Row
    {
        int taps;
        LinearImplementation active;
        int block, head, partitions;
    };
    // The rows follow head = B and partitions = ceil((taps - B) / B): 513 taps at B = 256 leave
    // 257, two partitions; 2049 at B = 512 leave 1537, four; 8193 at B = 1024 leave 7169, eight.
    const Row rows[] = {
        {1, LinearImplementation::Direct, 0, 0, 0},       {256, LinearImplementation::Direct, 0, 0, 0},
        {257, LinearImplementation::FFT, 256, 256, 1},    {512, LinearImplementation::FFT, 256, 256, 1},
        {513, LinearImplementation::FFT, 256, 256, 2},    {2048, LinearImplementation::FFT, 256, 256, 7},
        {2049, LinearImplementation::FFT, 512, 512, 4},   {8192, LinearImplementation::FFT, 512, 512, 15},
        {8193, LinearImplementation::FFT, 1024, 1024, 8},
    };
    for(const Row& row : rows)
    {
        // All-zero weights: the choice and the sizes depend only on the kernel length.
        Linear model(1, 1, row.taps, false, std::vector<float>(static_cast<std::size_t>(row.taps), 0.0f),
                     -1.0, LinearImplementation::Auto);
        EXPECT_EQ(model.GetActiveImplementation(), row.active) << row.taps << " taps";
        const neural::LinearFFTState* state = model.GetFFTState();
        // The direct path keeps no FFT state, so the pointer must be null.
        if(row.active == LinearImplementation::Direct)
        {
            EXPECT_EQ(state, nullptr) << row.taps << " taps";
            continue;
        }
        ASSERT_NE(state, nullptr) << row.taps << " taps";
        EXPECT_EQ(state->block_size, row.block) << row.taps << " taps";
        // The FFT length is twice the block and the accumulator four blocks, at every block size
        // in the table.
        EXPECT_EQ(state->fft_size, 2 * row.block) << row.taps << " taps";
        EXPECT_EQ(state->head_taps, row.head) << row.taps << " taps";
        EXPECT_EQ(state->num_partitions, row.partitions) << row.taps << " taps";
        EXPECT_EQ(state->accumulator_size, 4 * row.block) << row.taps << " taps";
    }
}

TEST(LinearFFT, ShortKernelOnTheFFTPathCollectsNoBlocks)
{
    const auto weights = kernel_with_bias(100, false, 3);
    Linear model(1, 1, 100, false, weights, 48000.0, LinearImplementation::FFT);
    const neural::LinearFFTState* state = model.GetFFTState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->block_size, 256);
    // A 100-tap kernel fits inside the head of one 256-sample block, so head_taps is the whole
    // kernel rather than B and nothing is left to partition.
    EXPECT_EQ(state->head_taps, 100);
    EXPECT_EQ(state->num_partitions, 0);

    model.Reset(48000.0, 300);
    const Signal x = test_support::random_signal(1, 600, 5);
    test_support::run_in_blocks(model, x, 1, {300});
    state = model.GetFFTState();
    // With no partitions no input block is gathered, so fill stays 0, while sample_counter still
    // counts all 600 frames.
    EXPECT_EQ(state->channels[0].fill, 0);
    EXPECT_EQ(state->sample_counter, 600);
}

// Every SetMaxBufferSize (so every Reset) rebuilds the FFT state from zero and makes the choice again.
TEST(LinearFFT, ResetStartsAFreshState)
{
    const auto weights = kernel_with_bias(300, true, 4);
    // 300 taps is above the 256 taps Auto keeps on Direct, so the FFT path is taken and
    // GetFFTState is non-null for the dereference below.
    Linear model(1, 1, 300, true, weights, 48000.0, LinearImplementation::Auto);
    model.Reset(48000.0, 64);
    test_support::run_in_blocks(model, test_support::random_signal(1, 1000, 6), 1, {64});
    ASSERT_EQ(model.GetFFTState()->sample_counter, 1000);

    const neural::LinearFFTState* before = model.GetFFTState();
    model.Reset(48000.0, 128);
    const neural::LinearFFTState* after = model.GetFFTState();
    ASSERT_NE(after, nullptr);
    // A new state object, not the old one cleared in place.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->sample_counter, 0);
    EXPECT_EQ(after->channels[0].fill, 0);
    EXPECT_EQ(after->channels[0].ring_index, 0);
    // Every accumulator slot starts at zero, so no partial sum from the earlier run reaches a
    // later output.
    for(float v : after->channels[0].accumulator)
        ASSERT_EQ(v, 0.0f);
}

// A Reset for longer blocks must not lose the samples the kernel still reads: the history grows at the
// Reset, keeping its recent samples, instead of being enlarged (and zeroed) by the first long block.
TEST(LinearDirect, ResetForLongerBlocksKeepsTheHistory)
{
    const auto weights = kernel_with_bias(200, true, 8);
    const std::vector<float> taps(weights.begin(), weights.end() - 1);
    const Signal x = test_support::random_signal(1, 3000, 9);
    // The expectation is one unbroken convolution over all 3000 samples, so the outputs right
    // after the Reset must still use the last 199 samples of the first part.
    const Signal expected = reference_fir(x, taps, weights.back(), 1);

    Linear model(1, 1, 200, true, weights, 48000.0, LinearImplementation::Direct);
    model.Reset(48000.0, 16);
    const Signal first(1, std::vector<double>(x[0].begin(), x[0].begin() + 1000));
    const Signal second(1, std::vector<double>(x[0].begin() + 1000, x[0].end()));
    Signal y = test_support::run_in_blocks(model, first, 1, {16});
    // The block size grows from 16 to 1024 between the parts, while the 200-tap kernel reaches far
    // past one 16-frame block.
    model.Reset(48000.0, 1024);
    const Signal rest = test_support::run_in_blocks(model, second, 1, {1024});
    y[0].insert(y[0].end(), rest[0].begin(), rest[0].end());
    expect_near_signal(y, expected, tolerance(taps, weights.back()), "direct across a Reset");
}

// After a Reset, blocks of any length up to the prepared size run without a heap allocation on either path,
// including the FFT block steps (kissfft's plans and work space exist from set-up).
TEST(LinearRealTime, ProcessAllocatesNothing)
{
    const int max_frames = 512;
    const Signal x = test_support::random_signal(2, max_frames, 12);
    Signal y(2, std::vector<double>(max_frames));
    // process takes double** for its input, hence the const_cast.
    double* in[] = {const_cast<double*>(x[0].data()), const_cast<double*>(x[1].data())};
    double* out[] = {y[0].data(), y[1].data()};
    // On the FFT path these lengths give a head-only kernel, then block sizes 256, 512 and 1024;
    // Direct runs the same lengths.
    for(const int taps : {100, 300, 2049, 8193})
        for(const LinearImplementation implementation :
            {LinearImplementation::Direct, LinearImplementation::FFT})
        {
            Linear model(2, 2, taps, true, kernel_with_bias(taps, true, 13), 48000.0, implementation);
            model.Reset(48000.0, max_frames);
            // Counting starts after construction and Reset, so only the process calls below are
            // checked.
            test_support::ScopedAllocationCheck check;
            // Twelve rounds of 1298 frames, 15576 in all, complete many FFT blocks at each block
            // size while 1- and 17-frame calls end mid-block.
            for(int round = 0; round < 12; ++round)
                for(const int n : {max_frames, 1, 17, 256, max_frames})
                    model.process(in, out, n);
            EXPECT_EQ(check.allocations(), 0)
                << taps << " taps, " << neural::linear::implementation_to_string(implementation);
        }
}

TEST(LinearConfig, DefaultsAndImplementationNames)
{
    // Only receptive_field and bias are given; channels default to 1 and the implementation to
    // Auto.
    const auto config = neural::linear::parse_config_json(json{{"receptive_field", 5}, {"bias", true}});
    EXPECT_EQ(config.receptive_field, 5);
    EXPECT_TRUE(config.bias);
    EXPECT_EQ(config.in_channels, 1);
    EXPECT_EQ(config.out_channels, 1);
    EXPECT_EQ(config.implementation, LinearImplementation::Auto);

    // Names match regardless of case, partitioned fft takes a hyphen or an underscore, and legacy
    // and old are aliases of direct.
    const std::pair<const char*, LinearImplementation> names[] = {
        {"auto", LinearImplementation::Auto},           {"AUTO", LinearImplementation::Auto},
        {"direct", LinearImplementation::Direct},       {"LEGACY", LinearImplementation::Direct},
        {"Old", LinearImplementation::Direct},          {"fft", LinearImplementation::FFT},
        {"Partitioned-FFT", LinearImplementation::FFT}, {"partitioned_fft", LinearImplementation::FFT},
    };
    for(const auto& [name, expected] : names)
        EXPECT_EQ(neural::linear::parse_implementation(name), expected) << name;

    for(const auto implementation :
        {LinearImplementation::Auto, LinearImplementation::Direct, LinearImplementation::FFT})
        EXPECT_EQ(
            neural::linear::parse_implementation(neural::linear::implementation_to_string(implementation)),
            implementation);
    // A value outside the three enumerators is refused with a runtime_error.
    expect_message<std::runtime_error>(
        [] { neural::linear::implementation_to_string(static_cast<LinearImplementation>(3)); },
        "Unsupported Linear implementation enum");
}

TEST(LinearConfig, RefusedDocuments)
{
    struct Case
    {
        const char* what;
        json config;
        std::vector<float> weights;
        const char* message; // nullptr: the JSON library's type error
    };
    // With receptive_field 2, bias false accepts exactly two weights and bias true three; a space
    // in the implementation name is refused and the message repeats the name as written.
    const Case cases[] = {
        {"unknown implementation (kept as spelled)",
         {{"receptive_field", 2}, {"bias", false}, {"implementation", "partitioned fft"}},
         {1, 2},
         "Unsupported Linear implementation: partitioned fft"},
        {"bias given as a number", {{"receptive_field", 2}, {"bias", 1}}, {1, 2}, nullptr},
        {"receptive_field given as a string", {{"receptive_field", "2"}, {"bias", false}}, {1, 2}, nullptr},
        {"missing receptive_field",
         {{"bias", false}},
         {1, 2},
         "Linear configuration is missing the required key \"receptive_field\""},
        {"missing bias",
         {{"receptive_field", 2}},
         {1, 2},
         "Linear configuration is missing the required key \"bias\""},
        {"negative receptive_field",
         {{"receptive_field", -3}, {"bias", true}},
         {1},
         "Linear: \"receptive_field\" (-3) must be between 0 and 1048576 (the receptive-field limit)"},
        {"bias false needs exactly the taps",
         {{"receptive_field", 2}, {"bias", false}},
         {1, 2, 3},
         "Params vector does not match expected size based on architecture parameters"},
        {"bias true needs one more",
         {{"receptive_field", 2}, {"bias", true}},
         {1, 2},
         "Params vector does not match expected size based on architecture parameters"},
        {"no input channel",
         {{"receptive_field", 2}, {"bias", false}, {"in_channels", 0}},
         {1, 2},
         "Channel counts must be positive"},
        {"no output channel",
         {{"receptive_field", 2}, {"bias", false}, {"out_channels", 0}},
         {1, 2},
         "Channel counts must be positive"},
    };
    for(const Case& c : cases)
    {
        const json document = test_support::model_document("Linear", c.config, c.weights);
        // A value of the wrong JSON type surfaces as the library's json::type_error, not as a
        // message from the loader.
        if(c.message == nullptr)
            EXPECT_THROW(neural::get_dsp(document, neural::DspLoadOptions{}), json::type_error) << c.what;
        else
            expect_message<std::runtime_error>([&] { neural::get_dsp(document, neural::DspLoadOptions{}); },
                                               c.message);
    }
}

TEST(LinearLoading, DocumentRunsWithItsKernelAndBias)
{
    const json document = test_support::model_document(
        "Linear", {{"receptive_field", 3}, {"bias", true}, {"implementation", "direct"}},
        {0.5f, -1.0f, 2.0f, 0.25f});
    // The cast confirms get_dsp built a Linear, and the document's "direct" selects that
    // implementation.
    auto model = neural::get_dsp(document, neural::DspLoadOptions{});
    auto* linear = dynamic_cast<Linear*>(model.get());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->GetImplementation(), LinearImplementation::Direct);

    model->Reset(48000.0, 4);
    const Signal x = {{1.0, 0.0, 0.0, 2.0, 0.0}};
    // Blocks of 2 over 5 frames end with a 1-frame block, within the size of 4 given to Reset.
    const Signal y = test_support::run_in_blocks(*model, x, 1, {2});
    // 0.5 x[t] - x[t-1] + 2 x[t-2] + 0.25
    const std::vector<double> expected = {0.75, -0.75, 2.25, 1.25, -1.75};
    for(int t = 0; t < 5; ++t)
        EXPECT_DOUBLE_EQ(y[0][t], expected[t]) << t;
}

} // namespace
