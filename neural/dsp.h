#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "neural/block_slices.h"

namespace neural
{

/// Base of every model: runs blocks of double samples, one pointer per channel, and carries the model's
/// file metadata (loudness, input and output level).
/// Trap: `prewarm_on_reset` is copied from the constructing thread's default (see
/// ScopedPrewarmOnResetDefault), so the same class built on two threads can start with different flags.
class DSP
{
public:
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    /// Runs silence through the model until its histories have settled: the frames of whole prepared-size
    /// blocks (of at most limits::kReferenceBlock frames) covering GetPrewarmSamples, in blocks of 256 frames
    /// (a model prepared for shorter ones is prepared for 256 first). Allocates: not for the audio thread.
    virtual void prewarm();
    /// Processes one block; each of the channel pointers addresses `num_frames` doubles.
    virtual void process(double** input, double** output, int num_frames);
    /// Samples of silence a freshly reset model must process before its output is settled.
    virtual int GetPrewarmSamples();
    /// Prepares for a sample rate and a largest block, then prewarms when `prewarm_on_reset` is set.
    virtual void Reset(double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset(bool prewarm_on_reset);
    /// Stores the largest block; overrides size their own buffers for it.
    virtual void SetMaxBufferSize(int max_buffer_size);
    /// Bytes the model holds, for the memory limit (neural/model_cost.h): its weights as stored, its
    /// histories as allocated and its block buffers for blocks of limits::kReferenceBlock frames, the models
    /// inside it included. The base holds nothing beyond the object.
    virtual std::int64_t GetMemoryBytes() const;
    /// Operations one sample costs, for the work limits (neural/engine_limits.h), the models it runs inside
    /// it included. The base counts one layer of a multiply-add from every input to every output.
    virtual std::int64_t GetOperationsPerSample() const;
    /// Samples whose processing prewarm() runs, before it rounds them up to whole blocks: GetPrewarmSamples,
    /// or for a model whose prewarm runs a model inside it, that model's.
    virtual std::int64_t GetPrewarmWorkSamples();

    /// Reset with a prewarm whatever the flag says; the flag is left as it was, also on an exception.
    void ResetAndPrewarm(double sample_rate, int max_buffer_size);

    bool GetPrewarmOnReset() const { return prewarm_on_reset; }
    /// The rate the model was trained at, -1.0 when its file names none.
    double GetExpectedSampleRate() const { return expected_sample_rate; }
    int NumInputChannels() const { return in_channels; }
    int NumOutputChannels() const { return out_channels; }

    bool HasLoudness() const { return has_loudness; }
    double GetLoudness() const;
    void SetLoudness(double loudness);

    bool HasInputLevel() const { return has_input_level; }
    double GetInputLevel() const { return input_level; }
    void SetInputLevel(double level);

    bool HasOutputLevel() const { return has_output_level; }
    double GetOutputLevel() const { return output_level; }
    void SetOutputLevel(double level);

protected:
    /// For a model whose block buffers hold at most limits::kReferenceBlock frames: a block longer than
    /// prepared first grows them up to that (SetMaxBufferSize: allocates and clears history), then
    /// `process_block(input, output, frames)` runs on slices of at most what they hold, through `slicer`.
    template <typename ProcessBlock>
    void _process_in_slices(BlockSlicer& slicer, double** input, double** output, int num_frames,
                            ProcessBlock&& process_block)
    {
        if(needs_longer_block_buffers(max_buffer_size, num_frames))
            SetMaxBufferSize(num_frames);
        slicer.run(input, output, num_frames, std::max(block_buffer_frames(max_buffer_size), 1),
                   process_block);
    }

    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate;
    bool have_external_sample_rate = false;
    double external_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset;
    int in_channels;
    int out_channels;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

/// Sets the calling thread's prewarm-on-reset default for the guard's lifetime; every model constructed on
/// this thread meanwhile, nested ones included, starts with that value.
/// Trap: only this thread is affected; models built on other threads keep their own thread's default.
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault(bool value);
    ~ScopedPrewarmOnResetDefault();

    ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
    bool previous;
};

/// A model that keeps, per input channel, a single-precision history covering its receptive field plus the
/// current block: samples [offset - receptive_field, offset) precede the block at [offset, offset + n).
/// Trap: a subclass's `process` must call `_update_buffers_` first and `_advance_input_buffer_` last.
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

protected:
    virtual void _update_buffers_(double** input, int num_frames);
    virtual void _rewind_buffers_();

    void _set_receptive_field(int receptive_field);
    void _set_receptive_field(int receptive_field, int input_buffer_size);
    void _reset_input_buffer();
    void _advance_input_buffer_(int num_frames);
    /// Grows the histories (keeping the samples the next block reads back) and the output blocks, writing
    /// them, so that blocks of up to `max_frames` never make `_update_buffers_` enlarge them: that would
    /// allocate inside `process` and zero the history's past. Allocates.
    void _reserve_history(int max_frames);

    int receptive_field = 0;
    std::int64_t input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;
};

/// Interface of models whose width can be chosen while they run.
/// Trap: it is a slimmable model's second base, so a DSP* reaches it only through dynamic_cast.
class SlimmableModel
{
public:
    virtual ~SlimmableModel() = default;
    virtual void SetSlimmableSize(double size) = 0;
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

} // namespace neural
