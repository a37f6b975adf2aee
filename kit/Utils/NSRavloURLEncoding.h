#pragma once
// Form-style URL encoding: letters, digits and "-._*" stay, the blank becomes "+", a line
// feed becomes "%0d%0a", everything else becomes "%" and its code point in lower-case
// hexadecimal (at least two digits; a surrogate pair is joined into one code point).

#include <QString>

namespace NSRavloURLEncoding {

// The encoded text; the same (shared) string when nothing needed a change.
QString URLEncode(const QString &text);
// True for the characters that are copied as they are, and for the blank.
bool doNotNeedEncode(char16_t character);

} // namespace NSRavloURLEncoding
