// Reset with its prewarm, per host block size: the embedded profiles' shape, the standard WaveNet, an LSTM,
// and models whose prewarm costs close to the prewarm-work limit (2e10 operations), whose time is the longest
// a reset of a document the engine accepts takes. Milliseconds per reset; the counter "Mops" is the prewarm's
// work as the limit counts it, in millions of operations.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/get_dsp.h"
#include "neural/prewarm_work.h"
#include "support/a2_config.h"
#include "support/a2_reference.h"
#include "support/model_signals.h"
#include "support/standard_wavenet.h"

namespace
{

using nlohmann::json;

json lstm_document(int layers, int hidden, double sample_rate)
{
    long count = hidden + 1;
    for(int l = 0; l < layers; ++l)
        count += 4L * hidden * ((l == 0 ? 1 : hidden) + hidden) + 6L * hidden;
    return test_support::model_document(
        "LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}},
        test_support::portable_weights(static_cast<std::size_t>(count), 3, 0.3), sample_rate);
}

json array(int input_size, int channels, int head_size, std::vector<int> dilations, int kernel)
{
    return {{"input_size", input_size}, {"condition_size", 1},   {"channels", channels},
            {"head_size", head_size},   {"kernel_size", kernel}, {"dilations", dilations},
            {"activation", "Tanh"},     {"head_bias", false}};
}

// Per array: rechannel, per layer a convolution with bias, the mix and a 1x1 with bias, the head rechannel.
std::size_t array_weights(int input_size, int channels, int head_size, std::size_t layers, int kernel)
{
    const auto c = static_cast<std::size_t>(channels);
    return static_cast<std::size_t>(input_size) * c +
           layers * (c * c * static_cast<std::size_t>(kernel) + 3 * c + c * c) +
           c * static_cast<std::size_t>(head_size);
}

// A receptive field of 122,000 samples ahead of a hundred 16-channel layers.
json wide_wavenet_at_the_limit()
{
    const std::size_t weights = array_weights(1, 2, 16, 1, 2) + array_weights(2, 16, 1, 100, 1) + 1;
    return test_support::model_document(
        "WaveNet",
        {{"layers", {array(1, 2, 16, {122000}, 2), array(2, 16, 1, std::vector<int>(100, 1), 1)}},
         {"head_scale", 1.0}},
        test_support::portable_weights(weights, 5, 0.1));
}

json a2_document()
{
    return test_support::model_document(
        "WaveNet", test_support::a2_config(3),
        test_support::portable_weights(a2_reference::weight_count(3), 4, 0.2));
}

struct Document
{
    const char* name;
    json (*make)();
};

const Document kDocuments[] = {
    {"A2 profile shape", a2_document},
    {"standard WaveNet", test_support::standard_wavenet_document},
    {"LSTM 1 x 32", [] { return lstm_document(1, 32, 48000.0); }},
    {"WaveNet at the limit", wide_wavenet_at_the_limit},
    {"LSTM 256 x 1 at the limit", [] { return lstm_document(256, 1, 144000.0); }},
};

// Args: document index, host block size.
void BM_ResetWithPrewarm(benchmark::State& state)
{
    const Document& document = kDocuments[state.range(0)];
    const int block = static_cast<int>(state.range(1));
    std::unique_ptr<neural::DSP> model = neural::get_dsp(document.make(), neural::DspLoadOptions{true});
    for(auto _ : state)
        model->Reset(48000.0, block);
    state.SetLabel(document.name);
    state.counters["Mops"] =
        1e-6 * static_cast<double>(neural::prewarm_samples(*model) * model->GetOperationsPerSample());
}
BENCHMARK(BM_ResetWithPrewarm)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 64, 4096}})
    ->ArgNames({"model", "block"})
    ->Unit(benchmark::kMillisecond);

} // namespace
