#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/dsp.h"
#include "neural/model_config.h"

namespace neural
{
namespace container
{

struct Submodel
{
    /// Upper bound (exclusive) of the slimmable sizes this submodel serves.
    double max_value = 0.0;
    std::unique_ptr<DSP> model;
};

/// Several complete models of increasing size, one of them active; a slimmable size in [0, 1] picks the
/// first submodel whose max_value lies above it. Processing is forwarded to the active submodel.
/// Trap: a switch resets the new submodel (and prewarms it when its flag is set) on the calling thread under
/// the mutex, and returns only once no `process` call can still be running the submodel it replaced; the
/// container's own Reset has no such guard, so the owner must not Reset while `process` runs, and a switch
/// must not be asked for from inside `process`.
class ContainerModel : public DSP, public SlimmableModel
{
public:
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);

    void prewarm() override;
    /// Real-time safe: one index load and two counter increments around the active submodel's `process`.
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm_on_reset) override;

    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    std::size_t GetActiveIndex() const { return _active_index.load(std::memory_order_acquire); }
    /// Every submodel's: all are built and held.
    std::int64_t GetMemoryBytes() const override;
    /// The costliest submodel's: any of them can become the active one.
    std::int64_t GetOperationsPerSample() const override;
    /// The active submodel's, whose prewarm `prewarm` runs.
    std::int64_t GetPrewarmWorkSamples() override;
    std::size_t GetNumSubmodels() const { return _submodels.size(); }
    DSP& GetSubmodel(std::size_t index) const { return *_submodels.at(index).model; }

protected:
    std::size_t _get_index_for_slimmable_size(double size) const;

private:
    DSP& _active() const { return *_submodels[_active_index.load(std::memory_order_acquire)].model; }

    std::vector<Submodel> _submodels;
    std::atomic<std::size_t> _active_index{0};
    /// Incremented on entry to and exit from `process`: odd while a call runs. A switch waits for the call in
    /// flight to finish, so that a later switch never resets a submodel that call is still running.
    std::atomic<std::uint64_t> _process_calls{0};
    std::mutex _mutex;
};

/// The container's submodels, loaded when its "config" object is read: nothing of the object is copied or
/// kept, however large the submodel documents in it.
/// Trap: `create` moves the submodels into the container, so it builds once.
struct ContainerConfig : public ModelConfig
{
    std::vector<Submodel> submodels;
    double sample_rate = -1.0;

    /// The container of the submodels; the weights are not used.
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;
};

/// The parser registered for "SlimmableContainer": loads every submodel document of "submodels" through
/// get_dsp (no prewarm option: each takes the thread's default), in order, each with its "max_value".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace container
} // namespace neural
