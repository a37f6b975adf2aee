#pragma once
// XML property lists cannot carry most control characters (anything below U+0020 but tab, line
// feed and carriage return) nor unpaired surrogates, which file names may hold. Before such a
// value is written, every text that holds one becomes the dictionary
// {"RVEscapedText": <the text's UTF-16 code units, little-endian>}; after reading, such
// dictionaries become texts again (a key that holds one is written "RVEscapedText:<base64>"). Values without such texts pass unchanged, so files stay readable by older readers.

#include <QVariant>

namespace PlistTextEscape {

inline constexpr char kEscapedTextKey[] = "RVEscapedText";

// Whether an XML property list can carry the text as it is.
bool isXmlSafe(const QString &text);
QVariant escaped(const QVariant &value);
QVariant unescaped(const QVariant &value);

} // namespace PlistTextEscape
