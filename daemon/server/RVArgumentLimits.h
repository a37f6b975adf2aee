#pragma once
// How much a client may send in one call: every argument of every command is measured before
// anything is done with it, so that no value a client sends can make the daemon grow, log or
// send without bound. A call over a limit is refused with a clear error and changes nothing.

#include "platform/values/PlistValue.h"

#include <QString>

namespace RVArgumentLimits {

inline constexpr qsizetype kMaxStringLength = 16384;          // characters: paths, keywords, names
inline constexpr qsizetype kMaxDataLength = 1024 * 1024;      // bytes of one data value
inline constexpr qsizetype kMaxContainerCount = 100000;       // entries of one array or dictionary
inline constexpr qsizetype kMaxTotalCount = 200000;           // values in all the arguments of a call
inline constexpr qsizetype kMaxTotalBytes = 32 * 1024 * 1024; // bytes of text and data in a call
inline constexpr int kMaxDepth = 24;                          // arrays and dictionaries within each other

// Plan ids and names name files and folders: one path component each, within these lengths
// (bytes of UTF-8).
inline constexpr qsizetype kMaxPlanIdBytes = 128;
inline constexpr qsizetype kMaxPlanNameBytes = 200;

// Empty when the arguments are within the limits, else what is wrong, for the caller.
QString check(const QVariantList &arguments);

// Empty when `name` is one plain path component (not empty, no "/" or NUL, not beginning with
// ".") of at most `maxBytes` bytes, else what is wrong; `what` names it in the answer.
QString checkComponent(const QString &name, qsizetype maxBytes, const QString &what);

} // namespace RVArgumentLimits
