/*
 * Runs a WaveNet at channel widths chosen at run time. The configuration reader lists the allowed
 * widths of each layer array. SetSlimmableSize maps a size to one width per array, slices the full
 * weight list down to those widths, and builds a whole new WaveNet for them. A built network
 * reaches the audio thread through one atomic shared-pointer slot: the staging side stores it, and
 * `process` exchanges it out at the start of a block. Reset, prewarm and the prewarm-on-reset
 * setting are forwarded to both the running network and any waiting one.
 */
#include "neural/wavenet/slimmable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "neural/bounds.h"
#include "neural/document_bounds.h"
#include "neural/get_dsp.h"
#include "neural/model_cost.h"
#include "neural/wavenet/network.h"

namespace neural
{
namespace slimmable_wavenet
{

using nlohmann::json;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

namespace
{

// Reads a full_out x full_in block (each entry `taps` values, taps innermost) from the full weight list and
// keeps rows < new_out and columns < new_in; then the bias, keeping its first new_out values.
void extract_conv(std::vector<float>::const_iterator& source, int full_in, int full_out, int taps, int new_in,
                  int new_out, bool bias, std::vector<float>& destination)
{
    // Returns without reading anything, not even the bias, when there are no output rows.
    if(full_out < 1)
        return;
    // Every full weight is read so that `source` ends past the block. For example, full 4x4 with 3
    // taps and new 2x2 reads 48 values and keeps 12.
    for(int row = 0; row < full_out; ++row)
        for(int column = 0; column < full_in; ++column)
            for(int tap = 0; tap < taps; ++tap, ++source)
                if(row < new_out && column < new_in)
                    destination.push_back(*source);
    // Reads all full_out bias values and keeps the first new_out. With full_out 4 and new_out 2, 4
    // values are read and 2 kept.
    if(bias)
        for(int row = 0; row < full_out; ++row, ++source)
            if(row < new_out)
                destination.push_back(*source);
}

void extract_conv1x1(std::vector<float>::const_iterator& source, int full_in, int full_out, int new_in,
                     int new_out, bool bias, std::vector<float>& destination)
{
    extract_conv(source, full_in, full_out, 1, new_in, new_out, bias, destination);
}

// Copies every setting of `p` except the four widths that slicing changes.
LayerArrayParams with_widths(const LayerArrayParams& p, int input_size, int channels, int bottleneck,
                             int head_size)
{
    return LayerArrayParams(
        input_size, p.condition_size, head_size, p.head_dilation, p.head_kernel_size, channels, bottleneck,
        p.kernel_sizes, p.dilations, p.activation_configs, p.gating_modes, p.head_bias, p.groups_input,
        p.groups_input_mixin, p.layer1x1_params, p.head1x1_params, p.secondary_activation_configs,
        p.conv_pre_film_params, p.conv_post_film_params, p.input_mixin_pre_film_params,
        p.input_mixin_post_film_params, p.activation_pre_film_params, p.activation_post_film_params,
        p.layer1x1_post_film_params, p.head1x1_post_film_params);
}

// Slicing treats every convolution as an ungrouped full matrix with head kernel 1. Any other
// layout would take a different number of weights than it reads.
void refuse_unsliceable(const LayerArrayParams& p)
{
    if(p.head_kernel_size != 1)
        throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                 "kernel_size > 1 is not implemented)");
    if(p.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if(p.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if(p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if(p.head1x1_params.active && p.head1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
    // Slicing reads every FiLM convolution as an ungrouped matrix; a grouped one stores fewer weights, so
    // the slices would drift through the rest of the list.
    for(const auto* film : wavenet::film_params(p))
        if(film->active && film->groups != 1)
            throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}

// Gives the base class a width before the constructor's own checks run.
int last_head_size(const std::vector<LayerArrayParams>& params)
{
    // An empty list is refused by the constructor's checks; the base only needs a valid count meanwhile.
    return params.empty() ? 1 : params.back().head_size;
}

} // namespace

// The sample rate is not used here. The whole configuration is kept and read in `create`.
std::unique_ptr<ModelConfig> create_config(const json& config, double)
{
    return std::make_unique<SlimmableWavenetConfig>(config);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double sample_rate)
{
    // Read where it lies in the configuration this object keeps, which the model's condition document is
    // moved out of at the end.
    json& model = _config.is_object() && _config.contains("model") ? _config.at("model") : _config;
    // The general reader does the checking and parsing. What follows only gathers the allowed
    // widths.
    wavenet::WaveNetConfig parsed = wavenet::parse_config_json(model, sample_rate);

    // One list per array. An array without a "slimmable" object gets an empty list and keeps its
    // full width at every size.
    std::vector<std::vector<int>> allowed;
    const json& layers = model.at("layers");
    for(std::size_t i = 0; i < layers.size(); ++i)
    {
        const json& element = layers[i];
        const std::string where = "Layer array " + std::to_string(i) + ": ";
        std::vector<int> list;
        const auto slimmable = element.is_object() ? element.find("slimmable") : element.end();
        if(slimmable != element.end() && slimmable->is_object())
        {
            const std::string method = slimmable->value("method", std::string());
            if(method != "slice_channels_uniform")
                throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            const auto kwargs = slimmable->find("kwargs");
            // An explicit list is taken as given. Its order and range are checked in the
            // constructor.
            if(kwargs != slimmable->end() && kwargs->contains("allowed_channels"))
            {
                // Iterating a lone number visits it once.
                const std::string key = where + quoted_member("slimmable", "allowed_channels");
                for(const json& value : kwargs->at("allowed_channels"))
                    list.push_back(json_to_int(value, key + "[" + std::to_string(list.size()) + "]"));
            }
            else
            {
                // Without a list, every width from 1 to channels is allowed. For example, channels
                // 4 gives {1, 2, 3, 4}.
                const int channels = json_to_int(element.at("channels"), where + quoted("channels"));
                // One entry per width: refuse a width past the limit before listing them.
                if(channels >= 1)
                    check_range(channels, ranges::kChannels, where + quoted("channels"));
                for(int c = 1; c <= channels; ++c)
                    list.push_back(c);
            }
        }
        allowed.push_back(std::move(list));
    }

    json condition_dsp;
    // Moved, not copied, so the configuration no longer holds the condition model's document after
    // this call.
    if(model.contains("condition_dsp") && !model.at("condition_dsp").is_null())
        condition_dsp = std::move(model.at("condition_dsp"));

    return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_array_params), std::move(allowed),
                                              parsed.in_channels, parsed.head_scale, parsed.with_head,
                                              std::move(condition_dsp), std::move(weights), sample_rate);
}

// Keeps the full weights and the condition document so that any width can be rebuilt later.
SlimmableWavenet::SlimmableWavenet(std::vector<LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels_,
                                   float head_scale, bool with_head, json condition_dsp_json,
                                   std::vector<float> weights, double sample_rate)
    : DSP(in_channels_, last_head_size(layer_array_params), sample_rate),
      _layer_array_params(std::move(layer_array_params)),
      _per_array_allowed_channels(std::move(per_array_allowed_channels)), _in_channels(in_channels_),
      _head_scale(head_scale), _with_head(with_head), _condition_dsp_json(std::move(condition_dsp_json)),
      _weights(std::move(weights))
{
    // One list per array is required, because `_get_channels_for_slimmable_size` indexes both
    // lists together.
    if(_per_array_allowed_channels.size() != _layer_array_params.size())
        throw std::runtime_error(
            "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    bool any_allowed = false;
    for(std::size_t i = 0; i < _per_array_allowed_channels.size(); ++i)
    {
        const std::vector<int>& allowed = _per_array_allowed_channels[i];
        if(allowed.empty())
            continue;
        any_allowed = true;
        // Strictly ascending, so duplicates are refused: {4, 8, 8} fails.
        for(std::size_t k = 1; k < allowed.size(); ++k)
            if(allowed[k] <= allowed[k - 1])
                throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        // The last entry must be the full width, so the largest size selects the unsliced network.
        if(allowed.back() != _layer_array_params[i].channels)
            throw std::runtime_error("SlimmableWavenet: last allowed_channels entry must equal the full "
                                     "channel count for that array");
        // A width below 1 would only be refused when a size selects it, after the load.
        check_range(allowed.front(), Range{1, allowed.back(), nullptr},
                    "Layer array " + std::to_string(i) + ": " +
                        quoted_member("slimmable", "allowed_channels") + "[0]");
    }
    // With all lists empty, no size could ever change the network.
    if(!any_allowed)
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    if(_with_head)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    std::vector<int> full;
    for(const auto& p : _layer_array_params)
        full.push_back(p.channels);
    // Builds the full-width network at once and sets both `_current_channels` and the staging view
    // to it.
    _rebuild_model(full);
    // Recorded once. GetMemoryBytes charges this full-width size for both the running and the
    // staged network.
    _full_width_bytes = _active_model->GetMemoryBytes();
}

// `_pending` is the only state shared with the audio thread. Every read and write of it goes
// through these four atomic operations.
std::shared_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::_pending_load_acquire() const
{
    return std::atomic_load_explicit(&_pending, std::memory_order_acquire);
}

void SlimmableWavenet::_pending_store_release(std::shared_ptr<StagedSlimModel> staged)
{
    std::atomic_store_explicit(&_pending, std::move(staged), std::memory_order_release);
}

std::shared_ptr<SlimmableWavenet::StagedSlimModel> SlimmableWavenet::_pending_exchange_take_acq_rel()
{
    return std::atomic_exchange_explicit(&_pending, std::shared_ptr<StagedSlimModel>(),
                                         std::memory_order_acq_rel);
}

void SlimmableWavenet::_pending_clear_release()
{
    std::atomic_store_explicit(&_pending, std::shared_ptr<StagedSlimModel>(), std::memory_order_release);
}

// Adoption happens only here, at the start of a block, so one block never switches networks
// partway through.
void SlimmableWavenet::process(double** input, double** output, int num_frames)
{
    if(std::shared_ptr<StagedSlimModel> taken = _pending_exchange_take_acq_rel())
    {
        // The staged network and its widths replace the running ones together.
        _active_model = std::move(taken->model);
        _current_channels = std::move(taken->channels);
    }
    if(_active_model)
        _active_model->process(input, output, num_frames);
}

// A waiting network is prewarmed too, so it starts ready when `process` adopts it.
void SlimmableWavenet::prewarm()
{
    if(_active_model)
        _active_model->prewarm();
    if(const auto staged = _pending_load_acquire())
        staged->model->prewarm();
}

// Stored so that networks built later are reset to the same rate and buffer size before being
// staged.
void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size_)
{
    _sample_rate = sample_rate;
    _max_buffer_size = max_buffer_size_;
    if(_active_model)
        _active_model->Reset(sample_rate, max_buffer_size_);
    if(const auto staged = _pending_load_acquire())
        staged->model->Reset(sample_rate, max_buffer_size_);
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm_on_reset_)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset_);
    if(_active_model)
        _active_model->SetPrewarmOnReset(prewarm_on_reset_);
    if(const auto staged = _pending_load_acquire())
        staged->model->SetPrewarmOnReset(prewarm_on_reset_);
}

// Charges the full weight list, two full-width networks (running and staged), and the kept
// condition document.
std::int64_t SlimmableWavenet::GetMemoryBytes() const
{
    // The condition document is kept for every rebuild.
    const std::int64_t condition = _condition_dsp_json.is_null() ? 0 : document_bytes(_condition_dsp_json);
    return cost::floats(static_cast<std::int64_t>(_weights.size())) + 2 * _full_width_bytes + condition;
}

std::int64_t SlimmableWavenet::GetOperationsPerSample() const
{
    return _active_model ? _active_model->GetOperationsPerSample() : 0;
}

// Reports the running network's prewarm only, not a waiting one's.
std::int64_t SlimmableWavenet::GetPrewarmWorkSamples()
{
    return _active_model ? _active_model->GetPrewarmSamples() : 0;
}

// Only stages: the new width takes effect at the next `process` that finds it.
void SlimmableWavenet::SetSlimmableSize(double size)
{
    _stage_rebuild_model(_get_channels_for_slimmable_size(size));
}

// For allowed {4, 8, 12, 16}: size 0.6 gives floor(2.4) = 2, so 12. Size 1.0 gives index 4,
// clamped to 3, so 16. Size -0.1 gives -1, raised to 0, so 4.
std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size(double size) const
{
    std::vector<int> channels;
    for(std::size_t i = 0; i < _layer_array_params.size(); ++i)
    {
        const std::vector<int>& allowed = _per_array_allowed_channels[i];
        if(allowed.empty())
        {
            channels.push_back(_layer_array_params[i].channels);
            continue;
        }
        const double n = static_cast<double>(allowed.size());
        // Each entry of the list owns an equal share of [0, 1).
        double k = std::floor(n * size);
        // Sizes outside [0, 1), NaN included, select an end of the list.
        if(!(k >= 0.0))
            k = 0.0;
        k = std::min(k, n - 1.0);
        channels.push_back(allowed[static_cast<std::size_t>(k)]);
    }
    return channels;
}

// The sizes where some array's index, floor(n * size), changes. For n = 4 these are 0.25, 0.5 and
// 0.75; an array with n = 2 adds 0.5, which is removed as a duplicate.
std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    for(const std::vector<int>& allowed : _per_array_allowed_channels)
    {
        const std::size_t n = allowed.size();
        for(std::size_t j = 1; j < n; ++j)
            breakpoints.push_back(static_cast<double>(j) / static_cast<double>(n));
    }
    std::sort(breakpoints.begin(), breakpoints.end());
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

// Used only from the constructor. It empties the slot and resets the staging view, so no earlier
// staged width survives.
void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels)
{
    if(_active_model && channels == _current_channels)
        return;
    _pending_clear_release();
    _active_model = _create_wavenet_for_channels(channels);
    _current_channels = channels;
    _staging_active_channels = channels;
    _staging_waiting = false;
    // A network built before any Reset is left unsized, to be reset later through `Reset`.
    if(_max_buffer_size > 0)
        _active_model->Reset(_sample_rate, _max_buffer_size);
}

// Staging decides from its own view of the slot, never from `_current_channels` or `_active_model`, which
// `process` replaces: a network it put in the slot has been adopted exactly when the slot is found empty.
void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
    // `_staging_waiting` means a network this side stored may still sit in the slot. The loop
    // repeats only when `process` takes it between two looks at the slot.
    for(;;)
    {
        // A waiting network whose slot is now empty was adopted, so its widths are the running
        // ones.
        if(_staging_waiting && !_pending_load_acquire())
        {
            _staging_active_channels = _staging_waiting_channels;
            _staging_waiting = false;
        }

        // The requested widths already run.
        if(channels == _staging_active_channels)
        {
            if(!_staging_waiting)
            {
                _pending_clear_release();
                return;
            }
            // Drop the waiting network of another width, unless `process` has just taken it: then the
            // requested width is no longer the running one and must be staged after all.
            if(_pending_exchange_take_acq_rel())
            {
                // The waiting network was taken back and is released on this thread. The running
                // widths stay as they are.
                _staging_waiting = false;
                return;
            }
            // `process` adopted the waiting network first. The next pass records that and stages
            // the request.
            continue;
        }

        // The same widths are already waiting, so nothing is rebuilt.
        if(_staging_waiting && channels == _staging_waiting_channels)
            return;

        // Built and reset on this thread, so `process` only has to swap pointers.
        auto staged = std::make_shared<StagedSlimModel>();
        staged->model = _create_wavenet_for_channels(channels);
        staged->channels = channels;
        if(_max_buffer_size > 0)
            staged->model->Reset(_sample_rate, _max_buffer_size);
        // Take the waiting network back before replacing it: finding it gone means `process` adopted it.
        if(_staging_waiting && !_pending_exchange_take_acq_rel())
            _staging_active_channels = _staging_waiting_channels;
        // Publishes the new network. A network taken back just above is released here on this
        // thread.
        _pending_store_release(std::move(staged));
        _staging_waiting_channels = channels;
        _staging_waiting = true;
        return;
    }
}

// Builds a complete WaveNet for one width per array, with its own condition model.
std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels) const
{
    // Full width needs no slicing, so the weights are copied as they are.
    bool full_width = true;
    for(std::size_t i = 0; i < _layer_array_params.size(); ++i)
        full_width = full_width && channels[i] == _layer_array_params[i].channels;

    std::vector<LayerArrayParams> params;
    std::vector<float> weights;
    if(full_width)
    {
        params = _layer_array_params;
        weights = _weights;
    }
    else
    {
        weights.reserve(_weights.size());
        auto source = _weights.cbegin();
        const std::size_t arrays = _layer_array_params.size();
        for(std::size_t i = 0; i < arrays; ++i)
        {
            const LayerArrayParams& p = _layer_array_params[i];
            // Refused per array, and only when slicing is needed. The full width never checks
            // these.
            refuse_unsliceable(p);

            const int F = p.channels;
            const int B = p.bottleneck;
            const int c = channels[i];
            // The bottleneck shrinks in proportion when layer1x1 is active. With F = 16, B = 8 and
            // c = 12 that gives 12 * 8 / 16 = 6, and it is never below 1. Otherwise b equals c.
            const int b = p.layer1x1_params.active ? std::max(1, F > 0 ? c * B / F : c) : c;
            // The first array keeps the network input. A later array reads the previous array's
            // new width.
            const int new_input = i == 0 ? p.input_size : channels[i - 1];
            // A non-last array's head_size must equal the next array's channels, as WaveNet
            // checks. The last array's head_size is the network output, so it is kept.
            const int new_head = i + 1 < arrays ? channels[i + 1] : p.head_size;
            const bool head1x1 = p.head1x1_params.active;
            const int h = p.head1x1_params.out_channels;
            const int cd = p.condition_size;
            params.push_back(with_widths(p, new_input, c, b, new_head));

            // The input rechannel: input_size by F, no bias.
            extract_conv1x1(source, p.input_size, F, new_input, c, false, weights);
            for(std::size_t j = 0; j < p.dilations.size(); ++j)
            {
                // A gated layer's convolution and mixin have twice the bottleneck in output rows.
                // The first g * b rows are kept.
                const int g = p.gating_modes[j] == GatingMode::NONE ? 1 : 2;
                extract_conv(source, F, g * B, p.kernel_sizes[j], c, g * b, true, weights);
                // The condition width is never sliced, so every mixin column is kept.
                extract_conv1x1(source, cd, g * B, cd, g * b, false, weights);
                if(p.layer1x1_params.active)
                    extract_conv1x1(source, B, F, b, c, true, weights);
                if(head1x1)
                    extract_conv1x1(source, B, h, b, h, true, weights);

                // Each FiLM keeps its leading rows as one run: with a shift, scale and shift rows together.
                const auto film = [&](const wavenet::_FiLMParams& f, int full_dim, int new_dim)
                {
                    // With shift, F = 16 and c = 12, the first 24 of 32 rows are kept.
                    const int rows = f.shift ? 2 : 1;
                    if(f.active)
                        extract_conv1x1(source, cd, rows * full_dim, cd, rows * new_dim, true, weights);
                };
                film(p.conv_pre_film_params, F, c);
                film(p.conv_post_film_params, g * B, g * b);
                // Scales the condition itself, whose width does not change.
                film(p.input_mixin_pre_film_params, cd, cd);
                film(p.input_mixin_post_film_params, g * B, g * b);
                film(p.activation_pre_film_params, g * B, g * b);
                film(p.activation_post_film_params, B, b);
                if(p.layer1x1_params.active)
                    film(p.layer1x1_post_film_params, F, c);
                if(head1x1)
                    film(p.head1x1_post_film_params, h, h);
            }
            // The head rechannel reads head1x1's `h` rows when head1x1 is active, otherwise the
            // bottleneck.
            const int head_in_full = head1x1 ? h : B;
            const int head_in_new = head1x1 ? h : b;
            extract_conv1x1(source, head_in_full, p.head_size, head_in_new, new_head, p.head_bias, weights);
        }
        // After the last array, `source` points at the head scale. WaveNet reads it last.
        weights.push_back(*source);
    }

    std::unique_ptr<DSP> condition;
    // Each network gets its own condition model, built from the kept document.
    if(!_condition_dsp_json.is_null())
        condition = get_nested_dsp(_condition_dsp_json, "condition_dsp");

    // `_with_head` is always false here, since the constructor refuses a post-stack head. No head
    // configuration is passed.
    auto network = std::make_unique<wavenet::WaveNet>(
        _in_channels, params, _head_scale, _with_head, std::nullopt, std::move(weights), std::move(condition),
        _sample_rate > 0.0 ? _sample_rate : expected_sample_rate);
    // Copied so that a rebuilt network follows the setting already forwarded to the others.
    network->SetPrewarmOnReset(GetPrewarmOnReset());
    return network;
}

} // namespace slimmable_wavenet
} // namespace neural
