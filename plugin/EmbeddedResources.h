#pragma once

/**
 * Lookup of embedded files by their original file name (exact, case-sensitive), through the generated
 * BinaryData name tables.
 * Trap: BinaryData::getNamedResource compares only name hashes; always go through the file-name table first.
 */
namespace drovenmark
{
struct EmbeddedResource
{
    const char* data = nullptr;
    int size = 0;

    bool isValid() const { return data != nullptr && size > 0; }
};

// The embedded file with this file name, or an invalid resource when there is none (or it is empty).
EmbeddedResource findEmbeddedResource(const char* fileName);
} // namespace drovenmark
