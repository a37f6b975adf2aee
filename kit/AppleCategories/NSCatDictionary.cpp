/*
 * Tries the direct lookup first and scans all keys only on a miss, so an exact match wins over
 * earlier case variants.
 */
#include "kit/AppleCategories/NSCatDictionary.h"

namespace NSCatDictionary {

QVariant objectForCaseInsensitiveKey(const RVDictionary &dict, const QString &key)
{
    auto exact = dict.constFind(key);
    if (exact != dict.cend())
        return exact.value();
    for (auto it = dict.cbegin(); it != dict.cend(); ++it)
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

} // namespace NSCatDictionary
