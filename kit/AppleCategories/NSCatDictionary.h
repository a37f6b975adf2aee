#pragma once

#include "platform/values/PlistValue.h"

namespace NSCatDictionary {

// The value under exactly `key`; otherwise the value of the first key, in the dictionary's
// key order, equal to `key` ignoring case; absent when none matches.
QVariant objectForCaseInsensitiveKey(const RVDictionary &dict, const QString &key);

} // namespace NSCatDictionary
