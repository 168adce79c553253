#include "neural/document_bounds.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "neural/bounds.h"
#include "neural/engine_limits.h"

namespace neural
{

namespace
{

using nlohmann::json;

// What the JSON library keeps for each part of a document (libstdc++ on 64 bits, rounded up to the
// allocator's chunks); libc++ keeps less.
constexpr std::int64_t kValueBytes = 16;
constexpr std::int64_t kArrayBytes = 32;
constexpr std::int64_t kArraySlotBytes = 32;
constexpr std::int64_t kObjectBytes = 64;
constexpr std::int64_t kMemberBytes = 96;
constexpr std::int64_t kStringBytes = 48;
// Characters a string object holds without a block of its own.
constexpr std::size_t kInlineCharacters = 15;

// A block of its own for longer texts: the characters and the terminating zero, plus the allocator's header,
// in chunks of 16 bytes.
std::int64_t text_bytes(std::size_t length)
{
    return length > kInlineCharacters ? (static_cast<std::int64_t>(length) + 1 + 8 + 15) / 16 * 16 : 0;
}

// What a value takes besides its place in its parent.
std::int64_t own_bytes(const json& value)
{
    switch(value.type())
    {
    case json::value_t::string:
        return kStringBytes + text_bytes(value.get_ref<const json::string_t&>().size());
    case json::value_t::binary:
        return kStringBytes + static_cast<std::int64_t>(value.get_binary().size());
    case json::value_t::array:
        return kArrayBytes;
    case json::value_t::object:
        return kObjectBytes;
    default:
        return 0;
    }
}

struct Extent
{
    std::int64_t bytes = 0;
    std::int64_t depth = 0;
};

// Walks the document without recursion until it has seen it all, or until the bytes pass `stop_bytes` or the
// depth passes `stop_depth`.
Extent measure(const json& document, std::int64_t stop_bytes, std::int64_t stop_depth)
{
    Extent extent{kValueBytes + own_bytes(document), 1};
    std::vector<std::pair<const json*, std::int64_t>> pending{{&document, 1}};
    while(!pending.empty() && extent.bytes <= stop_bytes && extent.depth <= stop_depth)
    {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        extent.depth = std::max(extent.depth, depth);
        const bool array = value->is_array();
        for(auto child = value->begin(); value->is_structured() && child != value->end(); ++child)
        {
            extent.bytes +=
                (array ? kArraySlotBytes : kMemberBytes + text_bytes(child.key().size())) + own_bytes(*child);
            if(extent.bytes > stop_bytes)
                return extent;
            if(child->is_structured())
                pending.emplace_back(&*child, depth + 1);
        }
    }
    return extent;
}

void refuse_size(std::int64_t bytes)
{
    throw std::runtime_error(document_location() + "document (at least " + std::to_string(bytes) +
                             " bytes once parsed) exceeds the document-size limit (" +
                             std::to_string(limits::kMaxDocumentBytes) + " bytes)");
}

void check_depth(std::int64_t levels)
{
    check_total(levels, limits::kMaxDocumentDepth, "document depth", "document-depth", "levels");
}

void check_text(std::int64_t bytes)
{
    check_total(bytes, limits::kMaxDocumentTextBytes, "document text", "document-text", "bytes");
}

// Parses `text`, counting what the parsed document takes as document_bytes counts it, and stops at the first
// value that takes it past the document-size limit or past the document-depth limit.
json parse_bounded(const std::string& text)
{
    std::int64_t bytes = kValueBytes;
    // Whether each open container is an array: an array's elements take a slot each, an object's members
    // are counted with their keys.
    std::vector<bool> open_arrays;
    const auto in_array = [&] { return !open_arrays.empty() && open_arrays.back(); };
    const auto count = [&](std::int64_t more)
    {
        bytes += more;
        if(bytes > limits::kMaxDocumentBytes)
            refuse_size(bytes);
    };
    const json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed)
    {
        switch(event)
        {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // `depth` counts the containers around this one.
            check_depth(depth + 1);
            count((in_array() ? kArraySlotBytes : 0) +
                  (event == json::parse_event_t::array_start ? kArrayBytes : kObjectBytes));
            open_arrays.push_back(event == json::parse_event_t::array_start);
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            open_arrays.pop_back();
            break;
        case json::parse_event_t::key:
            count(kMemberBytes + text_bytes(parsed.get_ref<const json::string_t&>().size()));
            break;
        case json::parse_event_t::value:
            count((in_array() ? kArraySlotBytes : 0) + own_bytes(parsed));
            break;
        }
        return true;
    };
    return json::parse(text, callback);
}

} // namespace

std::int64_t document_bytes(const nlohmann::json& document, std::int64_t stop_above)
{
    return measure(document, stop_above, INT64_MAX).bytes;
}

void check_document(const nlohmann::json& document)
{
    const Extent extent = measure(document, limits::kMaxDocumentBytes, limits::kMaxDocumentDepth);
    check_depth(extent.depth);
    if(extent.bytes > limits::kMaxDocumentBytes)
        refuse_size(extent.bytes);
}

nlohmann::json read_document_file(const std::filesystem::path& path)
{
    if(!std::filesystem::exists(path))
        throw std::runtime_error("Config file doesn't exist!\n");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if(!error)
        check_text(static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX)));

    std::ifstream stream(path, std::ios::binary);
    if(!stream)
        throw std::runtime_error("Could not open model file " + path.string());
    // Read in pieces, and refused once past the limit: a file that is not a regular one has no size to check
    // first, and a regular one may grow meanwhile.
    std::string text;
    if(!error)
        text.reserve(static_cast<std::size_t>(size));
    std::vector<char> piece(std::size_t{1} << 16);
    while(stream.read(piece.data(), static_cast<std::streamsize>(piece.size())) || stream.gcount() > 0)
    {
        text.append(piece.data(), static_cast<std::size_t>(stream.gcount()));
        check_text(static_cast<std::int64_t>(text.size()));
    }
    return parse_bounded(text);
}

} // namespace neural
