/*
 * Runs one FIR kernel over each processed channel, either as a dot product against the input
 * history or as a zero-latency uniformly partitioned FFT convolution, and parses and registers its
 * JSON configuration. Shape and weight checks run inside the Buffer base's initialiser. The
 * constructor stores the kernel and its reversal; _configure_implementation then resolves Auto
 * and, for FFT, builds every spectrum, ring, accumulator and plan, a choice SetMaxBufferSize
 * repeats. process slices long blocks and sends each slice to the active form; in the FFT form
 * each full input block triggers _run_fft_block, which overlap-adds the tail into a per-channel
 * accumulator that later frames read.
 */
#include "neural/linear.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "neural/bounds.h"
#include "neural/linear_fft.h"
#include "neural/products.h"

namespace neural
{

namespace
{

// Automatic choice: from this many taps on the partitioned FFT is cheaper than the dot product.
constexpr int kFFTFromTaps = 257;

// Checks the shape and the weight count before the base sizes its history (32 x the receptive field per input
// channel). A channel count below 1 is left to the base, whose refusal comes first.
int checked_receptive_field(int in_channels, int out_channels, int receptive_field, bool bias,
                            std::size_t num_weights, LinearImplementation implementation)
{
    // A receptive field of 0 passes; the weights then hold only the bias, if there is one.
    check_range(receptive_field, Range{0, limits::kMaxReceptiveField, "receptive-field"},
                "Linear: " + quoted("receptive_field"));
    check_range(in_channels, ranges::kModelChannels, "Linear: " + quoted("in_channels"));
    check_range(out_channels, ranges::kModelChannels, "Linear: " + quoted("out_channels"));
    if(in_channels < 1 || out_channels < 1)
        return receptive_field;
    // Multiplied in 64 bits so that the product of two in-range ints cannot overflow before the
    // comparison.
    check_total(static_cast<std::int64_t>(in_channels) * receptive_field, limits::kMaxHistorySamples,
                "Linear: input history", "history", "samples");
    // The cost follows the requested implementation, so forcing FFT on a short kernel is judged by
    // the FFT form's memory and operations.
    const Cost cost = Linear::cost(in_channels, out_channels, receptive_field, implementation);
    check_memory(cost.memory_bytes, "Linear: ");
    check_operations_per_sample(cost.operations, "Linear: ");
    // The count must match exactly: 100 taps with a bias need 101 weights, and a longer list is
    // refused as well as a shorter one.
    const std::int64_t expected = static_cast<std::int64_t>(receptive_field) + (bias ? 1 : 0);
    if(static_cast<std::int64_t>(num_weights) != expected)
        throw std::runtime_error(
            "Params vector does not match expected size based on architecture parameters");
    return receptive_field;
}

// Direct is never overridden; Auto switches at kFFTFromTaps, so 256 taps run directly and 257
// through the FFT.
bool uses_fft(LinearImplementation implementation, int taps)
{
    return implementation == LinearImplementation::FFT ||
           (implementation == LinearImplementation::Auto && taps >= kFFTFromTaps);
}

// Longer kernels get larger blocks, which keeps the partition count down: 1000 taps take B = 256,
// 4096 take 512, 10000 take 1024.
int fft_block_size(int receptive_field)
{
    if(receptive_field <= 2048)
        return 256;
    if(receptive_field <= 8192)
        return 512;
    return 1024;
}

// Only an object without the key gets this message; any other JSON value reaches json::at, which
// throws nlohmann's own exception.
const nlohmann::json& required_key(const nlohmann::json& config, const char* key)
{
    if(config.is_object() && !config.contains(key))
        throw std::runtime_error(std::string("Linear configuration is missing the required key \"") + key +
                                 "\"");
    return config.at(key);
}

} // namespace

// The checks run inside the base's initialiser so that a bad shape or weight count is refused
// before the history is sized.
Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias,
               const std::vector<float>& weights, double expected_sample_rate_,
               LinearImplementation implementation)
    : Buffer(in_channels_, out_channels_,
             checked_receptive_field(in_channels_, out_channels_, receptive_field_, bias, weights.size(),
                                     implementation),
             expected_sample_rate_),
      _implementation(implementation),
      _cost(cost(in_channels_, out_channels_, receptive_field_, implementation)),
      _slicer(in_channels_, out_channels_)
{
    // The first receptive_field weights are the taps, tap 0 acting on the current frame.
    _kernel.assign(weights.begin(), weights.begin() + receptive_field_);
    _kernel_reversed.resize(receptive_field_);
    for(int i = 0; i < receptive_field_; ++i)
        _kernel_reversed(i) = _kernel[static_cast<std::size_t>(receptive_field_ - 1 - i)];
    // The bias, when present, is the single weight after the taps.
    _bias = bias ? weights[static_cast<std::size_t>(receptive_field_)] : 0.0f;

    // Must come after _kernel is filled, since the choice and the FFT partitions read its length
    // and values.
    _configure_implementation();
}

Linear::~Linear() = default;

void Linear::process(double** input, double** output, int num_frames)
{
    // Both forms give every frame the same output whatever the block split.
    _slicer.run(input, output, num_frames, static_cast<int>(limits::kReferenceBlock),
                [this](double** in, double** out, int frames)
                {
                    if(_active_implementation == LinearImplementation::FFT)
                        _process_fft(in, out, frames);
                    else
                        _process_direct(in, out, frames);
                });
}

Cost Linear::cost(int in_channels, int out_channels, int receptive_field, LinearImplementation implementation)
{
    const std::int64_t taps = receptive_field;
    // Only min(in, out) channels carry a convolution; extra inputs are ignored and extra outputs
    // are written as zeros.
    const std::int64_t processed = std::min(in_channels, out_channels);
    Cost result;
    // The kernel, reversed, and the partitioned form's head; the histories; the output blocks.
    result.memory_bytes = cost::floats(3 * taps) +
                          cost::floats(in_channels * cost::input_history_length(receptive_field)) +
                          cost::block_floats(out_channels);
    result.operations = limits::kLayerOperations;
    if(!uses_fft(implementation, receptive_field))
    {
        // The direct form costs one multiply-add per tap per processed channel.
        result.operations += processed * taps;
        return result;
    }
    // These must stay in step with _configure_fft_state. With 300 taps: B = 256, N = 512, H = 256
    // and P = (300 + 255 - 256) / 256 = 1.
    const std::int64_t B = fft_block_size(receptive_field);
    const std::int64_t N = 2 * B;
    const std::int64_t H = std::min(taps, B);
    const std::int64_t P = taps > B ? (taps + B - 1 - H) / B : 0;
    const std::int64_t complex_bytes = 2 * cost::floats(1);
    // The partitions' spectra; per channel its input block, spectrum ring and output accumulator; scratch.
    result.memory_bytes += P * N * complex_bytes +
                           processed * (cost::floats(N + 4 * B) + P * N * complex_bytes) + N * complex_bytes +
                           cost::floats(N);
    // N is a power of two, so this gives its exact base-2 logarithm, e.g. 9 for N = 512.
    std::int64_t log2_n = 0;
    while((std::int64_t{1} << log2_n) < N)
        ++log2_n;
    // Per sample and channel: the head taps; per block of B, P spectrum products of N complex multiply-adds
    // (4 operations each) and a forward and an inverse transform of about 5 N log2 N operations each.
    result.operations += processed * (H + (4 * P * N + 10 * N * log2_n) / B);
    // For 300 taps on one channel the operations come to 256 + (4 * 1 * 512 + 10 * 512 * 9) / 256
    // = 256 + 188 = 444, plus the layer charge.
    return result;
}

void Linear::SetMaxBufferSize(int max_buffer_size_)
{
    // The base is updated first, then the input history is reserved for the block length
    // block_buffer_frames returns.
    DSP::SetMaxBufferSize(max_buffer_size_);
    _reserve_history(block_buffer_frames(max_buffer_size_));
    // Rebuilding starts sample_counter, every accumulator and every spectrum ring from zero.
    _configure_implementation();
}

void Linear::_configure_implementation()
{
    // Auto is resolved here from the kernel length, so _active_implementation only ever holds
    // Direct or FFT.
    const int taps = static_cast<int>(_kernel.size());
    if(uses_fft(_implementation, taps))
    {
        _configure_fft_state();
        _active_implementation = LinearImplementation::FFT;
    }
    else
    {
        _active_implementation = LinearImplementation::Direct;
        // Releasing the state makes GetFFTState return null in the direct form.
        _fft_state.reset();
    }
}

void Linear::_configure_fft_state()
{
    // Built completely in a local and moved in at the end, so a throwing allocation leaves the
    // previous state in place.
    auto state = std::make_unique<LinearFFTState>();
    const int taps = static_cast<int>(_kernel.size());
    const int B = fft_block_size(taps);
    const int N = 2 * B;
    // Whenever P is at least 1 the kernel is longer than B, so H = B; kernels of B taps or fewer
    // run entirely as the head with P = 0.
    const int H = std::min(taps, B);
    // P is the ceiling of (taps - H) / B: 10000 taps with B = 1024 give H = 1024 and P = 9999 /
    // 1024 = 9.
    const int P = taps > B ? (taps + B - 1 - H) / B : 0;
    state->block_size = B;
    state->fft_size = N;
    state->head_taps = H;
    state->num_partitions = P;
    // One block's tail spans 2B - 1 frames, so a ring of 4B holds it without wrapping onto the
    // frame being read.
    state->accumulator_size = 4 * B;
    state->sample_counter = 0;

    _head_kernel.resize(H);
    for(int j = 0; j < H; ++j)
        _head_kernel(j) = _kernel[static_cast<std::size_t>(H - 1 - j)];

    // Partition p holds taps H + p*B onwards, zero-padded to N so that the block products do not wrap.
    std::vector<float> partition(static_cast<std::size_t>(N));
    state->partition_spectra.assign(static_cast<std::size_t>(P), std::vector<std::complex<float>>(N));
    for(int p = 0; p < P; ++p)
    {
        std::fill(partition.begin(), partition.end(), 0.0f);
        const int first = H + p * B;
        // The last partition may be short: with 300 taps, partition 0 takes taps 256..299, 44
        // values, and the rest of it stays zero.
        const int count = std::min(B, taps - first);
        std::copy(_kernel.begin() + first, _kernel.begin() + first + count, partition.begin());
        // Each partition's spectrum is computed once here; blocks only multiply by it.
        state->fft.fwd(state->partition_spectra[p].data(), partition.data(), N);
    }

    LinearFFTState::ChannelState channel;
    channel.input_block.assign(static_cast<std::size_t>(N), 0.0f);
    channel.spectrum_ring.assign(static_cast<std::size_t>(P), std::vector<std::complex<float>>(N));
    channel.accumulator.assign(static_cast<std::size_t>(state->accumulator_size), 0.0f);
    // Every processed channel gets its own copy of the zeroed template, while the partition
    // spectra are shared by all of them.
    state->channels.assign(static_cast<std::size_t>(std::min(in_channels, out_channels)), channel);
    state->scratch_spectrum.assign(static_cast<std::size_t>(N), std::complex<float>(0.0f, 0.0f));
    state->scratch_time.assign(static_cast<std::size_t>(N), 0.0f);

    if(P >= 1)
    {
        // Builds the inverse plan and kissfft's work buffers now, so that no block step allocates.
        state->fft.fwd(state->scratch_spectrum.data(), state->scratch_time.data(), N);
        state->fft.inv(state->scratch_time.data(), state->scratch_spectrum.data(), N);
        std::fill(state->scratch_spectrum.begin(), state->scratch_spectrum.end(),
                  std::complex<float>(0.0f, 0.0f));
        std::fill(state->scratch_time.begin(), state->scratch_time.end(), 0.0f);
    }

    _fft_state = std::move(state);
}

void Linear::_process_direct(double** input, double** output, int num_frames)
{
    // Appends this block to the history first, so the products can read the earlier frames behind
    // it.
    _update_buffers_(input, num_frames);
    // A zero-frame call still updates and advances the history but writes nothing.
    if(num_frames >= 1)
    {
        const int taps = static_cast<int>(_kernel.size());
        const int processed = std::min(in_channels, out_channels);
        for(int c = 0; c < processed; ++c)
        {
            // Points at this block's first frame inside the channel's history.
            const float* block = input_buffers[c].data() + input_buffer_offset;
            // A few frames at a time through a buffer on the stack, then widened into the output.
            constexpr int kChunk = 256;
            float chunk[kChunk];
            for(int t0 = 0; t0 < num_frames; t0 += kChunk)
            {
                const int n = std::min(kChunk, num_frames - t0);
                // The input pointer is moved back taps - 1 frames into the history, so the chunk's
                // first output sees a full window.
                products::fir(_kernel_reversed.data(), taps, block + t0 - (taps - 1), _bias, chunk, n);
                for(int t = 0; t < n; ++t)
                    output[c][t0 + t] = static_cast<double>(chunk[t]);
            }
        }
        // Output channels past the inputs are written as silence; when there are more inputs than
        // outputs, the extra inputs are never read.
        for(int c = in_channels; c < out_channels; ++c)
            std::fill(output[c], output[c] + num_frames, 0.0);
    }
    _advance_input_buffer_(num_frames);
}

void Linear::_process_fft(double** input, double** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    LinearFFTState& state = *_fft_state;
    const int processed = std::min(in_channels, out_channels);
    const int H = state.head_taps;
    const int B = state.block_size;
    const int P = state.num_partitions;
    const std::int64_t L = state.accumulator_size;
    for(int i = 0; i < num_frames; ++i)
    {
        // One accumulator slot per frame, shared by all channels: frame t reads slot t mod 4B.
        const std::size_t slot = static_cast<std::size_t>(state.sample_counter % L);
        for(int c = 0; c < processed; ++c)
        {
            LinearFFTState::ChannelState& channel = state.channels[c];
            const float tail = channel.accumulator[slot];
            // Cleared after reading so the slot is empty when tail writes reach it again 4B frames
            // later.
            channel.accumulator[slot] = 0.0f;

            const float* current = input_buffers[c].data() + input_buffer_offset + i;
            float head = 0.0f;
            if(H > 0)
                head = _head_kernel.dot(Eigen::Map<const Eigen::VectorXf>(current - (H - 1), H));
            output[c][i] = static_cast<double>(tail + (_bias + head));

            if(P > 0)
            {
                // The sample is queued only after its output is written, so a block completed here
                // adds only to later frames.
                channel.input_block[static_cast<std::size_t>(channel.fill++)] = *current;
                if(channel.fill == B)
                    _run_fft_block(c);
            }
        }
        for(int c = in_channels; c < out_channels; ++c)
            output[c][i] = 0.0;
        // Incremented after every channel, so _run_fft_block sees the index of the block's last
        // frame.
        ++state.sample_counter;
    }
    _advance_input_buffer_(num_frames);
}

void Linear::_run_fft_block(int channel_index)
{
    LinearFFTState& state = *_fft_state;
    LinearFFTState::ChannelState& channel = state.channels[channel_index];
    const int N = state.fft_size;
    const int B = state.block_size;
    const int H = state.head_taps;
    const int P = state.num_partitions;
    const std::int64_t L = state.accumulator_size;

    // The new block's spectrum overwrites the oldest one in the ring, the block received P blocks
    // ago.
    state.fft.fwd(channel.spectrum_ring[channel.ring_index].data(), channel.input_block.data(), N);

    // Complex products written out on the float pairs: std::complex's operator* checks for infinities
    // and does not vectorise.
    float* sum = reinterpret_cast<float*>(state.scratch_spectrum.data());
    std::fill(sum, sum + 2 * N, 0.0f);
    for(int p = 0; p < P; ++p)
    {
        // Partition p pairs with the block received p blocks ago: with P = 3 and ring_index 1, p =
        // 0, 1, 2 read slots 1, 0, 2.
        int slot = channel.ring_index - p;
        if(slot < 0)
            slot += P;
        const float* x = reinterpret_cast<const float*>(channel.spectrum_ring[slot].data());
        const float* h = reinterpret_cast<const float*>(state.partition_spectra[p].data());
        for(int k = 0; k < 2 * N; k += 2)
        {
            // (a + bi)(c + di) = (ac - bd) + (ad + bc)i, summed over all partitions so that one
            // inverse transform serves them all.
            sum[k] += x[k] * h[k] - x[k + 1] * h[k + 1];
            sum[k + 1] += x[k] * h[k + 1] + x[k + 1] * h[k];
        }
    }
    state.fft.inv(state.scratch_time.data(), state.scratch_spectrum.data(), N);

    // The block holds frames t-B+1..t; its tail output starts H frames after its first frame. The last
    // entry of the linear convolution is always zero and is skipped.
    std::int64_t index = (state.sample_counter - B + H + 1) % L;
    // The index wraps at L; with H = B the first write lands on the frame right after the block's
    // last.
    for(int j = 0; j < N - 1; ++j)
    {
        channel.accumulator[static_cast<std::size_t>(index)] +=
            state.scratch_time[static_cast<std::size_t>(j)];
        if(++index == L)
            index = 0;
    }

    // Only the first B entries are cleared; the padding is never written and stays zero.
    std::fill(channel.input_block.begin(), channel.input_block.begin() + B, 0.0f);
    channel.fill = 0;
    if(++channel.ring_index == P)
        channel.ring_index = 0;
}

namespace linear
{

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sample_rate,
                                    implementation);
}

LinearImplementation parse_implementation(const std::string& name)
{
    std::string lower = name;
    for(char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Case-insensitive, so "FFT" and "Legacy" are accepted too.
    if(lower == "auto")
        return LinearImplementation::Auto;
    if(lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if(lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::FFT;
    // The message repeats the name as given, not lower-cased.
    throw std::runtime_error("Unsupported Linear implementation: " + name);
}

std::string implementation_to_string(LinearImplementation implementation)
{
    switch(implementation)
    {
    case LinearImplementation::Auto:
        return "auto";
    case LinearImplementation::Direct:
        return "direct";
    case LinearImplementation::FFT:
        return "fft";
    }
    // Reached only by a value outside the three named enumerators, e.g. one cast from an integer.
    throw std::runtime_error("Unsupported Linear implementation enum");
}

LinearConfig parse_config_json(const nlohmann::json& config)
{
    LinearConfig result;
    // receptive_field and bias are required; bias must be a JSON boolean, or get<bool> throws.
    result.receptive_field =
        json_to_int(required_key(config, "receptive_field"), "Linear: " + quoted("receptive_field"));
    result.bias = required_key(config, "bias").get<bool>();
    result.in_channels = json_to_int_or(config, "in_channels", 1, "Linear: ");
    result.out_channels = json_to_int_or(config, "out_channels", 1, "Linear: ");
    // A missing implementation means auto; config.value throws if the key holds something other
    // than a string.
    result.implementation = parse_implementation(config.value("implementation", std::string("auto")));
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return std::make_unique<LinearConfig>(parse_config_json(config));
}

// Registers the parser under "Linear" during static initialisation.
ConfigParserHelper _register_Linear("Linear", create_config);

} // namespace linear

} // namespace neural
