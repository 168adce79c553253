#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

/// The bounds of a model document as a whole (neural/engine_limits.h): its text where the engine reads a
/// file, and the memory the parsed document takes, so that parsing and loading a document cost bounded time
/// and memory however large it is.
namespace neural
{

/// The bytes the JSON library holds for `document` on a 64-bit system, estimated from above: 16 per value,
/// plus 32 per array (its vector) and 32 per array element (the vector's slot, counted twice for the
/// capacity growth leaves), 64 per object (its map) and 96 per member (its map node with the key's string
/// object), 48 per string value (its string object) and the block of every string and key too long to be
/// stored inside its string object. Stops counting once the count passes `stop_above` and returns the count
/// so far.
std::int64_t document_bytes(const nlohmann::json& document, std::int64_t stop_above = INT64_MAX);

/// Refuses a document whose objects and arrays nest deeper than the document-depth limit, or that takes
/// more memory than the document-size limit (document_bytes), without recursion and without copying.
void check_document(const nlohmann::json& document);

/// Reads and parses the model file at `path`: refuses a file that does not exist ("Config file doesn't
/// exist!\n"), a text longer than the document-text limit before parsing it, and, while parsing, a
/// document deeper than the document-depth limit or larger than the document-size limit.
nlohmann::json read_document_file(const std::filesystem::path& path);

} // namespace neural
