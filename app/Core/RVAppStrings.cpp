/*
 * Translates text keys through one lookup function shared by the whole process, falling back to
 * the key itself.
 */
#include "app/Core/RVAppStrings.h"

namespace {
// Created on first use, so calls made during static initialization find it constructed.
RVAppStrings::Lookup &lookup()
{
    static RVAppStrings::Lookup instance;
    return instance;
}
} // namespace

QString RVAppStrings::text(const QString &key)
{
    if (!lookup())
        return key;
    const QString found = lookup()(key);
    return found.isEmpty() ? key : found;
}

void RVAppStrings::setLookup(Lookup l)
{
    lookup() = std::move(l);
}
