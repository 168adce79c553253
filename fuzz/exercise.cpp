#include "exercise.h"

#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "neural/activations.h"
#include "neural/dsp.h"
#include "neural/get_dsp.h"
#include "neural/model_config.h"
#include "neural/wavenet/slimmable.h"

namespace fuzz
{

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kMaxBlock = 128;
// A full block, the shortest ones and an odd length, as hosts and the resampling island pass them.
constexpr int kBlockLengths[] = {kMaxBlock, 1, 0, 67};

/// One buffer of kMaxBlock samples per channel and the channel pointers a host passes.
class Channels
{
public:
    explicit Channels(int count) : buffers(static_cast<std::size_t>(count), std::vector<double>(kMaxBlock))
    {
        for(auto& buffer : buffers)
            pointers.push_back(buffer.data());
    }

    double** data() { return pointers.data(); }
    std::vector<std::vector<double>>& samples() { return buffers; }

private:
    std::vector<std::vector<double>> buffers;
    std::vector<double*> pointers;
};

void run_blocks(neural::DSP& model, Channels& input, Channels& output)
{
    int frame = 0;
    for(const int length : kBlockLengths)
    {
        for(auto& channel : input.samples())
            for(int t = 0; t < length; ++t)
                channel[static_cast<std::size_t>(t)] = 0.5 * std::sin(0.05 * ++frame);
        model.process(input.data(), output.data(), length);
    }
}

// Sizing refusals of a slimmable model (widths that cannot be sliced) are its documented answer to a size.
bool set_slimmable_size(neural::SlimmableModel& slimmable, double size)
{
    try
    {
        slimmable.SetSlimmableSize(size);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

} // namespace

void prepare_engine()
{
    auto& registry = neural::ConfigParserRegistry::instance();
    if(!registry.hasParser("SlimmableWavenet"))
        registry.registerParser("SlimmableWavenet", neural::slimmable_wavenet::create_config);
    neural::activations::Activation::enable_fast_tanh();
}

void exercise(const nlohmann::json& document)
{
    std::unique_ptr<neural::DSP> model;
    try
    {
        model = neural::get_dsp(document, neural::DspLoadOptions{false});
    }
    catch(const std::exception&)
    {
        return;
    }
    if(!model)
        return;

    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    if(slimmable != nullptr && !set_slimmable_size(*slimmable, 0.0))
        return;
    model->Reset(kSampleRate, kMaxBlock);
    model->prewarm();
    Channels input(model->NumInputChannels());
    Channels output(model->NumOutputChannels());
    run_blocks(*model, input, output);

    if(slimmable != nullptr && set_slimmable_size(*slimmable, 1.0))
        run_blocks(*model, input, output);
}

} // namespace fuzz
