#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "neural/bounds.h"
#include "neural/document_bounds.h"
#include "neural/engine_limits.h"
#include "neural/get_dsp.h"
#include "neural/prewarm_work.h"
#include "support/expect_message.h"
#include "support/heap_usage.h"
#include "support/limit_documents.h"
#include "support/model_signals.h"

// Each engine limit: a document exactly at it loads, one a step past it is refused at load with a message
// that names the limit and its value.

namespace
{

using nlohmann::json;
namespace limits = neural::limits;

constexpr int kMaxReceptiveField = static_cast<int>(limits::kMaxReceptiveField);

/// A WaveNet layer array of `channels` depthwise channels (so that wide arrays need few weights), kernel
/// `kernel_size` and one layer per dilation.
json depthwise_array(int channels, const std::vector<int>& dilations, int kernel_size = 2)
{
    return {{"input_size", 1},          {"condition_size", 1},
            {"channels", channels},     {"head_size", 1},
            {"head_bias", false},       {"kernel_size", kernel_size},
            {"dilations", dilations},   {"activation", "Tanh"},
            {"groups_input", channels}, {"layer1x1", {{"active", true}, {"groups", channels}}}};
}

/// The weights of a network of one such array: rechannel, per layer a depthwise convolution with bias, the
/// condition mix and a depthwise 1x1 with bias, then the head rechannel and the head scale.
std::size_t depthwise_weights(int channels, std::size_t layers, int kernel_size = 2)
{
    const auto ch = static_cast<std::size_t>(channels);
    return 2 * ch + layers * static_cast<std::size_t>(kernel_size + 4) * ch + 1;
}

json wavenet_of_arrays(const std::vector<json>& arrays, std::size_t weights, double sample_rate = 48000.0)
{
    return test_support::model_document("WaveNet", {{"layers", arrays}, {"head_scale", 1.0}},
                                        std::vector<float>(weights, 0.01f), sample_rate);
}

json wavenet(const json& array, std::size_t weights, double sample_rate = 48000.0)
{
    return wavenet_of_arrays({array}, weights, sample_rate);
}

/// `layers` dilations of 1, the first replaced by `first`.
std::vector<int> with_first(int layers, int first)
{
    std::vector<int> dilations(static_cast<std::size_t>(layers), 1);
    dilations[0] = first;
    return dilations;
}

/// Two one-channel arrays of `first` and `second` layers.
json two_arrays(int first, int second)
{
    return wavenet_of_arrays(
        {depthwise_array(1, std::vector<int>(first, 1)), depthwise_array(1, std::vector<int>(second, 1))},
        depthwise_weights(1, first) + depthwise_weights(1, second) - 1);
}

json lstm_layers(int num_layers)
{
    return test_support::model_document("LSTM",
                                        {{"num_layers", num_layers}, {"input_size", 1}, {"hidden_size", 0}},
                                        std::vector<float>(1, 0.0f));
}

/// A container holding `depth` containers inside one another around a one-tap Linear model.
json nested_containers(int depth)
{
    json model = test_support::model_document("Linear", {{"receptive_field", 1}, {"bias", false}}, {0.5f});
    for(int level = 0; level < depth; ++level)
        model = test_support::model_document("SlimmableContainer",
                                             {{"submodels", {{{"max_value", 1.0}, {"model", model}}}}}, {});
    return model;
}

/// A Linear document whose ignored "notes" key holds arrays nested so that the document is `depth` deep.
json document_of_depth(int depth)
{
    json notes = json::array();
    for(int level = 2; level < depth; ++level)
        notes = json::array({notes});
    json document = test_support::model_document("Linear", {{"receptive_field", 1}, {"bias", false}}, {0.5f});
    document["notes"] = notes;
    return document;
}

/// A WaveNet whose condition model looks back a whole receptive-field limit; `outer_dilation` adds to it.
json with_condition_model(int outer_dilation, double sample_rate)
{
    json config = {{"layers", {depthwise_array(1, {outer_dilation})}},
                   {"head_scale", 1.0},
                   {"condition_dsp",
                    wavenet(depthwise_array(1, {kMaxReceptiveField}), depthwise_weights(1, 1), sample_rate)}};
    return test_support::model_document("WaveNet", config, std::vector<float>(depthwise_weights(1, 1), 0.01f),
                                        sample_rate);
}

struct LimitCase
{
    const char* name;
    json at_limit;
    json past_limit;
    std::string message;
};

TEST(Limits, DocumentsAtALimitLoadAndOnePastItAreRefused)
{
    const std::string array = "Layer array 0: ";
    const std::vector<LimitCase> cases = {
        {"channels", wavenet(depthwise_array(256, {1}), depthwise_weights(256, 1)),
         wavenet(depthwise_array(257, {1}), depthwise_weights(257, 1)),
         array + "\"channels\" (257) must be between 1 and 256 (the channel limit)"},
        {"kernel size", wavenet(depthwise_array(1, {1}, 1024), depthwise_weights(1, 1, 1024)),
         wavenet(depthwise_array(1, {1}, 1025), depthwise_weights(1, 1, 1025)),
         array + "\"kernel_sizes\"[0] (1025) must be between 1 and 1024 (the kernel-size limit)"},
        {"layers of a layer array",
         wavenet(depthwise_array(1, std::vector<int>(256, 1)), depthwise_weights(1, 256)),
         wavenet(depthwise_array(1, std::vector<int>(257, 1)), depthwise_weights(1, 257)),
         array + "number of dilations (257) must be at most 256 (the layer limit)"},
        {"layers of a WaveNet", two_arrays(128, 128), two_arrays(128, 129),
         "WaveNet: layer count (257) exceeds the layer limit (256)"},
        {"layers of an LSTM", lstm_layers(256), lstm_layers(257),
         "LSTM: \"num_layers\" (257) must be at most 256 (the layer limit)"},
        {"one dilation", wavenet(depthwise_array(1, {kMaxReceptiveField}), depthwise_weights(1, 1)),
         wavenet(depthwise_array(1, {kMaxReceptiveField + 1}), depthwise_weights(1, 1)),
         array + "\"dilations\"[0] (1048577) must be between 1 and 1048576 (the receptive-field limit)"},
        {"receptive field",
         wavenet(depthwise_array(1, {kMaxReceptiveField / 2, kMaxReceptiveField / 2}),
                 depthwise_weights(1, 2)),
         wavenet(depthwise_array(1, {kMaxReceptiveField / 2, kMaxReceptiveField / 2 + 1}),
                 depthwise_weights(1, 2)),
         "WaveNet: receptive field (1048577 samples) exceeds the receptive-field limit (1048576 samples)"},
        {"input history", wavenet(depthwise_array(2, {kMaxReceptiveField}), depthwise_weights(2, 1)),
         wavenet(depthwise_array(3, {kMaxReceptiveField}), depthwise_weights(3, 1)),
         "WaveNet: input history (3145728 samples) exceeds the history limit (2097152 samples)"},
        {"sample rate", wavenet(depthwise_array(1, {1}), depthwise_weights(1, 1), 384000.0),
         wavenet(depthwise_array(1, {1}), depthwise_weights(1, 1), 384001.0),
         "\"sample_rate\" (384001) must be at most 384000 (the sample-rate limit)"},
        // 1 + 2^20 samples for the condition model and 2^19 for the outer network: 32.8 s at 48 kHz, 16.4 s
        // at 96 kHz.
        {"prewarm", with_condition_model(kMaxReceptiveField / 2, 96000.0),
         with_condition_model(kMaxReceptiveField / 2, 48000.0),
         "prewarm (1572865 samples, 32.768 s at 48000 Hz) exceeds the prewarm limit (30 s)"},
        // 256 one-channel layers cost 276996 operations a sample; one dilation sets the prewarm's length,
        // which runs in whole blocks of 4096 frames: 17 of them at the limit, 18 one sample later.
        {"prewarm work", wavenet(depthwise_array(1, with_first(256, 69376)), depthwise_weights(1, 256)),
         wavenet(depthwise_array(1, with_first(256, 69377)), depthwise_weights(1, 256)),
         "prewarm work (73728 samples x 276996 operations = 20422361088 operations) exceeds the prewarm-work "
         "limit (20000000000 operations)"},
        {"nested documents", nested_containers(8), nested_containers(9),
         "submodels[0].model > submodels[0].model > submodels[0].model > submodels[0].model > "
         "submodels[0].model > submodels[0].model > submodels[0].model > submodels[0].model > "
         "submodels[0].model: nesting depth (9) exceeds the nesting limit (8)"},
        {"document depth", document_of_depth(128), document_of_depth(129),
         "document depth (129 levels) exceeds the document-depth limit (128 levels)"},
    };
    for(const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NO_THROW(neural::get_dsp(c.at_limit, neural::DspLoadOptions{false}));
        try
        {
            neural::get_dsp(c.past_limit, neural::DspLoadOptions{false});
            ADD_FAILURE() << "loaded";
        }
        catch(const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Documents that once took seconds to load, gigabytes of memory or many times real time per block (or a
// second per switch of submodel), each within every other limit: each is refused at load, before it is
// sized (a prewarm's work once it is built), by the first limit it passes.
TEST(Limits, CostlyDocumentsAreRefusedByTheMemoryAndWorkLimits)
{
    const std::string memory = "memory limit (268435456 bytes)";
    const std::vector<std::string> messages = {
        "WaveNet: memory (1898115072 bytes) exceeds the " + memory,
        // Its 3 million weights pass the document-size limit too, which is checked first.
        "document (at least 67108880 bytes once parsed) exceeds the document-size limit (67108864 bytes)",
        "ConvNet: memory (4036510724 bytes) exceeds the " + memory,
        "ConvNet: memory (282190340 bytes) exceeds the " + memory,
        "submodels[1].model: ConvNet: memory with the 184647628 bytes of the models loaded before it "
        "(369295256 bytes) exceeds the " +
            memory,
        "Linear: memory (272728064 bytes) exceeds the " + memory,
        "LSTM: work per sample (1843200 operations) exceeds the work-per-sample limit (500000 operations)",
        "prewarm work (471040 samples x 63468 operations = 29895966720 operations) exceeds the prewarm-work "
        "limit (20000000000 operations)",
        "prewarm work (98304 samples x 297618 operations = 29257039872 operations) exceeds the prewarm-work "
        "limit (20000000000 operations)",
        "SlimmableContainer: submodels[0] prewarm work (98304 samples x 201216 operations = 19780337664 "
        "operations) exceeds the switch limit (5000000000 operations)",
    };
    const auto& documents = test_support::limit_documents::costly_documents();
    ASSERT_EQ(documents.size(), messages.size());
    for(std::size_t i = 0; i < documents.size(); ++i)
    {
        SCOPED_TRACE(documents[i].name);
        test_support::expect_message(
            [&] { neural::get_dsp(documents[i].make(), neural::DspLoadOptions{false}); }, messages[i]);
    }
}

// Documents close below the memory, work-per-sample, prewarm-work, switch, document-text and document-size
// limits load, each counted within a fifth of the limit it is close to; one step further each limit refuses,
// a container's submodels counted together.
TEST(Limits, DocumentsCloseToTheMemoryAndWorkLimitsLoad)
{
    namespace docs = test_support::limit_documents;
    for(const docs::NamedDocument& document : docs::documents_at_the_limits())
    {
        SCOPED_TRACE(document.name);
        const json made = document.make();
        std::unique_ptr<neural::DSP> model;
        ASSERT_NO_THROW(model = neural::get_dsp(made, neural::DspLoadOptions{false}));
        const auto starts = [&](const char* limit) { return document.name.rfind(limit, 0) == 0; };
        const std::int64_t prewarm_work = neural::prewarm_samples(*model) * model->GetOperationsPerSample();
        if(starts("memory"))
            EXPECT_GT(model->GetMemoryBytes(), limits::kMaxMemoryBytes / 5 * 4);
        else if(starts("work"))
            EXPECT_GT(model->GetOperationsPerSample(), limits::kMaxOperationsPerSample / 5 * 4);
        else if(starts("switch"))
            EXPECT_GT(prewarm_work, limits::kMaxSwitchOperations / 5 * 4);
        else if(starts("text"))
        {
            // Loaded from its text by the benchmark.
            const auto text = static_cast<std::int64_t>(made.dump().size());
            EXPECT_GT(text, limits::kMaxDocumentTextBytes / 5 * 4);
            EXPECT_LE(text, limits::kMaxDocumentTextBytes);
        }
        else if(starts("document size"))
            EXPECT_GT(neural::document_bytes(made), limits::kMaxDocumentBytes / 5 * 4);
        else
            EXPECT_GT(prewarm_work, limits::kMaxPrewarmOperations / 5 * 4);
    }

    const std::vector<std::pair<json, std::string>> past = {
        {docs::container_of(docs::convnet(32, 1, 1, 1, 1), 8),
         "submodels[7].model: ConvNet: memory with the 253583316 bytes of the models loaded before it "
         "(289809504 bytes) exceeds the memory limit (268435456 bytes)"},
        {docs::lstm(2, 210, 48000.0),
         "LSTM: work per sample (534792 operations) exceeds the work-per-sample limit (500000 operations)"},
        {docs::container_of(docs::lstm(2, 128, 50000.0), 3),
         "SlimmableContainer: submodels[0] prewarm work (28672 samples x 201216 operations = 5769265152 "
         "operations) exceeds the switch limit (5000000000 operations)"},
    };
    // A plain loop variable: C++17 lambdas cannot capture a structured binding (clang refuses it).
    for(const auto& entry : past)
        test_support::expect_message([&] { neural::get_dsp(entry.first, neural::DspLoadOptions{false}); },
                                     entry.second);
}

// The memory a model counts (for blocks of 4096 frames) is what the heap grows by once it is loaded, reset
// for 4096-frame blocks and has run one: a buffer the count misses, or counts twice, shows. Measured through
// glibc's heap statistics, so only where glibc's allocator serves the program (no sanitizer).
TEST(Limits, TheCountedMemoryIsWhatTheHeapGrowsBy)
{
#if !defined(DROVENMARK_HEAP_MEASURED)
    GTEST_SKIP() << "no heap statistics here";
#else
    namespace docs = test_support::limit_documents;
    using test_support::heap_in_use;
    const std::vector<std::pair<std::string, json>> cases = {
        {"WaveNet, grouped and gated", docs::grouped_wavenet(32, 8, 6, 3, true, 300)},
        {"WaveNet, depthwise", docs::grouped_wavenet(64, 64, 4, 5, false)},
        {"WaveNet, depthwise, long kernels", docs::wavenet({12, 4, 300, 2, 12})},
        {"WaveNet, one channel, gated, with FiLMs", docs::wavenet({1, 8, 64, 3, 1, "gated", true})},
        {"WaveNet, 16 channels, blended, with FiLMs", docs::wavenet({16, 6, 3, 2, 1, "blended", true})},
        {"WaveNet with a condition model", with_condition_model(20, 48000.0)},
        {"ConvNet", docs::convnet(64, 1, 3, 1, 3000)},
        {"ConvNet, grouped", docs::convnet(32, 4, 4, 4, 7)},
        {"Linear, direct", docs::linear(2, 200)},
        {"Linear, partitioned FFT", docs::linear(2, 50000, "auto")},
        {"LSTM", docs::lstm(2, 48, 48000.0)},
    };
    // Up to four channels each way, allocated before the heap is measured.
    std::vector<std::vector<double>> inputs(4, std::vector<double>(4096, 0.1));
    std::vector<std::vector<double>> outputs(4, std::vector<double>(4096));
    std::vector<double*> in, out;
    for(std::size_t c = 0; c < 4; ++c)
    {
        in.push_back(inputs[c].data());
        out.push_back(outputs[c].data());
    }
    for(const auto& [name, document] : cases)
    {
        SCOPED_TRACE(name);
        const std::int64_t before = heap_in_use();
        std::unique_ptr<neural::DSP> model = neural::get_dsp(document, neural::DspLoadOptions{false});
        model->Reset(48000.0, 4096);
        model->process(in.data(), out.data(), 4096);
        const std::int64_t grown = heap_in_use() - before;
        const std::int64_t counted = model->GetMemoryBytes();
        // The objects themselves, activation objects and vector headers are not counted.
        EXPECT_NEAR(static_cast<double>(grown), static_cast<double>(counted), 0.05 * counted + 256 * 1024);
    }
#endif
}

// The JSON library copies values recursively: a document nested deeper than the stack allows is refused
// before the loader makes its first copy.
TEST(Limits, ADocumentTooDeepToCopyIsRefusedNotCopied)
{
    const int depth = 200000;
    const std::string text = R"({"version": "0.7.0", "architecture": "Linear", "weights": [], "config": )" +
                             std::string(depth, '[') + std::string(depth, ']') + "}";
    const json document = json::parse(text);
    EXPECT_THROW(neural::get_dsp(document, neural::DspLoadOptions{false}), std::runtime_error);
}

// Numbers convert as the JSON library converts them, fractions truncated toward zero and booleans as 0 or 1,
// as long as an int holds the result.
TEST(Limits, IntegersOutsideTheIntRangeAreRefusedNamingTheValue)
{
    struct Case
    {
        json value;
        std::optional<int> result; // empty: refused
    };
    const Case cases[] = {
        {json(2147483647), INT_MAX},
        {json(-2147483648LL), INT_MIN},
        {json(2147483648LL), std::nullopt},
        {json(-2147483649LL), std::nullopt},
        {json(18446744073709551615ULL), std::nullopt},
        {json(2.9), 2},
        {json(-2.9), -2},
        {json(2147483647.9), INT_MAX},
        {json(2147483648.0), std::nullopt},
        {json(1e39), std::nullopt},
        {json(true), 1},
        {json(false), 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.value.dump());
        if(c.result)
            EXPECT_EQ(neural::json_to_int(c.value, "\"k\""), *c.result);
        else
            test_support::expect_message([&] { neural::json_to_int(c.value, "\"k\""); },
                                         "\"k\" (" + c.value.dump() +
                                             ") must be an integer between -2147483648 and 2147483647");
    }
    EXPECT_THROW(neural::json_to_int(json("3"), "\"k\""), json::type_error);
    EXPECT_THROW(neural::json_to_int(json(nullptr), "\"k\""), json::type_error);
}

} // namespace
