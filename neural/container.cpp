/*
 * Holds several complete models of increasing size and forwards all processing to one of them,
 * chosen by a slimmable size. The constructor validates the submodels, and create_config builds
 * them from the "submodels" array and moves them into the container through
 * ContainerConfig::create. The container starts on the last, largest submodel. SetSlimmableSize
 * resets the new submodel under the mutex and then publishes its index. `process` brackets each
 * call with two counter increments, so a switch can wait for a call still running the old
 * submodel. The mutex also guards Reset's rate and buffer size, which a switch reads.
 */
#include "neural/container.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "neural/bounds.h"
#include "neural/engine_limits.h"
#include "neural/get_dsp.h"
#include "neural/prewarm_work.h"

namespace neural
{
namespace container
{

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate_)
    : DSP(1, 1, expected_sample_rate_), _submodels(std::move(submodels))
{
    if(_submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    // Strictly ascending: equal neighbours such as 0.5 and 0.5 fail, since 0.5 < 0.5 is false, and
    // a NaN fails because every comparison with it is false.
    for(std::size_t i = 1; i < _submodels.size(); ++i)
        if(!(_submodels[i - 1].max_value < _submodels[i].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    // With the last bound at 1.0 or above, any size in [0, 1) finds a submodel whose max_value
    // lies above it.
    if(_submodels.back().max_value < 1.0)
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    // -1.0 marks an unknown rate: a container without one accepts any submodel rate, and a
    // submodel with -1.0 passes either way.
    if(expected_sample_rate != -1.0)
    {
        for(const auto& submodel : _submodels)
        {
            const double rate = submodel.model->GetExpectedSampleRate();
            if(rate != expected_sample_rate && rate != -1.0)
            {
                std::ostringstream message;
                message << "ContainerModel: submodel sample rate mismatch (expected " << expected_sample_rate
                        << ", got " << rate << ")";
                throw std::runtime_error(message.str());
            }
        }
    }
    // The container is one in, one out, and callers pass it exactly one channel pointer each way.
    for(std::size_t i = 0; i < _submodels.size(); ++i)
    {
        const DSP& model = *_submodels[i].model;
        if(model.NumInputChannels() != 1 || model.NumOutputChannels() != 1)
            throw std::runtime_error(document_location() + "ContainerModel: submodel " + std::to_string(i) +
                                     " has " + std::to_string(model.NumInputChannels()) + " input and " +
                                     std::to_string(model.NumOutputChannels()) +
                                     " output channels; a submodel must have 1 input and 1 output channel");
    }
    // Until a size is set, the largest submodel serves; it is also the one selected for sizes at
    // or above every bound.
    _active_index.store(_submodels.size() - 1, std::memory_order_release);
}

void ContainerModel::prewarm()
{
    _active().prewarm();
}

void ContainerModel::process(double** input, double** output, int num_frames)
{
    // Sequentially consistent: the entry count must be ordered before the index load (see SetSlimmableSize).
    _process_calls.fetch_add(1);
    _submodels[_active_index.load()].model->process(input, output, num_frames);
    // The second increment makes the count even again; a switch that saw the odd value waits for
    // this one.
    _process_calls.fetch_add(1);
}

std::int64_t ContainerModel::GetMemoryBytes() const
{
    std::int64_t bytes = 0;
    for(const Submodel& submodel : _submodels)
        bytes += submodel.model->GetMemoryBytes();
    return bytes;
}

std::int64_t ContainerModel::GetOperationsPerSample() const
{
    std::int64_t operations = 0;
    for(const Submodel& submodel : _submodels)
        operations = std::max(operations, submodel.model->GetOperationsPerSample());
    return operations;
}

std::int64_t ContainerModel::GetPrewarmWorkSamples()
{
    return _active().GetPrewarmWorkSamples();
}

int ContainerModel::GetPrewarmSamples()
{
    return _active().GetPrewarmSamples();
}

void ContainerModel::Reset(double sample_rate, int max_buffer_size_)
{
    // Holding the mutex keeps the stored rate and buffer size consistent with what a concurrent
    // switch reads. Only the active submodel is reset here; the others receive these values when a
    // switch resets them.
    std::lock_guard<std::mutex> lock(_mutex);
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    SetMaxBufferSize(max_buffer_size_);
    _active().Reset(sample_rate, max_buffer_size_);
}

void ContainerModel::SetPrewarmOnReset(bool prewarm_on_reset_)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset_);
    // Every submodel gets the flag, because a later switch resets the submodel it selects, and
    // that reset prewarms it only when the flag is set.
    for(auto& submodel : _submodels)
        submodel.model->SetPrewarmOnReset(prewarm_on_reset_);
}

std::size_t ContainerModel::_get_index_for_slimmable_size(double size) const
{
    // The first bound strictly above the size wins. With bounds 0.3, 0.6 and 1.0, a size of 0.1
    // picks index 0 and a size of 0.3 picks index 1, since 0.3 is not above 0.3.
    for(std::size_t i = 0; i < _submodels.size(); ++i)
        if(_submodels[i].max_value > size)
            return i;
    // Sizes at or above every bound, for example 1.0 with a last bound of 1.0, or NaN, fall
    // through to the largest submodel.
    return _submodels.size() - 1;
}

void ContainerModel::SetSlimmableSize(double size)
{
    const std::size_t index = _get_index_for_slimmable_size(size);
    // Lock-free early return when the size maps to the submodel already active, so repeated calls
    // within one band cost no mutex.
    if(index == _active_index.load(std::memory_order_acquire))
        return;

    std::lock_guard<std::mutex> lock(_mutex);
    // Checked again under the lock: a concurrent switch may have published the same index in the
    // meantime.
    if(index == _active_index.load(std::memory_order_acquire))
        return;
    // Reset before publishing: `process` on another thread must only ever see a prepared submodel.
    const double rate = have_external_sample_rate ? external_sample_rate : expected_sample_rate;
    _submodels[index].model->Reset(rate, max_buffer_size);
    // A sequentially consistent store, ordered against the counter increments in `process`, so the
    // counter load below reflects any call that may have read the old index.
    _active_index.store(index);

    // A call that entered before the store may still run the old submodel; one that enters after it sees the
    // new index. Wait for the former, so that the old submodel is idle once the switch returns.
    const std::uint64_t calls = _process_calls.load();
    // An odd count means a call is inside `process`. For example, after a load of 7 the loop spins
    // until the count moves on, at which point that call has left the old submodel.
    if(calls % 2 == 1)
        while(_process_calls.load() == calls)
            std::this_thread::yield();
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    // Each bound but the last is a breakpoint. Bounds 0.3, 0.6 and 1.0 give {0.3, 0.6}, because
    // sizes above the last bound still map to the last submodel.
    for(std::size_t i = 0; i + 1 < _submodels.size(); ++i)
        breakpoints.push_back(_submodels[i].max_value);
    return breakpoints;
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sample_rate_)
{
    // The submodels are moved out, so a second call hands the constructor an empty list, which
    // throws "no submodels provided".
    return std::make_unique<ContainerModel>(std::move(submodels), sample_rate_);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate)
{
    // A config that is not an object is treated like one without "submodels".
    const auto found = config.is_object() ? config.find("submodels") : config.end();
    if(found == config.end() || !found->is_array() || found->empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

    auto result = std::make_unique<ContainerConfig>();
    result->sample_rate = sample_rate;
    for(std::size_t i = 0; i < found->size(); ++i)
    {
        const nlohmann::json& element = (*found)[i];
        Submodel submodel;
        // `at` throws the JSON library's error for a missing key, and `get<double>` throws for a
        // non-number.
        submodel.max_value = element.at("max_value").get<double>();
        // The path passed along is what document_location shows for errors inside this submodel's
        // document, e.g. "submodels[1].model".
        submodel.model = get_nested_dsp(element.at("model"), "submodels[" + std::to_string(i) + "].model");
        // A switch to a submodel resets it, which prewarms it when its flag is set.
        check_prewarm_work(prewarm_samples(*submodel.model), submodel.model->GetOperationsPerSample(),
                           limits::kMaxSwitchOperations,
                           "SlimmableContainer: submodels[" + std::to_string(i) + "] ", "switch limit");
        result->submodels.push_back(std::move(submodel));
    }
    return result;
}

// This namespace-scope object registers the parser under "SlimmableContainer" during static
// initialisation.
ConfigParserHelper _register_SlimmableContainer("SlimmableContainer", create_config);

} // namespace container
} // namespace neural
