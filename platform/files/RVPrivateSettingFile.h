#pragma once
// Small root-only setting files (keys, vectors, store passwords) kept as property-list
// dictionaries. A setting is trusted only when it is a regular file of this process's user
// (or root), not a link, and not open to group or others. It is made once with fresh values
// and never replaced: when two processes make it at once, the first one wins.

#include "platform/values/PlistValue.h"

namespace RVPrivateSettingFile {

enum class ReadResult { Ok, Missing, Refused };

// Reads the setting at `path` into `content`. `why` tells a refusal in words.
ReadResult read(const QString &path, RVDictionary *content, QString *why = nullptr);

// Makes the setting with `content` (mode 0600, its folder created 0700 when missing) unless
// one exists already. True when the setting exists afterwards.
bool createOnce(const QString &path, const RVDictionary &content);

} // namespace RVPrivateSettingFile
