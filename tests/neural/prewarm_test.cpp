// The prewarm of every architecture that has one, at every prepared block size: it runs the frames of whole
// prepared-size blocks that cover the model's prewarm samples, as a host block by host block run of silence
// would, so that a model prewarmed at any block size continues exactly as if it had been prewarmed block by
// block. The prewarm itself may run those frames in longer blocks (a one-frame host block would otherwise
// cost a call per sample); the outputs that follow must not show it, to the last bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/activations.h"
#include "neural/dsp.h"
#include "neural/engine_limits.h"
#include "neural/get_dsp.h"
#include "neural/model_config.h"
#include "neural/model_cost.h"
#include "neural/prewarm_work.h"
#include "neural/wavenet/slimmable.h"
#include "support/a2_config.h"
#include "support/a2_reference.h"
#include "support/expect_message.h"
#include "support/model_signals.h"
#include "support/standard_wavenet.h"
#include "wavenet_reference.h"

namespace
{

using nlohmann::json;
using test_support::portable_weights;
using test_support::Signal;
namespace ref = wavenet_reference;

json lstm_document(int layers, int hidden, double scale = 0.4, double sample_rate = 48000.0)
{
    long count = hidden + 1;
    for(int l = 0; l < layers; ++l)
        count += 4L * hidden * ((l == 0 ? 1 : hidden) + hidden) + 6L * hidden;
    return test_support::model_document(
        "LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}},
        portable_weights(static_cast<std::size_t>(count), 40 + hidden, scale), sample_rate);
}

// Batch normalisation and, with two input channels, two groups: every part of a ConvNet block.
json convnet_document(int in_channels)
{
    const int groups = in_channels;
    const int channels = 6;
    const std::vector<int> dilations = {1, 3, 9, 27};
    std::vector<float> weights;
    for(std::size_t b = 0; b < dilations.size(); ++b)
    {
        const int per_group = (b == 0 ? in_channels : channels) / groups;
        const auto conv = portable_weights(static_cast<std::size_t>(2 * channels * per_group), 50 + b, 0.5);
        weights.insert(weights.end(), conv.begin(), conv.end());
        const auto mean = portable_weights(static_cast<std::size_t>(channels), 60 + b, 0.1);
        weights.insert(weights.end(), mean.begin(), mean.end());
        weights.insert(weights.end(), static_cast<std::size_t>(channels), 0.7f); // variance
        const auto scale_shift = portable_weights(static_cast<std::size_t>(2 * channels), 70 + b, 0.8);
        weights.insert(weights.end(), scale_shift.begin(), scale_shift.end());
        weights.push_back(1e-5f);
    }
    const auto head = portable_weights(static_cast<std::size_t>(channels + 1), 80, 0.4);
    weights.insert(weights.end(), head.begin(), head.end());
    return test_support::model_document("ConvNet",
                                        {{"channels", channels},
                                         {"dilations", dilations},
                                         {"batchnorm", true},
                                         {"activation", "Tanh"},
                                         {"groups", groups},
                                         {"in_channels", in_channels}},
                                        weights);
}

// Gated layers, a dilated head rechannel and a post-stack head, conditioned by an LSTM: a recurrent model
// inside, whose state never settles exactly, so that the frame count of the prewarm shows in the output.
json conditioned_wavenet_document()
{
    ref::Array array = ref::plain_array(1, 5, 3, {1, 4, 16, 64}, 3);
    array.gating = {"gated", "none", "blended", "none"};
    array.secondary = {"Sigmoid", nullptr, "Sigmoid", nullptr};
    array.head_kernel_size = 2;
    array.head_dilation = 3;
    ref::Network network;
    network.arrays = {array};
    network.head = ref::PostHead{4, 1, {2, 3}, "Tanh"};
    json doc = ref::document(network,
                             portable_weights(static_cast<std::size_t>(ref::weight_count(network)), 90, 0.4));
    doc["config"]["condition_dsp"] = lstm_document(1, 4);
    return doc;
}

// Two arrays of 8 and 4 channels, the first slimmable.
json slimmable_document()
{
    ref::Network network;
    network.arrays = {ref::plain_array(1, 8, 4, {1, 2, 4, 8}, 3), ref::plain_array(8, 4, 1, {1, 5}, 2)};
    json doc = ref::document(
        network, portable_weights(static_cast<std::size_t>(ref::weight_count(network)), 100, 0.4));
    doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                               {"kwargs", {{"allowed_channels", {2, 4, 8}}}}};
    return doc;
}

json a2_document(int ch)
{
    auto weights = portable_weights(a2_reference::weight_count(ch), 110 + ch, ch == 3 ? 0.2 : 0.08);
    weights.back() = 0.01f;
    return test_support::model_document("WaveNet", test_support::a2_config(ch), weights);
}

// The active submodel is the last one.
json container_document()
{
    json list = json::array();
    list.push_back({{"max_value", 0.5}, {"model", lstm_document(1, 3)}});
    list.push_back({{"max_value", 1.0}, {"model", convnet_document(1)}});
    return test_support::model_document("SlimmableContainer", {{"submodels", list}}, {});
}

struct PrewarmCase
{
    const char* name;
    std::function<json()> document;
};

const PrewarmCase kCases[] = {
    {"standard WaveNet", test_support::standard_wavenet_document},
    {"A2 fast path, 3 channels", [] { return a2_document(3); }},
    {"A2 fast path, 8 channels", [] { return a2_document(8); }},
    {"conditioned WaveNet with a post-stack head", conditioned_wavenet_document},
    {"slimmable WaveNet", slimmable_document},
    {"ConvNet", [] { return convnet_document(2); }},
    {"LSTM", [] { return lstm_document(2, 6); }},
    // Half a second at 200 Hz is 100 frames, after which these weights still move the state: the frame
    // count of the prewarm shows in every output that follows.
    {"LSTM still moving after its prewarm", [] { return lstm_document(1, 8, 1.5, 200.0); }},
    {"container", container_document},
};

std::unique_ptr<neural::DSP> load(const json& document)
{
    auto& registry = neural::ConfigParserRegistry::instance();
    if(!registry.hasParser("SlimmableWavenet"))
        registry.registerParser("SlimmableWavenet", neural::slimmable_wavenet::create_config);
    return neural::get_dsp(document, neural::DspLoadOptions{false});
}

// The prewarm as a host would run it: blocks of silence of the prepared size until the prewarm samples are
// covered. A slimmable WaveNet reports none itself; its network's are those of the same network unslimmed.
void prewarm_block_by_block(neural::DSP& model, int block, int prewarm_samples)
{
    const Signal silence(static_cast<std::size_t>(model.NumInputChannels()),
                         std::vector<double>(static_cast<std::size_t>(block), 0.0));
    Signal output(static_cast<std::size_t>(model.NumOutputChannels()),
                  std::vector<double>(static_cast<std::size_t>(block)));
    std::vector<double*> in, out;
    for(const auto& channel : silence)
        in.push_back(const_cast<double*>(channel.data()));
    for(auto& channel : output)
        out.push_back(channel.data());
    for(std::int64_t done = 0; done < prewarm_samples; done += block)
        model.process(in.data(), out.data(), block);
}

int prewarm_samples_of(const PrewarmCase& c, neural::DSP& model)
{
    if(dynamic_cast<neural::SlimmableModel*>(&model) == nullptr || model.GetPrewarmSamples() != 0)
        return model.GetPrewarmSamples();
    json plain = c.document();
    plain["config"]["layers"][0].erase("slimmable");
    return load(plain)->GetPrewarmSamples();
}

TEST(Prewarm, AnyBlockSizeContinuesAsABlockByBlockPrewarmToTheLastBit)
{
    for(const PrewarmCase& c : kCases)
    {
        for(const int block : {1, 3, 255, 256, 1000, 4096})
        {
            for(const bool ran_before : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block) +
                             (ran_before ? ", after a signal" : ", freshly reset"));
                const auto expected = load(c.document());
                const auto actual = load(c.document());
                const int channels = expected->NumInputChannels();
                const int samples = prewarm_samples_of(c, *expected);
                ASSERT_GT(samples, 1);
                const std::vector<int> blocks{block};
                Signal results[2];
                for(int which = 0; which < 2; ++which)
                {
                    neural::DSP& model = which == 0 ? *expected : *actual;
                    model.Reset(48000.0, block);
                    if(ran_before)
                        test_support::run_in_blocks(model, test_support::random_signal(channels, 300, 7),
                                                    model.NumOutputChannels(), blocks);
                    if(which == 0)
                        prewarm_block_by_block(model, block, samples);
                    else
                        model.prewarm();
                    results[which] =
                        test_support::run_in_blocks(model, test_support::random_signal(channels, 600, 8),
                                                    model.NumOutputChannels(), blocks);
                }
                ASSERT_EQ(results[1].size(), results[0].size());
                for(std::size_t ch = 0; ch < results[0].size(); ++ch)
                    for(std::size_t t = 0; t < results[0][ch].size(); ++t)
                        ASSERT_EQ(results[1][ch][t], results[0][ch][t])
                            << "channel " << ch << ", frame " << t;
            }
        }
    }
}

// What the work limits charge a sample: the multiply-adds of the products as the kernels run them (dense,
// their rows padded to blocks of 8) of the models the model runs (its own, a WaveNet's condition model's, a
// container's costliest submodel's), a layer's charge per layer, layer array, post-stack head convolution
// and LSTM or ConvNet head, and in WaveNet layers, ConvNet blocks and post-stack heads the activation of
// every value by its function and the element-wise passes over their values.
TEST(PrewarmWork, EachArchitectureCountsItsProductsAndLayersAndTheModelsItRuns)
{
    constexpr std::int64_t kLayer = neural::limits::kLayerOperations;
    constexpr std::int64_t kPass = neural::cost::kElementOperations;
    const std::int64_t tanh =
        neural::activations::ActivationConfig::simple(neural::activations::ActivationType::Tanh)
            .operations_per_value();
    const std::int64_t sigmoid =
        neural::activations::ActivationConfig::simple(neural::activations::ActivationType::Sigmoid)
            .operations_per_value();
    const json linear = test_support::model_document("Linear", {{"receptive_field", 40}, {"bias", true}},
                                                     std::vector<float>(41, 0.1f));
    // ConvNet(2): two inputs in two groups, six channels, four blocks with batch normalisation: the first
    // block's 6 (padded to 8) rows by 2 taps x 2 inputs, the others' 8 rows by 2 x 6, each block's 6 values
    // activated and passed over five times (history, output, normalisation, copies), the head's 6 weights.
    const std::int64_t convnet = 8 * 2 * 2 + 3 * 8 * 2 * 6 + 4 * 6 * (tanh + 5 * kPass) + 6 + 5 * kLayer;
    // LSTM(2, 6): 24 gate rows by 1 + 6 and by 6 + 6 inputs, the head's 8 padded rows by 6.
    const std::int64_t lstm = 24 * 7 + 24 * 12 + 8 * 6 + 3 * kLayer;
    struct WorkCase
    {
        const char* name;
        json document;
        std::int64_t operations;
    };
    const WorkCase exact[] = {
        {"A2 fast path", a2_document(3),
         static_cast<std::int64_t>(a2_reference::weight_count(3)) + 24 * kLayer},
        {"A2 fast path, 8 channels", a2_document(8),
         static_cast<std::int64_t>(a2_reference::weight_count(8)) + 24 * kLayer},
        {"ConvNet", convnet_document(2), convnet},
        {"LSTM", lstm_document(2, 6), lstm},
        // The costlier submodel: a ConvNet(1), whose first block has 8 rows by 2 taps x 1 input, beside an
        // LSTM of 3 units (16 gate rows by 4 inputs, 8 head rows by 3, two layers' charges).
        {"container", container_document(),
         std::max(convnet - 8 * 2 * 2 + 8 * 2 * 1, 16 * 4 + 8 * 3 + 2 * kLayer)},
        // Taps as the direct form runs them: the bias is no multiply-add.
        {"Linear", linear, 40 + kLayer},
    };
    for(const WorkCase& c : exact)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.document)->GetOperationsPerSample(), c.operations);
    }

    // WaveNets: at least one operation per weight read and a layer's charge per layer, array and head
    // convolution; the padding of narrow products (a head of one row runs as eight) adds a little. Per layer
    // of c channels, ungated: c tanh values, and passes over the c rows of the activation, of the head output
    // and of the residual sum; gated or blended: both halves activated, passes over the 2c rows of the sum, c
    // of each output, and the copies of both halves and their product (3c), or their blend (4c).
    const auto weights = [](const json& document)
    { return static_cast<std::int64_t>(document.at("weights").size()); };
    const auto plain_layer = [&](std::int64_t c) { return c * tanh + 3 * c * kPass; };
    const auto gated_layer = [&](std::int64_t c, std::int64_t combination)
    { return c * (tanh + sigmoid) + (4 + combination) * c * kPass; };
    const json conditioned = conditioned_wavenet_document();
    const json slimmable = slimmable_document();
    ref::Array film_array = ref::plain_array(1, 4, 1, {1, 2}, 2);
    film_array.films[ref::kActivationPost] = {true, true};
    ref::Network film_network;
    film_network.arrays = {film_array};
    const json film_document = ref::document(
        film_network, portable_weights(static_cast<std::size_t>(ref::weight_count(film_network)), 120, 0.4));
    const WorkCase wavenets[] = {
        {"standard WaveNet", test_support::standard_wavenet_document(),
         static_cast<std::int64_t>(test_support::standard_wavenet_weight_count()) + (2 + 20) * kLayer +
             10 * plain_layer(16) + 10 * plain_layer(8)},
        // One array of four layers of 5 channels (gated, plain, blended, plain), a post-stack head of two
        // convolutions activating 3 and 4 inputs (the first scaled); an LSTM layer and its head.
        {"conditioned WaveNet", conditioned,
         weights(conditioned) + weights(conditioned["config"]["condition_dsp"]) + (1 + 4 + 2 + 2) * kLayer +
             gated_layer(5, 3) + gated_layer(5, 4) + 2 * plain_layer(5) + (3 + 4) * (tanh + kPass)},
        // At full width until a size is chosen: the network of the same document unslimmed.
        {"slimmable WaveNet", slimmable,
         weights(slimmable) + (2 + 6) * kLayer + 4 * plain_layer(8) + 2 * plain_layer(4)},
        // Two layers of 4 channels, each with a FiLM of its activation (scale and shift of 4 rows, 8 rows of
        // the condition's mix as weights): a FiLM's charge and its rows'.
        {"WaveNet with FiLMs", film_document,
         weights(film_document) + 3 * kLayer + 2 * plain_layer(4) +
             2 * (neural::cost::kFiLMOperations + 4 * neural::cost::kFiLMRowOperations)},
    };
    for(const WorkCase& c : wavenets)
    {
        SCOPED_TRACE(c.name);
        const std::int64_t operations = load(c.document)->GetOperationsPerSample();
        EXPECT_GE(operations, c.operations - weights(c.document) / 10);
        EXPECT_LE(operations, c.operations + c.operations / 10);
    }
}

// A slimmable WaveNet reports no prewarm of its own and prewarms its network, which the limits measure; a
// container's submodel is measured where it is loaded, and named.
TEST(PrewarmWork, ForwardedPrewarmsAreMeasuredAndRefused)
{
    json plain = slimmable_document();
    plain["config"]["layers"][0].erase("slimmable");
    const auto slimmable = load(slimmable_document());
    EXPECT_EQ(slimmable->GetPrewarmSamples(), 0);
    EXPECT_EQ(slimmable->GetPrewarmWorkSamples(), load(plain)->GetPrewarmSamples());

    // 160 LSTM units cost 106368 operations a sample (640 gate rows by 161 inputs, 8 head rows by 160, two
    // layers' charges); half a second at 368642 Hz is 184321 samples, which a prewarm in blocks of 4096
    // frames runs as 188416.
    json lstm = lstm_document(1, 160, 0.4, 368642.0);
    const std::string message = "prewarm work (188416 samples x 106368 operations = 20041433088 operations) "
                                "exceeds the prewarm-work limit (20000000000 operations)";
    test_support::expect_message([&] { load(lstm); }, message);
    const json container = test_support::model_document(
        "SlimmableContainer", {{"submodels", {{{"max_value", 1.0}, {"model", lstm}}}}}, {});
    test_support::expect_message([&] { load(container); }, "submodels[0].model: " + message);
    lstm["sample_rate"] = 368640.0;
    EXPECT_NO_THROW(load(lstm));
}

} // namespace
