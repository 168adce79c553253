#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "neural/document_bounds.h"
#include "neural/engine_limits.h"
#include "neural/get_dsp.h"
#include "support/allocation_check.h"
#include "support/expect_message.h"
#include "support/heap_usage.h"
#include "support/limit_documents.h"
#include "support/model_signals.h"

// A document as a whole: the text of a file is bounded before it is parsed, the memory the parsed document
// takes while it is parsed and before a parsed one is read, and a load copies no configuration (a container
// once copied its whole configuration twice: 3.1 GB for 377 MB of JSON).

namespace
{

using nlohmann::json;
namespace docs = test_support::limit_documents;
namespace limits = neural::limits;

const std::string kSizeMessageEnd = " bytes once parsed) exceeds the document-size limit (" +
                                    std::to_string(limits::kMaxDocumentBytes) + " bytes)";

/// A file in the temporary directory, removed with the object.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::string& text)
        : _path(std::filesystem::temp_directory_path() / ("drovenmark_document_" + std::to_string(getpid()) +
                                                          "_" + std::to_string(_count++) + ".json"))
    {
        std::ofstream(_path, std::ios::binary) << text;
    }
    ~TemporaryFile() { std::filesystem::remove(_path); }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return _path; }

private:
    static inline int _count = 0;
    std::filesystem::path _path;
};

std::unique_ptr<neural::DSP> load(const std::filesystem::path& path)
{
    return neural::get_dsp(path, neural::DspLoadOptions{false});
}

/// An LSTM of 1 x 1 followed by `surplus` weights it ignores.
json lstm_with_surplus(std::size_t surplus)
{
    json document = docs::lstm(1, 1, 48000.0);
    for(std::size_t i = 0; i < surplus; ++i)
        document["weights"].push_back(0.25f);
    return document;
}

/// The number in "document (at least N bytes once parsed) ...".
std::int64_t counted_size(const std::string& message)
{
    const std::string start = "document (at least ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), kSizeMessageEnd.size())),
              kSizeMessageEnd);
    return std::stoll(message.substr(start.size()));
}

// What the size counts for a parsed document is never less than what the JSON library holds for it, and not
// far more: for numbers in arrays (the weights), objects with short and long keys, strings short and long,
// and nested arrays. Measured through glibc's heap statistics.
TEST(DocumentBounds, TheCountedSizeIsAtLeastWhatTheParsedDocumentHolds)
{
#if !defined(DROVENMARK_HEAP_MEASURED)
    GTEST_SKIP() << "no heap statistics here";
#else
    const auto repeat = [](const std::string& item, int count, const char* open, const char* close)
    {
        std::string text = open;
        for(int i = 0; i < count; ++i)
            text += (i == 0 ? "" : ",") + item;
        return text + close;
    };
    std::string objects = "{";
    std::string long_keys = "{";
    for(int i = 0; i < 20000; ++i)
    {
        objects += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":" + std::to_string(i);
        long_keys += (i == 0 ? "\"" : ",\"") + std::string(40, 'k') + std::to_string(i) + "\":null";
    }
    objects += "}";
    long_keys += "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"weights", repeat("-0.012345678901234567", 100000, "[", "]")},
        {"a power of two of weights", repeat("1", 131072, "[", "]")},
        {"objects with short keys", objects},
        {"objects with long keys", long_keys},
        {"short strings", repeat("\"abc\"", 50000, "[", "]")},
        {"long strings", repeat("\"" + std::string(100, 's') + "\"", 5000, "[", "]")},
        {"nested arrays", repeat("[[[1,2],[3]],[]]", 20000, "[", "]")},
    };
    for(const auto& [name, text] : cases)
    {
        SCOPED_TRACE(name);
        test_support::release_free_heap_pages();
        const std::int64_t before = test_support::heap_in_use();
        const json document = json::parse(text);
        const std::int64_t held = test_support::heap_in_use() - before;
        const std::int64_t counted = neural::document_bytes(document);
        EXPECT_GE(counted, held);
        EXPECT_LE(counted, 2 * held + 4096);
    }
#endif
}

// A file's text is bounded before it is read: one byte past the limit is refused naming its size, and a
// document padded to exactly the limit loads.
TEST(DocumentBounds, AFileAtTheTextLimitLoadsAndOneByteMoreIsRefusedUnread)
{
    const std::string document =
        test_support::model_document("Linear", {{"receptive_field", 1}, {"bias", false}}, {0.5f}).dump();
    const auto padded = [&](std::int64_t bytes)
    { return document + std::string(static_cast<std::size_t>(bytes) - document.size(), ' '); };

    const TemporaryFile at_limit(padded(limits::kMaxDocumentTextBytes));
    EXPECT_NO_THROW(load(at_limit.path()));

    const TemporaryFile past_limit(padded(limits::kMaxDocumentTextBytes + 1));
    test_support::expect_message(
        [&] { load(past_limit.path()); },
        "document text (33554433 bytes) exceeds the document-text limit (33554432 bytes)");
    EXPECT_THROW(load(std::filesystem::temp_directory_path() / "drovenmark_no_such_document.json"),
                 std::runtime_error);
}

// Parsing stops at the first value past the size limit and at the first level past the depth limit, long
// before the whole text is parsed: a short text can hold a document many times the limit (two bytes a
// weight, 32 bytes each once parsed).
TEST(DocumentBounds, ParsingAFileStopsAtTheSizeAndDepthLimits)
{
    std::string zeros =
        "{\"version\": \"0.7.0\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": 1, "
        "\"bias\": false}, \"weights\": [0";
    for(int i = 1; i < 8'000'000; ++i)
        zeros += ",0";
    zeros += "]}";
    const TemporaryFile many_values(zeros);
    {
        const test_support::ScopedHeapPeak peak;
        try
        {
            load(many_values.path());
            ADD_FAILURE() << "loaded";
        }
        catch(const std::runtime_error& e)
        {
            const std::int64_t counted = counted_size(e.what());
            EXPECT_GT(counted, limits::kMaxDocumentBytes);
            EXPECT_LE(counted, limits::kMaxDocumentBytes + 64);
        }
        // The text, what was parsed of it, and the copy of an array's elements the JSON library makes while
        // it frees them; the whole document would hold 256 MB.
        EXPECT_LE(peak.peak(), static_cast<std::int64_t>(zeros.size()) + limits::kMaxDocumentBytes * 3 / 2);
    }

    const int depth = 1'000'000;
    const TemporaryFile deep("{\"version\": \"0.7.0\", \"notes\": " + std::string(depth, '[') +
                             std::string(depth, ']') + "}");
    const test_support::ScopedHeapPeak peak;
    test_support::expect_message([&] { load(deep.path()); },
                                 "document depth (129 levels) exceeds the document-depth limit (128 levels)");
    // The text and 128 levels; the whole document would hold 80 MB.
    EXPECT_LE(peak.peak(), 4 * std::int64_t{depth} + (1 << 20));
}

// A parsed document is measured before anything of it is copied or converted; one past the size limit is
// refused whatever it holds, here a notes string in a key nothing reads, whose block grows in steps of 16
// bytes.
TEST(DocumentBounds, AParsedDocumentPastTheSizeLimitIsRefusedBeforeItIsRead)
{
    json document = docs::lstm(1, 1, 48000.0);
    document["notes"] = std::string(16, ' ');
    const std::int64_t base = neural::document_bytes(document);
    document["notes"] =
        std::string(static_cast<std::size_t>(16 + (limits::kMaxDocumentBytes - base) / 16 * 16), ' ');
    const std::int64_t at_limit = neural::document_bytes(document);
    ASSERT_LE(at_limit, limits::kMaxDocumentBytes);
    ASSERT_GT(at_limit, limits::kMaxDocumentBytes - 16);
    EXPECT_NO_THROW(neural::get_dsp(document, neural::DspLoadOptions{false}));

    document["notes"].get_ref<std::string&>() += std::string(16, ' ');
    test_support::expect_message([&] { neural::get_dsp(document, neural::DspLoadOptions{false}); },
                                 "document (at least " + std::to_string(at_limit + 16) + kSizeMessageEnd);
}

// A load holds, beside the document, the weights of one document at a time as floats, and copies of JSON
// only what a model keeps (a slimmable WaveNet keeps its condition model's document for its rebuilds): a
// container's configuration, and the documents of its submodels, are read where they lie. Measured through
// what the loading thread holds through operator new (where glibc tells a block's size).
TEST(DocumentBounds, ALoadCopiesNoConfiguration)
{
#if !defined(DROVENMARK_HEAP_MEASURED)
    GTEST_SKIP() << "no heap statistics here";
#else
    constexpr std::size_t kSurplus = 200000;
    const json submodel = lstm_with_surplus(kSurplus);
    const std::int64_t one_document_weights = 4 * static_cast<std::int64_t>(submodel["weights"].size());

    json conditioned = docs::grouped_wavenet(4, 1, 2, 3, false);
    conditioned["config"]["condition_dsp"] = submodel;
    json slimmable = conditioned;
    slimmable["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};

    struct Case
    {
        std::string name;
        json document;
        /// What the load may keep of the document's JSON.
        std::int64_t kept;
    };
    const std::vector<Case> cases = {
        {"LSTM with surplus weights", submodel, 0},
        {"container of three", docs::container_of(submodel, 3), 0},
        {"WaveNet with a condition model", conditioned, 0},
        {"slimmable WaveNet with a condition model", slimmable, neural::document_bytes(submodel)},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const test_support::ScopedHeapPeak peak;
        const auto model = neural::get_dsp(c.document, neural::DspLoadOptions{false});
        EXPECT_LE(peak.peak(), c.kept + one_document_weights + (256 << 10));
    }

    // From a file: the text, the parsed document and the weights of one document at a time.
    const json container = docs::container_of(submodel, 3);
    const std::string text = container.dump();
    const TemporaryFile file(text);
    const test_support::ScopedHeapPeak peak;
    const auto model = load(file.path());
    EXPECT_LE(peak.peak(), static_cast<std::int64_t>(text.size()) + neural::document_bytes(container) +
                               one_document_weights + (256 << 10));
#endif
}

} // namespace
