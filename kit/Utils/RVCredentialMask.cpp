/*
 * Builds a copy of a settings value with its sensitive entries replaced. The inner
 * maskedDictionary() and maskedValue() call each other: the first decides by key name and hands
 * what it does not mask to the second, which walks into dictionaries and lists and returns other
 * values as they are. Both pass the depth along, starting from 0 in the public functions.
 */
#include "kit/Utils/RVCredentialMask.h"

namespace RVCredentialMask {

namespace {

// Settings never nest this deep; deeper values are left out rather than walked.
constexpr int kMaxDepth = 32;

bool isUserNameKey(const QString &key)
{
    return key.endsWith(QLatin1String("username"), Qt::CaseInsensitive);
}

bool isEmailKey(const QString &key)
{
    return key.endsWith(QLatin1String("email"), Qt::CaseInsensitive);
}

QVariant maskedValue(const QVariant &value, int depth);

RVDictionary maskedDictionary(const RVDictionary &dict, int depth)
{
    RVDictionary out;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const QString &key = it.key();
        // The first test that fits wins: "tokenEmail" becomes "****", not the address. A masked
        // entry loses its whole value, even a dictionary.
        if (isSecretKey(key))
            out.insert(key, QString::fromLatin1(kMaskedSecret));
        else if (isUserNameKey(key))
            out.insert(key, QString::fromLatin1(kMaskedUser));
        else if (isEmailKey(key))
            out.insert(key, QString::fromLatin1(kMaskedEmail));
        else
            out.insert(key, maskedValue(it.value(), depth + 1));
    }
    return out;
}

QVariant maskedValue(const QVariant &value, int depth)
{
    // Depth 32 is still walked; whatever lies at 33 becomes an empty QVariant, while its key or
    // list place stays.
    if (depth > kMaxDepth)
        return {};
    switch (PlistValue::kindOf(value)) {
    case PlistValue::Kind::Dictionary:
        return maskedDictionary(PlistValue::toDictionary(value), depth);
    case PlistValue::Kind::Array: {
        RVArray list;
        for (const QVariant &item : PlistValue::toArray(value))
            list.append(maskedValue(item, depth + 1));
        return list;
    }
    default:
        return value;
    }
}

} // namespace

bool isSecretKey(const QString &key)
{
    static const char *const kSecretWords[] = {"password", "passwd", "token", "ticket", "secret"};
    for (const char *word : kSecretWords)
        if (key.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    return false;
}

RVDictionary maskedDictionary(const RVDictionary &dict)
{
    return maskedDictionary(dict, 0);
}

QVariant maskedValue(const QVariant &value)
{
    return maskedValue(value, 0);
}

} // namespace RVCredentialMask
