#include "neural/dsp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "neural/block_slices.h"
#include "neural/engine_limits.h"

namespace neural
{

namespace
{
// Copied by every model's constructor; written only by ScopedPrewarmOnResetDefault.
thread_local bool gPrewarmOnResetDefault = true;

// The block a prewarm runs in, whatever the host's: long enough that a call costs little beside its frames,
// short enough that a layer's block stays in the cache (many-layered WaveNets and ConvNets run a 4096-frame
// prewarm up to twice as slowly per frame) and that a model prepared for a few frames is not made to hold
// buffers for many more.
constexpr int kPrewarmBlock = 256;
} // namespace

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_), prewarm_on_reset(gPrewarmOnResetDefault),
      in_channels(in_channels_), out_channels(out_channels_)
{
    if(in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
    if(max_buffer_size == 0)
        SetMaxBufferSize(4096);

    const int prewarm_samples = GetPrewarmSamples();
    if(prewarm_samples <= 0)
        return;

    // The frames a host would run: whole blocks of the prepared size covering the prewarm samples, run here
    // in blocks of kPrewarmBlock frames. A model prepared for fewer is prepared for kPrewarmBlock first,
    // which clears its history; the silence settles it again, and recurrent state (an LSTM's) is kept, so the
    // model ends up exactly where the host's blocks of silence would have left it. A model prepared for
    // blocks longer than the reference block runs them in slices of it (neural/block_slices.h), and its
    // prewarm runs whole slices: the work the prewarm-work limit counts, whatever the host prepares.
    const std::int64_t prepared = std::max(block_buffer_frames(max_buffer_size), 1);
    const std::int64_t frames = (prewarm_samples + prepared - 1) / prepared * prepared;
    const int block = kPrewarmBlock;
    if(max_buffer_size < block && frames > prepared)
        SetMaxBufferSize(block);

    std::vector<std::vector<double>> inputs(in_channels, std::vector<double>(block, 0.0));
    std::vector<std::vector<double>> outputs(out_channels, std::vector<double>(block, 0.0));
    std::vector<double*> input_ptrs, output_ptrs;
    for(auto& channel : inputs)
        input_ptrs.push_back(channel.data());
    for(auto& channel : outputs)
        output_ptrs.push_back(channel.data());

    for(std::int64_t done = 0; done < frames; done += block)
        process(input_ptrs.data(), output_ptrs.data(),
                static_cast<int>(std::min<std::int64_t>(block, frames - done)));
}

void DSP::process(double** input, double** output, int num_frames)
{
    if(num_frames < 1)
        return;
    const int copied = std::min(in_channels, out_channels);
    for(int c = 0; c < copied; ++c)
        if(input[c] != output[c])
            std::memmove(output[c], input[c], sizeof(double) * static_cast<std::size_t>(num_frames));
    for(int c = in_channels; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0);
}

int DSP::GetPrewarmSamples()
{
    return 0;
}

void DSP::Reset(double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    SetMaxBufferSize(max_buffer_size_);
    if(prewarm_on_reset)
        prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm_on_reset_)
{
    prewarm_on_reset = prewarm_on_reset_;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

std::int64_t DSP::GetMemoryBytes() const
{
    return 0;
}

std::int64_t DSP::GetOperationsPerSample() const
{
    return limits::kLayerOperations + static_cast<std::int64_t>(in_channels) * out_channels;
}

std::int64_t DSP::GetPrewarmWorkSamples()
{
    return GetPrewarmSamples();
}

void DSP::ResetAndPrewarm(double sample_rate, int max_buffer_size_)
{
    const bool remembered = prewarm_on_reset;
    SetPrewarmOnReset(true);
    try
    {
        Reset(sample_rate, max_buffer_size_);
    }
    catch(...)
    {
        SetPrewarmOnReset(remembered);
        throw;
    }
    SetPrewarmOnReset(remembered);
}

double DSP::GetLoudness() const
{
    if(!has_loudness)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::SetLoudness(double loudness_)
{
    loudness = loudness_;
    has_loudness = true;
}

void DSP::SetInputLevel(double level)
{
    input_level = static_cast<float>(level);
    has_input_level = true;
}

void DSP::SetOutputLevel(double level)
{
    output_level = static_cast<float>(level);
    has_output_level = true;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value) : previous(gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
    gPrewarmOnResetDefault = previous;
}

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    _set_receptive_field(receptive_field_, 32 * receptive_field_);
}

void Buffer::_set_receptive_field(int receptive_field_)
{
    _set_receptive_field(receptive_field_, 32 * receptive_field_);
}

void Buffer::_set_receptive_field(int receptive_field_, int input_buffer_size)
{
    receptive_field = receptive_field_;
    input_buffers.resize(static_cast<std::size_t>(in_channels));
    for(auto& history : input_buffers)
        history.assign(static_cast<std::size_t>(input_buffer_size), 0.0f);
    output_buffers.resize(static_cast<std::size_t>(out_channels));
    _reset_input_buffer();
}

void Buffer::_reset_input_buffer()
{
    input_buffer_offset = receptive_field;
}

void Buffer::_update_buffers_(double** input, int num_frames)
{
    const std::int64_t frames = std::max(num_frames, 0);
    const std::int64_t need = static_cast<std::int64_t>(receptive_field) + 32 * frames;
    for(auto& history : input_buffers)
    {
        if(static_cast<std::int64_t>(history.size()) < need)
        {
            std::int64_t length = 2;
            while(length < need)
                length *= 2;
            history.assign(static_cast<std::size_t>(length), 0.0f);
        }
    }

    if(input_buffer_offset + frames > static_cast<std::int64_t>(input_buffers[0].size()))
        _rewind_buffers_();

    for(int c = 0; c < in_channels; ++c)
    {
        float* history = input_buffers[c].data() + input_buffer_offset;
        const double* samples = input[c];
        for(std::int64_t i = 0; i < frames; ++i)
            history[i] = static_cast<float>(samples[i]);
    }

    for(auto& block : output_buffers)
    {
        block.resize(static_cast<std::size_t>(frames));
        std::fill(block.begin(), block.end(), 0.0f);
    }
}

void Buffer::_rewind_buffers_()
{
    if(in_channels >= 1 && receptive_field >= 1)
    {
        for(auto& history : input_buffers)
            std::memmove(history.data(), history.data() + (input_buffer_offset - receptive_field),
                         sizeof(float) * static_cast<std::size_t>(receptive_field));
    }
    input_buffer_offset = receptive_field;
}

void Buffer::_advance_input_buffer_(int num_frames)
{
    input_buffer_offset += num_frames;
}

void Buffer::_reserve_history(int max_frames)
{
    if(max_frames < 1)
        return;
    // The length `_update_buffers_` would grow to for such a block: the receptive field plus 32 blocks,
    // rounded up to a power of two.
    const std::int64_t need =
        static_cast<std::int64_t>(receptive_field) + 32 * static_cast<std::int64_t>(max_frames);
    // All histories have the same length: they grow together, each keeping the samples before the offset.
    if(static_cast<std::int64_t>(input_buffers[0].size()) < need)
    {
        std::int64_t length = 2;
        while(length < need)
            length *= 2;
        for(auto& history : input_buffers)
        {
            std::vector<float> grown(static_cast<std::size_t>(length), 0.0f);
            std::copy(history.begin() + (input_buffer_offset - receptive_field),
                      history.begin() + input_buffer_offset, grown.begin());
            history.swap(grown);
        }
        input_buffer_offset = receptive_field;
    }
    // Each block clears its output blocks to its own length; written whole here, they never grow there.
    for(auto& block : output_buffers)
        if(block.size() < static_cast<std::size_t>(max_frames))
            block.assign(static_cast<std::size_t>(max_frames), 0.0f);
}

} // namespace neural
