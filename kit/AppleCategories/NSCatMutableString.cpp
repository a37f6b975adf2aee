/*
 * Appends to the caller's string in place and returns the same reference; a null key or value
 * leaves it unchanged, while an empty one is still written.
 */
#include "kit/AppleCategories/NSCatMutableString.h"

#include "kit/Utils/NSRavloURLEncoding.h"

namespace NSCatMutableString {

QString &appendURLQueryProperty(QString &string, const QString &key, const QString &value)
{
    if (key.isNull() || value.isNull())
        return string;
    // With key b and value 2, "x?" becomes "x?b=2" and "x?a=1" becomes "x?a=1&b=2".
    if (!string.isEmpty() && !string.endsWith(QLatin1Char('?')))
        string.append(QLatin1Char('&'));
    string.append(NSRavloURLEncoding::URLEncode(key));
    string.append(QLatin1Char('='));
    string.append(NSRavloURLEncoding::URLEncode(value));
    return string;
}

QString &appendProperty(QString &string, const QString &key, const QString &value, bool newLine)
{
    if (key.isNull() || value.isNull())
        return string;
    string.append(key);
    string.append(QLatin1String(": "));
    string.append(value);
    if (newLine)
        string.append(QLatin1Char('\n'));
    return string;
}

} // namespace NSCatMutableString
