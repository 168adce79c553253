/*
 * Finds an embedded file by scanning the original-file-name table, then fetches its bytes through
 * the matching resource name.
 */
#include "EmbeddedResources.h"

#include <BinaryData.h>

#include <cstring>

namespace drovenmark
{
EmbeddedResource findEmbeddedResource(const char* fileName)
{
    if(fileName == nullptr)
        return {};
    for(int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if(std::strcmp(BinaryData::originalFilenames[i], fileName) != 0)
            continue;
        int size = 0;
        const char* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        // A missing or empty match ends the search instead of trying later entries.
        if(data == nullptr || size < 1)
            return {};
        return {data, size};
    }
    return {};
}
} // namespace drovenmark
