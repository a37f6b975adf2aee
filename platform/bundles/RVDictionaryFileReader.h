#pragma once
// Reads a property-list file (XML or binary) whose top level is a dictionary, at most 1 MiB.

#include "platform/values/PlistValue.h"

namespace RVDictionaryFileReader {

// The file's dictionary; empty when it is missing, too large or not a dictionary.
RVDictionary readDictionaryFile(const QString &path);

} // namespace RVDictionaryFileReader
