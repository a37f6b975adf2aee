#pragma once
// Reading and writing property lists.
//
// Readers accept XML (plist 1.0) and binary ("bplist00") property lists, detected by their
// content, and the old text form used by .strings files. They take outside input (files on
// destinations, downloaded replies), so every reader caps the input size and the nesting
// depth, never loads a DTD, refuses documents that declare entities, and answers an invalid
// QVariant with a readable error text on any fault.
//
// Values follow platform/values/PlistValue.h. Integers come back as qint64 when they fit,
// as quint64 above INT64_MAX; dates as UTC QDateTime; data as QByteArray.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sys/types.h>

namespace PropertyList {

// Bounds applied to outside input.
struct ReadLimits {
    qint64 maxBytes = 32 * 1024 * 1024;  // largest accepted input
    int maxDepth = 256;                  // deepest accepted nesting of arrays and dictionaries
    quint64 maxValues = 8 * 1024 * 1024; // most values a binary list may expand to (shared objects count each time)
};

// XML or binary property list from a file / from memory. On failure the result is invalid
// and `error` (when given) says why.
QVariant readFile(const QString &path, QString *error = nullptr);
QVariant readFile(const QString &path, const ReadLimits &limits, QString *error = nullptr);
QVariant readData(const QByteArray &data, QString *error = nullptr);
QVariant readData(const QByteArray &data, const ReadLimits &limits, QString *error = nullptr);

// The old text form ("key" = "value"; { dictionaries }, ( arrays ), <data>, comments).
// A top-level list of assignments without braces is a dictionary.
QVariant readStrings(const QByteArray &data, QString *error = nullptr);
QVariant readStrings(const QByteArray &data, const ReadLimits &limits, QString *error = nullptr);

// XML plist 1.0 with the standard header and DOCTYPE, tab-indented. Empty with `error` set
// when the value holds something a property list cannot carry.
QByteArray toXml(const QVariant &value, QString *error = nullptr);

// Writes the XML form to a fresh temporary file beside `path` (created exclusively), flushes
// it to disk, gives it `mode` and renames it into place. The old file stays untouched on failure.
bool writeFileAtomically(const QString &path, const QVariant &value, QString *error = nullptr);
bool writeFileAtomically(const QString &path, const QVariant &value, mode_t mode, QString *error = nullptr);

} // namespace PropertyList
