#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model_config.h"
#include "neural/wavenet/config.h"

namespace neural
{
namespace slimmable_wavenet
{

/// Holds a slimmable WaveNet "config" object; all reading and checking happens in `create`.
/// Trap: `create` moves the condition document out of the object into the model, so it builds once.
class SlimmableWavenetConfig : public ModelConfig
{
public:
    explicit SlimmableWavenetConfig(nlohmann::json config) : _config(std::move(config)) {}

    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
    nlohmann::json _config;
};

/// The parser of "SlimmableWavenet" documents (and of WaveNet documents that ask for slimming).
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

/// A WaveNet whose residual widths can be reduced while it runs: each width's network is built from the
/// leading rows and columns of the full-width weights, prepared on the staging thread, and swapped in by
/// `process` at the start of its next block.
/// Trap: the network replaced by a swap is freed inside `process`, on the audio thread; `prewarm`,
/// `Reset` and `SetPrewarmOnReset` reach the active network and must not run while `process` can.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    /// A network built and prepared for adoption, with the widths it was built at.
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels;
    };

    SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> per_array_allowed_channels, int in_channels,
                     float head_scale, bool with_head, nlohmann::json condition_dsp_json,
                     std::vector<float> weights, double sample_rate);
    ~SlimmableWavenet() override = default;

    void prewarm() override;
    /// Adopts a staged network, then runs the active one. Real-time safe except on the block that adopts.
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return 0; }
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm_on_reset) override;

    /// Builds (and, once reset, prepares) the network for `size` and stages it. May run while another
    /// thread is inside `process`.
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    /// Widths of the network `process` runs. Read only while no `process` call can run.
    const std::vector<int>& GetCurrentChannels() const { return _current_channels; }
    /// The full weights, two networks at full width (the one `process` runs and one staged beside it) and the
    /// condition document kept for rebuilds. Only while no `process` call can run, as the next two.
    std::int64_t GetMemoryBytes() const override;
    /// The network's that `process` runs.
    std::int64_t GetOperationsPerSample() const override;
    /// The prewarm samples of the network `process` runs, which `prewarm` prewarms.
    std::int64_t GetPrewarmWorkSamples() override;

    std::vector<int> _get_channels_for_slimmable_size(double size) const;

private:
    void _rebuild_model(const std::vector<int>& channels);
    void _stage_rebuild_model(const std::vector<int>& channels);
    std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels) const;

    std::shared_ptr<StagedSlimModel> _pending_load_acquire() const;
    void _pending_store_release(std::shared_ptr<StagedSlimModel> staged);
    std::shared_ptr<StagedSlimModel> _pending_exchange_take_acq_rel();
    void _pending_clear_release();

    std::vector<wavenet::LayerArrayParams> _layer_array_params;
    std::vector<std::vector<int>> _per_array_allowed_channels;
    int _in_channels;
    float _head_scale;
    bool _with_head;
    nlohmann::json _condition_dsp_json;
    std::vector<float> _weights;
    std::shared_ptr<DSP> _active_model;
    std::shared_ptr<StagedSlimModel> _pending;
    std::vector<int> _current_channels;
    int _max_buffer_size = 0;
    double _sample_rate = 0.0;
    /// The network's memory at full width.
    std::int64_t _full_width_bytes = 0;

    // The staging side's own view, so that staging never reads what `process` writes: the widths that run
    // once nothing is waiting in `_pending`, and the widths of the network it last put there.
    std::vector<int> _staging_active_channels;
    std::vector<int> _staging_waiting_channels;
    bool _staging_waiting = false;
};

} // namespace slimmable_wavenet
} // namespace neural
