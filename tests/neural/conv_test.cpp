/*
 * Checks a causal dilated 1-D convolution layer, its input ring buffer, and a pointwise (1x1)
 * mixing layer against hand-built expectations. Conv1D output is compared block by block with a
 * plain whole-signal reference over many shapes: full, grouped and depthwise forms, long kernels,
 * and look-backs spanning several blocks. Weight order is pinned down by rebuilding tap matrices
 * from a flat list in the order the layers read it. The RingBuffer tests trace how a write that
 * would overrun storage first copies the last look-back frames to the front. Further tests cover
 * constructor refusals, weight counts, history clearing, and that processing within the prepared
 * size allocates nothing.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "neural/conv.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"

namespace
{

// Plain causal dilated convolution over a whole signal: y(o, t) = bias(o) + sum over taps k and inputs i of
// taps[k](o, i) * x(i, t - (K - 1 - k) * dilation), with zeros before the first frame.
Eigen::MatrixXf reference_conv(const Eigen::MatrixXf& x, const std::vector<Eigen::MatrixXf>& taps,
                               const Eigen::VectorXf& bias, int dilation)
{
    const long K = static_cast<long>(taps.size());
    const long out_channels = taps[0].rows();
    Eigen::MatrixXf y = Eigen::MatrixXf::Zero(out_channels, x.cols());
    for(long t = 0; t < x.cols(); ++t)
        for(long o = 0; o < out_channels; ++o)
        {
            // An empty bias vector means no bias. Sums are accumulated in double so the reference
            // is at least as exact as the layer under test.
            double sum = bias.size() > 0 ? bias(o) : 0.0;
            for(long k = 0; k < K; ++k)
            {
                // The last tap reads the current frame and earlier taps reach back by dilation
                // steps; with K = 3 and dilation 2, tap 0 reads t - 4. Sources before frame 0
                // count as zero.
                const long source = t - (K - 1 - k) * dilation;
                if(source < 0)
                    continue;
                for(long i = 0; i < x.rows(); ++i)
                    sum += static_cast<double>(taps[k](o, i)) * x(i, source);
            }
            y(o, t) = static_cast<float>(sum);
        }
    return y;
}

// A fixed seed makes the weights the same on every run, so failures can be reproduced.
std::vector<float> random_weights(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> w(n);
    for(auto& v : w)
        v = dist(rng);
    return w;
}

Eigen::MatrixXf random_signal(long rows, long cols, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Eigen::MatrixXf m(rows, cols);
    // Fills column by column, so a given seed yields the same frames for any row count read in
    // that order.
    for(long c = 0; c < cols; ++c)
        for(long r = 0; r < rows; ++r)
            m(r, c) = dist(rng);
    return m;
}

using test_support::expect_message;

TEST(ConvGroups, DivisibilityMessagesForBothLayers)
{
    // Arguments are in, out, kernel, bias, dilation, groups, as built below; 4 inputs cannot split
    // into 3 groups.
    expect_message([] { neural::Conv1D(4, 6, 3, 1, 2, 3); },
                   "in_channels (4) must be divisible by numGroups (3)");
    expect_message([] { neural::Conv1D(6, 4, 3, 1, 2, 3); },
                   "out_channels (4) must be divisible by numGroups (3)");
    // Conv1x1 takes in, out, bias flag, groups, and gives the same messages as Conv1D.
    expect_message([] { neural::Conv1x1(4, 6, true, 3); },
                   "in_channels (4) must be divisible by numGroups (3)");
    expect_message([] { neural::Conv1x1(6, 4, false, 3); },
                   "out_channels (4) must be divisible by numGroups (3)");
}

TEST(ConvGroups, GroupCountBelowOneIsRefused)
{
    for(int groups : {0, -2})
    {
        EXPECT_THROW(neural::Conv1D(4, 4, 3, 1, 1, groups), std::invalid_argument);
        EXPECT_THROW(neural::Conv1x1(4, 4, true, groups), std::invalid_argument);
    }
    try
    {
        // The message names the refused count.
        neural::Conv1D(2, 2, 1, 0, 1, 0);
    }
    catch(const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), "numGroups (0) must be at least 1");
    }
}

TEST(ConvGroups, FailedResizeLeavesTheLayerAsItWas)
{
    neural::Conv1D conv(2, 2, 3, 1, 1, 1);
    // A grouped shape with 3 input channels in 2 groups is refused, and kernel, dilation and
    // weight count stay those of the 2->2 kernel-3 layer: 3 * 2 * 2 + 2 = 14.
    EXPECT_THROW(conv.set_size_(3, 2, 2, false, 4, 2), std::runtime_error);
    EXPECT_EQ(conv.get_kernel_size(), 3);
    EXPECT_EQ(conv.get_dilation(), 1);
    EXPECT_EQ(conv.get_num_weights(), 3 * 2 * 2 + 2);
}

TEST(Conv1D, ShapesAndWeightCounts)
{
    struct Case
    {
        int in, out, kernel, bias, dilation, groups;
        bool depthwise;
        long num_weights;
    };
    // The depthwise form applies only when in == out == groups. The weight count is kernel * out *
    // in / groups, plus out if there is a bias; for example 3 * 8 * 8 / 4 + 8 = 56.
    const std::vector<Case> cases = {
        {8, 8, 3, 1, 1, 8, true, 3 * 8 + 8},
        {8, 8, 3, 1, 1, 4, false, 3 * 8 * 8 / 4 + 8},
        {1, 1, 1, 0, 1, 1, true, 1},
        {3, 5, 2, 0, 7, 1, false, 2 * 5 * 3},
        {4, 8, 4, 1, 2, 4, false, 4 * 8 * 4 / 4 + 8},
    };
    for(const auto& c : cases)
    {
        neural::Conv1D conv(c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
        EXPECT_EQ(conv.get_is_depthwise(), c.depthwise);
        EXPECT_EQ(conv.get_kernel_size(), c.kernel);
        EXPECT_EQ(conv.get_in_channels(), c.in);
        EXPECT_EQ(conv.get_out_channels(), c.out);
        EXPECT_EQ(conv.get_num_weights(), c.num_weights);

        // The iterator moves past exactly the layer's weights.
        std::vector<float> weights(c.num_weights + 5, 1.0f);
        auto it = weights.begin();
        conv.set_weights_(it);
        EXPECT_EQ(it - weights.begin(), c.num_weights);
    }

    // A default-constructed layer has no shape, but dilation and groups start at 1.
    neural::Conv1D empty;
    EXPECT_EQ(empty.get_kernel_size(), 0);
    EXPECT_EQ(empty.get_in_channels(), 0);
    EXPECT_EQ(empty.get_dilation(), 1);
    EXPECT_EQ(empty.get_groups(), 1);
}

TEST(Conv1D, TwoTapsFourApartOnOneChannel)
{
    const float a = 0.5f, b = -2.0f;
    std::vector<float> weights = {a, b};
    auto it = weights.begin();
    neural::Conv1D conv;
    // Arguments here are in, out, kernel, dilation, bias flag, groups. The look-back is (2 - 1) *
    // 4 = 4, so the ring holds 8 + 2 * 4 = 16 columns and starts writing at column 4.
    conv.set_size_and_weights_(1, 1, 2, 4, false, 1, it);
    conv.SetMaxBufferSize(8);
    EXPECT_EQ(conv.GetInputBuffer().GetStorage().cols(), 16);
    EXPECT_EQ(conv.GetInputBuffer().GetWritePos(), 4);

    Eigen::MatrixXf x(1, 8);
    x << 1, 2, 3, 4, 5, 6, 7, 8;
    conv.Process(x, 8);
    for(int t = 0; t < 8; ++t)
    {
        // The first weight applies to the oldest tap four frames back and the second to the
        // current frame.
        const float past = t >= 4 ? x(0, t - 4) : 0.0f;
        EXPECT_FLOAT_EQ(conv.GetOutput()(0, t), a * past + b * x(0, t)) << "frame " << t;
    }
}

// Builds the expected tap matrices by reading a weight list in the layer's order: group, output row within
// the group, input column within the group, tap (innermost); or channel then tap in the depthwise form.
std::vector<Eigen::MatrixXf> expected_taps(int in, int out, int K, int groups, const std::vector<float>& w)
{
    std::vector<Eigen::MatrixXf> taps(K, Eigen::MatrixXf::Zero(out, in));
    std::size_t n = 0;
    // Depthwise: one diagonal gain per channel, with the channel's taps stored together.
    if(in == out && groups == in)
    {
        for(int c = 0; c < in; ++c)
            for(int k = 0; k < K; ++k)
                taps[k](c, c) = w[n++];
        return taps;
    }
    // Each group maps its ipg inputs to its opg outputs, so only the diagonal blocks of each tap
    // matrix are non-zero.
    const int opg = out / groups, ipg = in / groups;
    for(int g = 0; g < groups; ++g)
        for(int i = 0; i < opg; ++i)
            for(int j = 0; j < ipg; ++j)
                for(int k = 0; k < K; ++k)
                    taps[k](g * opg + i, g * ipg + j) = w[n++];
    return taps;
}

struct ConvCase
{
    // Blocks are the frame counts fed in turn, each at most max_buffer_size.
    int in, out, kernel, dilation, groups;
    bool bias;
    int max_buffer_size;
    std::vector<int> blocks;
};

class Conv1DAgainstReference : public ::testing::TestWithParam<ConvCase>
{
};

TEST_P(Conv1DAgainstReference, BlockByBlockMatchesWholeSignal)
{
    const ConvCase c = GetParam();
    SCOPED_TRACE(std::to_string(c.in) + "->" + std::to_string(c.out) + " k" + std::to_string(c.kernel) +
                 " d" + std::to_string(c.dilation) + " g" + std::to_string(c.groups));
    neural::Conv1D conv(c.in, c.out, c.kernel, c.bias ? 1 : 0, c.dilation, c.groups);
    // The seed depends on the shape, so different cases get different weights.
    const auto weights =
        random_weights(static_cast<std::size_t>(conv.get_num_weights()), 7u + c.in * 3 + c.out);
    std::vector<float> list = weights;
    auto it = list.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(c.max_buffer_size);

    long total = 0;
    for(int n : c.blocks)
        total += n;
    const Eigen::MatrixXf x = random_signal(c.in, total, 99u + c.kernel);

    const auto taps = expected_taps(c.in, c.out, c.kernel, c.groups, weights);
    // Bias values sit after all tap weights at the end of the list.
    const std::size_t tap_weights = weights.size() - (c.bias ? c.out : 0);
    Eigen::VectorXf bias(c.bias ? c.out : 0);
    for(long o = 0; o < bias.size(); ++o)
        bias(o) = weights[tap_weights + o];
    const Eigen::MatrixXf expected = reference_conv(x, taps, bias, c.dilation);

    long start = 0;
    // Blocks are fed one at a time and each is compared with the matching columns of the
    // whole-signal result, so history carried across blocks is checked as well.
    for(int n : c.blocks)
    {
        const Eigen::MatrixXf block = x.middleCols(start, n);
        conv.Process(block, n);
        const Eigen::MatrixXf got = conv.GetOutput().leftCols(n);
        EXPECT_TRUE(got.isApprox(expected.middleCols(start, n), 1e-5f))
            << "block at frame " << start << "\n got\n"
            << got << "\n expected\n"
            << expected.middleCols(start, n);
        start += n;
    }

    // The stateless form over the caller's own history (zero-padded in front) gives the same.
    const long pad = (c.kernel - 1) * c.dilation;
    Eigen::MatrixXf padded = Eigen::MatrixXf::Zero(c.in, pad + total);
    padded.rightCols(total) = x;
    Eigen::MatrixXf out = Eigen::MatrixXf::Constant(c.out, total + 2, 42.0f);
    // Reads input from column `pad` and writes output from column 1; column 0 keeps its 42, which
    // shows nothing is written before the output offset.
    conv.process_(padded, out, pad, total, 1);
    EXPECT_TRUE(out.middleCols(1, total).isApprox(expected, 1e-5f));
    EXPECT_EQ(out(0, 0), 42.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Conv1DAgainstReference,
    ::testing::Values(
        // Full mixing, several dilations; blocks shorter than, equal to and mixed with the prepared size.
        ConvCase{2, 3, 3, 2, 1, true, 16, {16, 16, 5, 16, 1, 9, 16, 16, 3}},
        ConvCase{3, 2, 4, 1, 1, false, 8, {8, 8, 8, 8, 8, 8}},
        // Look-back longer than a block: several blocks live in the ring at once.
        ConvCase{1, 1, 2, 16, 1, true, 4, {4, 3, 4, 4, 2, 4, 4, 4, 4, 4, 1, 4}},
        ConvCase{2, 2, 3, 7, 1, true, 5, {5, 5, 5, 2, 5, 5, 5, 5, 5}},
        // Grouped forms read only the diagonal blocks.
        ConvCase{4, 6, 3, 2, 2, true, 12, {12, 7, 12, 12, 1, 12}},
        ConvCase{8, 8, 3, 1, 4, true, 6, {6, 6, 6, 3, 6, 6}},
        // Depthwise: per-channel gains.
        ConvCase{8, 8, 3, 1, 8, true, 6, {6, 6, 6, 3, 6, 6}},
        ConvCase{3, 3, 4, 3, 3, false, 10, {10, 10, 4, 10, 10}},
        // Depthwise kernels longer than a block and than the kernels' chunk of taps, on one channel and on a
        // count that does not divide the kernels' vectors.
        ConvCase{1, 1, 200, 3, 1, true, 64, {64, 64, 1, 33, 64, 64, 64, 64, 7, 64, 64, 64, 64}},
        ConvCase{5, 5, 70, 2, 5, true, 32, {32, 32, 5, 32, 32, 32, 32, 9, 32}},
        // Kernel 1: no look-back at all.
        ConvCase{2, 4, 1, 1, 1, true, 8, {8, 8, 3, 8}},
        // One output channel over adjacent taps (a dot product per frame), in batches of eight frames and
        // alone; dilated, the taps are not adjacent.
        ConvCase{3, 1, 16, 1, 1, true, 32, {32, 17, 32, 1, 32, 32}},
        ConvCase{8, 1, 1, 1, 1, true, 8, {8, 5, 8, 8}}, ConvCase{4, 1, 2, 1, 1, false, 12, {12, 12, 9, 12}},
        ConvCase{8, 1, 3, 2, 1, true, 12, {12, 12, 7, 12}}));

TEST(RingBuffer, KernelOfOneHasNoLookBack)
{
    // Kernel 1 needs no look-back, so storage is exactly the block size and writing starts at
    // column 0.
    neural::Conv1D conv(1, 1, 1, 0, 1, 1);
    conv.SetMaxBufferSize(8);
    const auto& ring = conv.GetInputBuffer();
    EXPECT_EQ(ring.GetMaxLookback(), 0);
    EXPECT_EQ(ring.GetStorage().cols(), 8);
    EXPECT_EQ(ring.GetWritePos(), 0);

    Eigen::MatrixXf x = Eigen::MatrixXf::Ones(1, 8);
    conv.Process(x, 8);
    EXPECT_EQ(ring.GetWritePos(), 8);
    conv.Process(x, 8);
    // Position 8 plus 8 more frames would pass the 8 columns, so the second write rewinds to 0
    // first.
    EXPECT_EQ(ring.GetWritePos(), 8); // rewound to 0, then advanced
}

TEST(RingBuffer, RewindMovesTheLookBackToTheFront)
{
    neural::RingBuffer ring;
    ring.SetMaxLookback(6);
    // Two channels and 8-frame blocks with a look-back of 6 give 8 + 2 * 6 = 20 columns, zeroed,
    // with writing starting right after the look-back.
    ring.Reset(2, 8);
    EXPECT_EQ(ring.GetStorage().cols(), 8 + 2 * 6);
    EXPECT_EQ(ring.GetWritePos(), 6);
    EXPECT_EQ(ring.GetMaxBufferSize(), 8);
    EXPECT_TRUE(ring.GetStorage().isZero());

    Eigen::MatrixXf first(2, 8), second(2, 8);
    for(int t = 0; t < 8; ++t)
    {
        first.col(t) << 1.0f + t, -1.0f - t;
        second.col(t) << 100.0f + t, -100.0f - t;
    }
    ring.Write(first, 8);
    EXPECT_EQ(ring.GetWritePos(), 6) << "Write does not move the position";
    ring.Advance(8);
    EXPECT_EQ(ring.GetWritePos(), 14);
    // From position 14, 8 frames would end at 22, past 20 columns, so a rewind is needed; 6 frames
    // end exactly at 20 and fit.
    EXPECT_TRUE(ring.NeedsRewind(8));
    EXPECT_FALSE(ring.NeedsRewind(6));

    // Columns 8 to 13 hold the last 6 frames of the first block (values 3 to 8), which a rewind
    // must keep as history.
    const Eigen::MatrixXf before = ring.GetStorage().middleCols(8, 6);
    // This write rewinds: the saved 6 frames move to the front, the new block lands at columns 6
    // to 13, and the position ends at 6.
    ring.Write(second, 8);
    EXPECT_EQ(ring.GetWritePos(), 6);
    EXPECT_EQ(Eigen::MatrixXf(ring.GetStorage().leftCols(6)), before);
    EXPECT_EQ(Eigen::MatrixXf(ring.GetStorage().middleCols(6, 8)), second);

    // A read with look-back 6 sees the last 6 frames of the first block, then the second block.
    const Eigen::MatrixXf view = ring.Read(8, 6);
    EXPECT_EQ(view(0, 0), 3.0f);
    EXPECT_EQ(view(0, 5), 8.0f);
    EXPECT_EQ(view(1, 6), -100.0f);
}

TEST(Conv1D, SetMaxBufferSizeClearsTheHistory)
{
    std::vector<float> weights = {1.0f, 1.0f};
    auto it = weights.begin();
    neural::Conv1D conv;
    // Two unit taps one frame apart: each output is the current plus the previous input, so a
    // steady 3 gives 6 once history exists.
    conv.set_size_and_weights_(1, 1, 2, 1, false, 1, it);
    conv.SetMaxBufferSize(4);
    Eigen::MatrixXf x = Eigen::MatrixXf::Constant(1, 4, 3.0f);
    conv.Process(x, 4);
    EXPECT_EQ(conv.GetOutput()(0, 3), 6.0f);

    // Preparing again zeroes the output and the history, so the next first frame sees only itself:
    // 3, not 6.
    conv.SetMaxBufferSize(4);
    EXPECT_TRUE(conv.GetOutput().isZero());
    conv.Process(x, 1);
    EXPECT_EQ(conv.GetOutput()(0, 0), 3.0f) << "no history survives SetMaxBufferSize";
}

TEST(Conv1x1, WeightOrderForDepthwiseFullAndGroupedForms)
{
    Eigen::MatrixXf x(2, 3);
    x << 1, 2, 3, 10, 20, 30;

    // groups == channels: two gains then two bias values.
    neural::Conv1x1 depthwise(2, 2, true, 2);
    EXPECT_TRUE(depthwise.get_is_depthwise());
    // Gains 2 and -1, then biases 0.5 and 0.25; frame 0 gives 2 * 1 + 0.5 = 2.5 and -1 * 10 + 0.25
    // = -9.75. The 99 is never read.
    std::vector<float> dw = {2.0f, -1.0f, 0.5f, 0.25f, 99.0f};
    auto it = dw.begin();
    depthwise.set_weights_(it);
    EXPECT_EQ(it - dw.begin(), 4);
    Eigen::MatrixXf expected(2, 3);
    expected << 2.5f, 4.5f, 6.5f, -9.75f, -19.75f, -29.75f;
    EXPECT_EQ(depthwise.process(x, 3), expected);

    // One group: matrix elements row by row, then the bias.
    neural::Conv1x1 full(2, 2, true, 1);
    // The matrix is read row by row as [[1, 2], [3, 4]] and then the bias; frame 0 gives 1 + 20 +
    // 0.5 = 21.5 and 3 + 40 - 0.5 = 42.5.
    std::vector<float> fw = {1.0f, 2.0f, 3.0f, 4.0f, 0.5f, -0.5f};
    it = fw.begin();
    full.set_weights_(it);
    EXPECT_EQ(it, fw.end());
    expected << 21.5f, 42.5f, 63.5f, 42.5f, 85.5f, 128.5f;
    EXPECT_EQ(full.process(x, 3), expected);
    EXPECT_EQ(full.get_in_channels(), 2);
    EXPECT_EQ(full.get_out_channels(), 2);

    // Two groups of 2 -> 3: each output row reads only its group's inputs; no bias.
    neural::Conv1x1 grouped(4, 6, false, 2);
    std::vector<float> gw(12);
    for(std::size_t i = 0; i < gw.size(); ++i)
        gw[i] = static_cast<float>(i + 1);
    it = gw.begin();
    grouped.set_weights_(it);
    EXPECT_EQ(it, gw.end());
    // An identity input makes the output equal to the weight matrix, laying bare which weight
    // lands where: rows 0 to 2 read inputs 0 and 1, rows 3 to 5 read inputs 2 and 3.
    Eigen::MatrixXf x4 = Eigen::MatrixXf::Identity(4, 4);
    Eigen::MatrixXf expected_w(6, 4);
    expected_w << 1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 0, 0, 7, 8, 0, 0, 9, 10, 0, 0, 11, 12;
    EXPECT_EQ(grouped.process(x4, 4), expected_w);
}

TEST(Conv1x1, ProcessesAStridedViewIntoItsPreparedOutput)
{
    neural::Conv1x1 mix(3, 2, true, 1);
    const auto weights = random_weights(3 * 2 + 2, 5u);
    std::vector<float> list = weights;
    auto it = list.begin();
    mix.set_weights_(it);
    mix.SetMaxBufferSize(16);
    // Preparing sizes the output buffer to out channels by the maximum number of frames.
    EXPECT_EQ(mix.GetOutput().rows(), 2);
    EXPECT_EQ(mix.GetOutput().cols(), 16);

    // Rows 2..4 of a 6-row matrix: a view with outer stride 6.
    const Eigen::MatrixXf big = random_signal(6, 16, 11u);
    // process_ writes into the layer's own output buffer, while process returns a new matrix; both
    // must agree on the strided view.
    mix.process_(big.middleRows(2, 3), 10);
    const Eigen::MatrixXf expected = mix.process(Eigen::MatrixXf(big.middleRows(2, 3)), 10);
    EXPECT_TRUE(mix.GetOutput().leftCols(10).isApprox(expected));

    Eigen::MatrixXf w(2, 3);
    // The first six weights form the 2x3 matrix row by row, and the last two are the per-row
    // biases.
    w << weights[0], weights[1], weights[2], weights[3], weights[4], weights[5];
    Eigen::MatrixXf by_hand = w * big.middleRows(2, 3).leftCols(10);
    by_hand.row(0).array() += weights[6];
    by_hand.row(1).array() += weights[7];
    EXPECT_TRUE(expected.isApprox(by_hand));
}

TEST(ConvRealTime, ProcessingWithinThePreparedSizeAllocatesNothing)
{
    struct Case
    {
        int in, out, kernel, dilation, groups;
    };
    const std::vector<Case> cases = {
        {16, 16, 3, 8, 1}, {3, 3, 3, 1024, 1}, {16, 16, 3, 2, 16}, {8, 16, 2, 4, 4}, {16, 8, 16, 1, 1}};
    const int max_frames = 4096;
    for(const auto& c : cases)
    {
        neural::Conv1D conv(c.in, c.out, c.kernel, 1, c.dilation, c.groups);
        auto weights = random_weights(static_cast<std::size_t>(conv.get_num_weights()), 3u);
        auto it = weights.begin();
        conv.set_weights_(it);
        conv.SetMaxBufferSize(max_frames);
        const Eigen::MatrixXf input = random_signal(c.in, max_frames, 4u);

        // Maps the conv output back to the input channel count, so its input is the conv layer's
        // own output buffer.
        neural::Conv1x1 mix(c.out, c.in, true, c.groups);
        auto mix_weights = random_weights(static_cast<std::size_t>(c.out * c.in + c.in), 5u);
        it = mix_weights.begin();
        mix.set_weights_(it);
        mix.SetMaxBufferSize(max_frames);
        const Eigen::MatrixXf wide = random_signal(c.out + 3, max_frames, 6u);

        test_support::ScopedAllocationCheck check;
        // Sizes range from 1 to the full 4096 frames, so both rewinding and non-rewinding writes
        // occur while the check is counting.
        for(int n : {max_frames, 1, 17, max_frames, 4000, max_frames})
        {
            conv.Process(input, n);
            mix.process_(conv.GetOutput(), n);
            // A middle-rows view of a wider matrix is strided, and processing it must also avoid
            // temporary copies.
            mix.process_(wide.middleRows(2, c.out), n);
        }
        EXPECT_EQ(check.allocations(), 0) << c.in << "->" << c.out << " k" << c.kernel << " g" << c.groups;
    }
}

} // namespace
