#pragma once
// Dictionary forms of lists of records (info objects, filters).

#include "platform/values/PlistValue.h"

#include <memory>

namespace NSCatArray {

// The dictionary form of each element, in order, with the same masking flag.
template <typename List>
RVArray toDictionary(const List &records, bool masked)
{
    RVArray out;
    out.reserve(qsizetype(records.size()));
    for (const auto &record : records)
        out.append(record ? QVariant(record->toDictionary(masked)) : QVariant(RVDictionary()));
    return out;
}

} // namespace NSCatArray
