/*
 * Checks every WaveNet parameter against its accepted range and, over all layer arrays and the
 * optional post-stack head, adds up the layer count, receptive field and input history, then
 * checks those totals against the engine's limits. `check_array` and `check_head` feed one shared
 * `Totals`; `check_bounds` runs them in order and checks the totals only after every part has been
 * added, so an out-of-range single value is reported before any total.
 */
#include "neural/wavenet/bounds.h"

#include <cstdint>
#include <string>

#include "neural/bounds.h"

namespace neural::wavenet
{

namespace
{

/// Adds up what the limits bound across the whole network.
struct Totals
{
    // Counts convolution layers: each dilation of an array and each head kernel size adds one.
    std::int64_t layers = 0;
    // Sum of the frames each convolution looks back, so the whole chain's lookback adds up in
    // series.
    std::int64_t receptive_field = 0;
    // Sum of channels times lookback, the frames of history the convolutions' inputs keep.
    std::int64_t history = 0;

    /// A convolution over `channels` inputs that looks `lookback` frames back.
    void add_lookback(std::int64_t channels, std::int64_t lookback)
    {
        // Example: 16 channels, kernel 3, dilation 4 gives lookback 8, adding 8 to the receptive
        // field and 128 to the history.
        receptive_field += lookback;
        history += channels * lookback;
    }
};

// Error messages start with "Layer array <index>: " so the failing array can be found.
void check_array(const LayerArrayParams& p, std::size_t index, Totals& totals)
{
    const std::string where = "Layer array " + std::to_string(index) + ": ";
    const auto check = [&where](std::int64_t value, const Range& range, const std::string& key)
    { check_range(value, range, where + key); };

    check(p.input_size, ranges::kChannels, quoted("input_size"));
    check(p.condition_size, ranges::kChannels, quoted("condition_size"));
    check(p.channels, ranges::kChannels, quoted("channels"));
    check(p.bottleneck, ranges::kChannels, quoted("bottleneck"));
    check(p.head_size, ranges::kChannels, quoted("head_size"));
    check(p.head_kernel_size, ranges::kKernelSize, quoted_member("head", "kernel_size"));
    check(p.head_dilation, ranges::kDilation, quoted_member("head", "head_dilation"));
    check(p.groups_input, ranges::kGroups, quoted("groups_input"));
    check(p.groups_input_mixin, ranges::kGroups, quoted("groups_input_mixin"));
    // Group counts of the optional 1x1 convolutions are checked only when they are active; an
    // inactive one may hold any value.
    if(p.layer1x1_params.active)
        check(p.layer1x1_params.groups, ranges::kGroups, quoted_member("layer1x1", "groups"));
    if(p.head1x1_params.active)
    {
        check(p.head1x1_params.out_channels, ranges::kChannels, quoted_member("head1x1", "out_channels"));
        check(p.head1x1_params.groups, ranges::kGroups, quoted_member("head1x1", "groups"));
    }
    // Each FiLM is named in messages by its key at the same index of `kFiLMKeys`.
    const auto films = film_params(p);
    for(std::size_t f = 0; f < films.size(); ++f)
        if(films[f]->active)
            check(films[f]->groups, ranges::kGroups, quoted_member(kFiLMKeys[f], "groups"));

    // The per-layer lists have one entry per dilation (checked by the record).
    for(std::size_t j = 0; j < p.dilations.size(); ++j)
    {
        check(p.kernel_sizes[j], ranges::kKernelSize, quoted("kernel_sizes", j));
        check(p.dilations[j], ranges::kDilation, quoted("dilations", j));
        // Lookback is (kernel_size - 1) * dilation, so a kernel of 1 adds nothing to either total.
        totals.add_lookback(p.channels, std::int64_t{p.kernel_sizes[j] - 1} * p.dilations[j]);
    }
    // The array's own head convolution looks back over the head's input channels, not the layer
    // channels.
    totals.add_lookback(head_input_channels(p), std::int64_t{p.head_kernel_size - 1} * p.head_dilation);
    // Only the dilated layers are counted here; the array's head convolution is not.
    totals.layers += static_cast<std::int64_t>(p.dilations.size());
}

void check_head(const HeadParams& head, Totals& totals)
{
    const std::string where = "WaveNet config: ";
    check_range(head.out_channels, ranges::kChannels, where + quoted_member("head", "out_channels"));
    // "channels" is the width between two convolutions; with one there is none.
    if(head.kernel_sizes.size() >= 2)
        check_range(head.channels, ranges::kChannels, where + quoted_member("head", "channels"));
    for(std::size_t i = 0; i < head.kernel_sizes.size(); ++i)
    {
        // Sizes below 1 are the head's own refusal.
        const int kernel_size = head.kernel_sizes[i];
        check_range(kernel_size, Range{ranges::kNoMinimum, limits::kMaxKernelSize, "kernel-size"},
                    where + quoted_member("head", "kernel_sizes") + "[" + std::to_string(i) + "]");
        // Head kernels of 1 or less add no lookback; the input width of convolution i comes from
        // `head_conv_widths`.
        if(kernel_size > 1)
            totals.add_lookback(head_conv_widths(head, i).first, kernel_size - 1);
    }
    // Every head convolution counts as a layer, including those of kernel size 1.
    totals.layers += static_cast<std::int64_t>(head.kernel_sizes.size());
}

} // namespace

void check_bounds(int in_channels, const std::vector<LayerArrayParams>& arrays, const HeadParams* head)
{
    check_range(in_channels, ranges::kModelChannels, "WaveNet: " + quoted("in_channels"));
    Totals totals;
    for(std::size_t a = 0; a < arrays.size(); ++a)
        check_array(arrays[a], a, totals);
    if(head != nullptr)
        check_head(*head, totals);
    // Totals are checked in a fixed order: layers, then receptive field, then history.
    check_total(totals.layers, limits::kMaxLayers, "WaveNet: layer count", "layer", "");
    check_total(totals.receptive_field, limits::kMaxReceptiveField, "WaveNet: receptive field",
                "receptive-field", "samples");
    check_total(totals.history, limits::kMaxHistorySamples, "WaveNet: input history", "history", "samples");
}

} // namespace neural::wavenet
