/*
 * Exercises the neural::DSP base class and neural::Buffer through two probe subclasses. ProbeModel
 * records each block length passed to process, each size passed to SetMaxBufferSize and whether
 * any nonzero input arrived, then defers to the base. The DSP tests cover construction limits,
 * loudness and level metadata, how prewarm sizes and splits its silent blocks, Reset with and
 * without prewarming, the base pass-through process and the thread-local prewarm-on-reset default.
 * BufferProbe makes Buffer's protected history members public so tests can check growth, write
 * offset, rewinding and allocation directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "neural/dsp.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"

namespace
{

// Records what the base class asks of a model.
class ProbeModel : public neural::DSP
{
public:
    using neural::DSP::DSP;

    // Tests set prewarm_samples before prewarm or Reset; the base reads it through this override
    // to decide how many silent frames to run.
    int GetPrewarmSamples() override { return prewarm_samples; }
    void process(double** input, double** output, int num_frames) override
    {
        // Block lengths are kept in call order so tests can compare them with the expected split
        // of prewarm frames.
        blocks.push_back(num_frames);
        // Or-ed in, so one nonzero sample on any input channel sets the flag for good.
        for(int c = 0; c < in_channels; ++c)
            for(int i = 0; i < num_frames; ++i)
                nonzero_input_seen |= input[c][i] != 0.0;
        // The base still writes the outputs by copying common channels and zeroing the rest.
        neural::DSP::process(input, output, num_frames);
    }
    void SetMaxBufferSize(int size) override
    {
        // The test's own call is logged too, so each sizes_set begins with that size and any later
        // entry comes from the base.
        sizes_set.push_back(size);
        neural::DSP::SetMaxBufferSize(size);
    }

    // These four accessors expose protected base state so tests can check what the constructor,
    // Reset and SetMaxBufferSize stored.
    double expected_rate() const { return expected_sample_rate; }
    double external_rate() const { return external_sample_rate; }
    bool has_external_rate() const { return have_external_sample_rate; }
    int max_block() const { return max_buffer_size; }

    int prewarm_samples = 0;
    std::vector<int> blocks;
    std::vector<int> sizes_set;
    bool nonzero_input_seen = false;
};

// Reset always throws, so a test can check that ResetAndPrewarm puts the prewarm-on-reset flag
// back when Reset fails.
class ThrowingResetModel : public ProbeModel
{
public:
    using ProbeModel::ProbeModel;
    void Reset(double, int) override { throw std::runtime_error("reset failed"); }
};

using test_support::expect_message;

TEST(DSP, RefusesChannelCountsBelowOne)
{
    // A count at or below zero on either side is refused, negative ones included.
    const std::vector<std::pair<int, int>> cases = {{0, 1}, {1, 0}, {0, 0}, {-3, 2}};
    for(const auto& channels : cases)
        expect_message([&] { ProbeModel model(channels.first, channels.second, 48000.0); },
                       "Channel counts must be positive");
}

TEST(DSP, StartsUnpreparedWithConstructorValues)
{
    // An expected rate of -1 is kept as given; before any Reset the external rate is absent and
    // reads -1, and the maximum block is 0.
    ProbeModel model(1, 1, -1.0);
    EXPECT_EQ(model.expected_rate(), -1.0);
    EXPECT_FALSE(model.has_external_rate());
    EXPECT_EQ(model.external_rate(), -1.0);
    EXPECT_EQ(model.max_block(), 0);
    // On a thread without a guard, prewarm-on-reset starts true; loudness and both levels start
    // unset, and an unset input level reads 0.
    EXPECT_TRUE(model.GetPrewarmOnReset());
    EXPECT_FALSE(model.HasLoudness());
    EXPECT_FALSE(model.HasInputLevel());
    EXPECT_FALSE(model.HasOutputLevel());
    EXPECT_EQ(model.GetInputLevel(), 0.0);
}

TEST(DSP, LoudnessAndLevels)
{
    ProbeModel model(1, 1, 48000.0);
    // Loudness has no fallback: reading it before SetLoudness throws.
    expect_message([&] { model.GetLoudness(); },
                   "Asked for loudness of a model that doesn't know how loud it is!");
    model.SetLoudness(-18.5);
    EXPECT_TRUE(model.HasLoudness());
    EXPECT_EQ(model.GetLoudness(), -18.5);

    model.SetInputLevel(12.3);
    EXPECT_TRUE(model.HasInputLevel());
    // The input level keeps only float precision: 12.3 returns as 12.3f widened, which differs
    // from the double 12.3.
    EXPECT_EQ(model.GetInputLevel(), static_cast<double>(12.3f));
    EXPECT_NE(model.GetInputLevel(), 12.3);
    EXPECT_FALSE(model.HasOutputLevel());

    model.SetOutputLevel(-4.25);
    EXPECT_TRUE(model.HasOutputLevel());
    EXPECT_EQ(model.GetOutputLevel(), -4.25);
}

TEST(DSP, PrewarmOnUnpreparedModelPreparesFor4096Frames)
{
    ProbeModel model(1, 1, 48000.0);
    // With no maximum block yet (0), prewarm prepares for 4096 frames; with zero prewarm samples
    // no block runs.
    model.prewarm();
    EXPECT_EQ(model.sizes_set, std::vector<int>{4096});
    EXPECT_TRUE(model.blocks.empty());
}

// The frames of whole prepared-size blocks covering the prewarm samples, run in blocks of 256 frames: a model
// prepared for fewer is prepared for 256 first, unless one prepared block covers the prewarm. A model
// prepared for blocks longer than 4096 frames runs them in slices of 4096, and its prewarm runs whole slices.
TEST(DSP, PrewarmRunsTheFramesOfWholePreparedBlocksIn256FrameBlocks)
{
    // frames is the total silence expected; prepared_for_256 says whether a second
    // SetMaxBufferSize(256) is expected.
    struct Case
    {
        int max_buffer_size;
        int prewarm_samples;
        int frames;
        bool prepared_for_256;
    };
    // Examples: B 4096, P 8193 needs three blocks, 12288 frames, as 48 blocks of 256; B 1000, P
    // 1001 needs 2000 frames, as seven 256s and a 208; B 64, P 65 needs two 64-frame blocks and,
    // as one doesn't cover 65, a preparation for 256; B 65536, P 6347 runs two 4096 slices, 8192
    // frames.
    const Case cases[] = {
        {4096, 1, 4096, false},    {4096, 4096, 4096, false},  {4096, 8193, 12288, false},
        {4096, 6347, 8192, false}, {1000, 1001, 2000, false},  {256, 300, 512, false},
        {64, 64, 64, false},       {64, 65, 128, true},        {1, 1, 1, false},
        {1, 3, 3, true},           {1, 600, 600, true},        {255, 256, 510, true},
        {3, 6347, 6348, true},     {65536, 6347, 8192, false}, {65536, 1, 4096, false},
    };
    for(const Case& c : cases)
    {
        // All cases share one body, so this names the failing one.
        SCOPED_TRACE("P = " + std::to_string(c.prewarm_samples) +
                     ", B = " + std::to_string(c.max_buffer_size));
        // Two inputs, so the silence check covers more than one channel.
        ProbeModel model(2, 3, 48000.0);
        model.SetMaxBufferSize(c.max_buffer_size);
        model.prewarm_samples = c.prewarm_samples;
        model.prewarm();
        // Expected list is floor(frames / 256) full blocks, then any remainder: 510 gives 256 and
        // 254.
        std::vector<int> expected(static_cast<std::size_t>(c.frames / 256), 256);
        if(c.frames % 256 != 0)
            expected.push_back(c.frames % 256);
        EXPECT_EQ(model.blocks, expected);
        EXPECT_FALSE(model.nonzero_input_seen);
        const std::vector<int> sizes = c.prepared_for_256 ? std::vector<int>{c.max_buffer_size, 256}
                                                          : std::vector<int>{c.max_buffer_size};
        EXPECT_EQ(model.sizes_set, sizes);
    }
}

TEST(DSP, PrewarmCountsANegativeBlockSizeAsOneFrame)
{
    ProbeModel model(1, 1, 48000.0);
    // A negative size counts as one frame, so two prewarm samples need two 1-frame blocks; one
    // doesn't cover 2, so the model is prepared for 256 and runs both frames as one block.
    model.SetMaxBufferSize(-5);
    model.prewarm_samples = 2;
    model.prewarm();
    EXPECT_EQ(model.blocks, (std::vector<int>{2}));
    EXPECT_EQ(model.sizes_set, (std::vector<int>{-5, 256}));
}

TEST(DSP, ResetPreparesAndPrewarmsOnlyWhenTheFlagIsSet)
{
    ProbeModel model(1, 1, 48000.0);
    // Ten samples fit in one prepared block, so any prewarm here runs that whole block.
    model.prewarm_samples = 10;
    model.SetPrewarmOnReset(false);
    // With the flag off, Reset records the external rate and prepares for 512 but runs no blocks.
    model.Reset(44100.0, 512);
    EXPECT_TRUE(model.has_external_rate());
    EXPECT_EQ(model.external_rate(), 44100.0);
    EXPECT_EQ(model.sizes_set, std::vector<int>{512});
    EXPECT_TRUE(model.blocks.empty());

    // Prewarms even with the flag off: one 512-frame block covers 10 samples and runs as two 256
    // blocks; the flag stays off afterwards.
    model.ResetAndPrewarm(44100.0, 512);
    EXPECT_EQ(model.blocks, (std::vector<int>{256, 256}));
    EXPECT_FALSE(model.GetPrewarmOnReset());

    model.SetPrewarmOnReset(true);
    model.blocks.clear();
    // With the flag on, Reset prewarms itself: one 256-frame block covers 10 samples.
    model.Reset(48000.0, 256);
    EXPECT_EQ(model.blocks, std::vector<int>{256});
}

TEST(DSP, ResetAndPrewarmRestoresTheFlagWhenResetThrows)
{
    ThrowingResetModel model(1, 1, 48000.0);
    model.SetPrewarmOnReset(false);
    EXPECT_THROW(model.ResetAndPrewarm(48000.0, 64), std::runtime_error);
    EXPECT_FALSE(model.GetPrewarmOnReset());
}

TEST(DSP, BaseProcessCopiesCommonChannelsAndZeroesTheRest)
{
    std::vector<double> in0 = {1, 2, 3}, in1 = {4, 5, 6};
    std::vector<double> out0(3, 9.0), out1(3, 9.0);

    ProbeModel widening(1, 2, 48000.0);
    double* inputs1[] = {in0.data()};
    double* outputs2[] = {out0.data(), out1.data()};
    // The qualified call runs the base process directly, skipping ProbeModel's recording; outputs
    // start at 9 so copied and zeroed samples both show.
    widening.neural::DSP::process(inputs1, outputs2, 3);
    EXPECT_EQ(out0, in0);
    EXPECT_EQ(out1, std::vector<double>(3, 0.0));

    ProbeModel narrowing(2, 1, 48000.0);
    std::vector<double> out(3, 9.0);
    double* inputs2[] = {in0.data(), in1.data()};
    double* outputs1[] = {out.data()};
    // Extra inputs are dropped: the single output receives only the first input channel.
    narrowing.neural::DSP::process(inputs2, outputs1, 3);
    EXPECT_EQ(out, in0);

    std::vector<double> untouched(3, 9.0);
    double* outputs_untouched[] = {untouched.data()};
    // Zero frames leave the output untouched.
    narrowing.neural::DSP::process(inputs2, outputs_untouched, 0);
    EXPECT_EQ(untouched, std::vector<double>(3, 9.0));
}

TEST(PrewarmOnResetDefault, GuardSetsTheDefaultForModelsBuiltOnItsThreadOnly)
{
    {
        neural::ScopedPrewarmOnResetDefault guard(false);
        EXPECT_FALSE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());

        bool other_thread_flag = false;
        // A fresh thread doesn't see this thread's guard, so its model keeps true; join makes the
        // write visible before the check.
        std::thread([&] { other_thread_flag = ProbeModel(1, 1, 48000.0).GetPrewarmOnReset(); }).join();
        EXPECT_TRUE(other_thread_flag);
    }
    // Leaving the scope restores the earlier default.
    EXPECT_TRUE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
}

TEST(PrewarmOnResetDefault, NestedGuardsRestoreInReverseOrder)
{
    neural::ScopedPrewarmOnResetDefault outer(false);
    {
        neural::ScopedPrewarmOnResetDefault inner(true);
        EXPECT_TRUE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
        {
            neural::ScopedPrewarmOnResetDefault innermost(false);
            EXPECT_FALSE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
        }
        // Closing innermost brings back inner's true, not the thread's original default.
        EXPECT_TRUE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
    }
    // Then outer's false is current again.
    EXPECT_FALSE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
}

TEST(PrewarmOnResetDefault, GuardOnAnotherThreadLeavesThisThreadAlone)
{
    // Starts true so the check below passes only if the thread wrote false.
    bool built_under_guard = true;
    std::thread(
        [&]
        {
            neural::ScopedPrewarmOnResetDefault guard(false);
            built_under_guard = ProbeModel(1, 1, 48000.0).GetPrewarmOnReset();
            EXPECT_TRUE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset() == false);
        })
        .join();
    EXPECT_FALSE(built_under_guard);
    // This thread never had a guard, so its models still default to true.
    EXPECT_TRUE(ProbeModel(1, 1, 48000.0).GetPrewarmOnReset());
}

// Exposes the history of neural::Buffer.
class BufferProbe : public neural::Buffer
{
public:
    using neural::Buffer::_advance_input_buffer_;
    using neural::Buffer::_rewind_buffers_;
    using neural::Buffer::_set_receptive_field;
    using neural::Buffer::_update_buffers_;
    using neural::Buffer::Buffer;
    using neural::Buffer::input_buffer_offset;
    using neural::Buffer::input_buffers;
    using neural::Buffer::output_buffers;
    using neural::Buffer::receptive_field;

    // Follows a model's per-block order, writing the block into history and then moving the offset
    // past it; output is unused, so tests pass nullptr.
    void process(double** input, double** output, int num_frames) override
    {
        _update_buffers_(input, num_frames);
        _advance_input_buffer_(num_frames);
        (void)output;
    }
};

// Values start, start+1, ... let each sample's source be recognised after copies and rewinds.
std::vector<double> ramp(int n, double start)
{
    std::vector<double> v(n);
    for(int i = 0; i < n; ++i)
        v[i] = start + i;
    return v;
}

TEST(Buffer, StartsWithThirtyTwoReceptiveFieldsOfZeros)
{
    // Receptive field 3: each input history starts as 32 × 3 = 96 zeros, and the offset starts at
    // 3, leaving room for the 3 earlier samples.
    BufferProbe buffer(2, 3, 3, 48000.0);
    ASSERT_EQ(buffer.input_buffers.size(), 2u);
    for(const auto& history : buffer.input_buffers)
        EXPECT_EQ(history, std::vector<float>(96, 0.0f));
    EXPECT_EQ(buffer.input_buffer_offset, 3);
    ASSERT_EQ(buffer.output_buffers.size(), 3u);
    // Output buffers get a size only once a block arrives.
    EXPECT_TRUE(buffer.output_buffers[0].empty());

    expect_message([] { BufferProbe(0, 1, 3, 48000.0); }, "Channel counts must be positive");
}

TEST(Buffer, GrowsHistoryToAPowerOfTwoAndWritesTheBlockAtTheOffset)
{
    BufferProbe buffer(1, 2, 3, 48000.0);
    // A marker in the old history that growth must discard.
    buffer.input_buffers[0][1] = 7.0f; // zeroed again by the growth
    auto block = ramp(4, 1.0);
    double* inputs[] = {block.data()};
    // 131 exceeds the 96 in place, so history is resized to the next power of two and refilled
    // with zeros before the block is written.
    buffer._update_buffers_(inputs, 4);

    ASSERT_EQ(buffer.input_buffers[0].size(), 256u); // need = 3 + 32 * 4 = 131
    std::vector<float> expected(256, 0.0f);
    for(int i = 0; i < 4; ++i)
        expected[3 + i] = static_cast<float>(block[i]);
    EXPECT_EQ(buffer.input_buffers[0], expected);
    // Writing leaves the offset alone; advancing moves it by the block length, 3 + 4 = 7.
    EXPECT_EQ(buffer.input_buffer_offset, 3);
    // Each output buffer is sized to the block and zeroed.
    for(const auto& out : buffer.output_buffers)
        EXPECT_EQ(out, std::vector<float>(4, 0.0f));

    buffer._advance_input_buffer_(4);
    EXPECT_EQ(buffer.input_buffer_offset, 7);
}

TEST(Buffer, GrowthKeepsTheOffsetAndZeroesThePast)
{
    BufferProbe buffer(1, 1, 3, 48000.0);
    auto small = ramp(2, 1.0);
    double* inputs[] = {small.data()};
    buffer.process(inputs, nullptr, 2); // 3 + 64 = 67 <= 96: no growth
    ASSERT_EQ(buffer.input_buffers[0].size(), 96u);
    // process advanced the offset by 2, from 3 to 5.
    EXPECT_EQ(buffer.input_buffer_offset, 5);

    auto big = ramp(40, 100.0); // need 3 + 1280 = 1283 -> 2048
    double* big_inputs[] = {big.data()};
    // Growth keeps offset 5, zeroes indices 0 to 4, which held 1 and 2 before, and writes 100..139
    // at 5..44.
    buffer._update_buffers_(big_inputs, 40);
    ASSERT_EQ(buffer.input_buffers[0].size(), 2048u);
    EXPECT_EQ(buffer.input_buffer_offset, 5);
    for(int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer.input_buffers[0][i], 0.0f) << i;
    EXPECT_EQ(buffer.input_buffers[0][5], 100.0f);
    EXPECT_EQ(buffer.input_buffers[0][44], 139.0f);
}

TEST(Buffer, RewindsWhenTheBlockWouldRunPastTheHistory)
{
    // The first 4-frame block grows history to 256 (3 + 128 = 131); 63 blocks move the offset from
    // 3 to 255, so block 64 would end at 259, past the end, and rewinds first.
    BufferProbe buffer(2, 1, 3, 48000.0);
    std::vector<double> left, right;
    for(int b = 0; b < 64; ++b)
    {
        // Block b holds 1000·b onward on the left and -1000·b onward on the right, so each value
        // names its block.
        left = ramp(4, 1000.0 * b);
        right = ramp(4, -1000.0 * b);
        double* inputs[] = {left.data(), right.data()};
        if(b == 63)
        {
            EXPECT_EQ(buffer.input_buffer_offset, 255);
            // Taken before the rewind: the receptive-field samples just before the offset.
            const float last_three[] = {buffer.input_buffers[0][252], buffer.input_buffers[0][253],
                                        buffer.input_buffers[0][254]};
            buffer._update_buffers_(inputs, 4);
            // The rewind copies those samples to the front and sets the offset back to the
            // receptive field, 3, before writing.
            EXPECT_EQ(buffer.input_buffer_offset, 3);
            for(int i = 0; i < 3; ++i)
                EXPECT_EQ(buffer.input_buffers[0][i], last_three[i]);
            // The previous block's last three samples, then the new block.
            EXPECT_EQ(buffer.input_buffers[0][0], 62001.0f);
            // The right channel rewinds too: block 62 held -62000..-61997, and its last sample
            // lands at index 2.
            EXPECT_EQ(buffer.input_buffers[1][2], -61997.0f);
            for(int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(buffer.input_buffers[0][3 + i], static_cast<float>(left[i]));
                EXPECT_EQ(buffer.input_buffers[1][3 + i], static_cast<float>(right[i]));
            }
        }
        else
        {
            buffer.process(inputs, nullptr, 4);
            ASSERT_EQ(buffer.input_buffers[0].size(), 256u);
        }
    }
}

TEST(Buffer, ReceptiveFieldCanBeChangedLater)
{
    BufferProbe buffer(2, 1, 3, 48000.0);
    buffer.input_buffer_offset = 50;
    // Resizes every history to 20 zeros and resets the offset to 5, dropping the 50 set above.
    buffer._set_receptive_field(5, 20);
    EXPECT_EQ(buffer.receptive_field, 5);
    EXPECT_EQ(buffer.input_buffer_offset, 5);
    for(const auto& history : buffer.input_buffers)
        EXPECT_EQ(history, std::vector<float>(20, 0.0f));

    // Without a size, history becomes 32 receptive fields, 64 here, and the offset follows to 2.
    buffer._set_receptive_field(2);
    EXPECT_EQ(buffer.input_buffers[1].size(), 64u);
    EXPECT_EQ(buffer.input_buffer_offset, 2);
}

TEST(Buffer, BlocksNoLongerThanAnyBeforeAllocateNothing)
{
    BufferProbe buffer(2, 2, 50, 48000.0);
    auto left = ramp(512, 0.0), right = ramp(512, 1.0);
    double* inputs[] = {left.data(), right.data()};
    // The only growth: 50 + 32 × 512 = 16434 rounds up to 32768.
    buffer.process(inputs, nullptr, 512);

    // Every later block is at most 512 frames (100 + i peaks at 299), so none may allocate,
    // rewinds included.
    test_support::ScopedAllocationCheck check;
    for(int i = 0; i < 200; ++i) // includes rewinds
        buffer.process(inputs, nullptr, i % 3 == 0 ? 512 : 100 + i);
    EXPECT_EQ(check.allocations(), 0);
}

} // namespace
