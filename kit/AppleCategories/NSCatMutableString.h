#pragma once
// Line builders on mutable strings. Both return the string so that calls can be chained,
// and skip a missing (null) key or value without a word.

#include <QString>

namespace NSCatMutableString {

// Appends "&" (unless the string is empty or ends with "?"), the URL-encoded key, "=" and
// the URL-encoded value.
QString &appendURLQueryProperty(QString &string, const QString &key, const QString &value);
// Appends "key: value", and a line feed when `newLine` is true; nothing is encoded.
QString &appendProperty(QString &string, const QString &key, const QString &value, bool newLine);

} // namespace NSCatMutableString
