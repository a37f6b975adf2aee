/*
 * Builds the list of quick picks to offer from two bundle folders and two plist caches.
 * installedQuickPicks drives it: each cache is read, the bundles of the matching folder are merged
 * in, a cache that grew is written back, and both lists are joined before the smart picks are
 * taken out. Every comparison of filters goes through isEqual, and an earlier list wins over a
 * later one. The only state is the three folder overrides; picks are not kept in memory, so each
 * call goes back to the disk.
 */
#include "app/Views/Setup/RVQuickPicksProvider.h"

#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "kit/Filters/RVQuickPickReader.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"

#include <QDir>

RVQuickPicksProvider &RVQuickPicksProvider::sharedInstance()
{
    static RVQuickPicksProvider provider;
    return provider;
}

void RVQuickPicksProvider::setFolders(const QString &allUsers, const QString &currentUser, const QString &cacheFolder)
{
    m_allUsers = allUsers;
    m_currentUser = currentUser;
    m_cache = cacheFolder;
}

QString RVQuickPicksProvider::allUsersFolder() const
{
    if (!m_allUsers.isEmpty())
        return m_allUsers;
    // Index 0 is the folder for all users and index 1 the current user's. A shorter list makes
    // value() answer an empty string, which quickPickFiltersFromPath turns into an empty result.
    return RVQuickPickReader::installedQuickPickFolders().value(0);
}

QString RVQuickPicksProvider::currentUserFolder() const
{
    if (!m_currentUser.isEmpty())
        return m_currentUser;
    return RVQuickPickReader::installedQuickPickFolders().value(1);
}

QString RVQuickPicksProvider::cacheFolder() const
{
    return m_cache.isEmpty() ? NSCommonRavloLocations::ravloBrevaneUserImportedQuickPicksFolder() : m_cache;
}

RVBackupFilterArray RVQuickPicksProvider::quickPickFiltersFromPath(const QString &folder) const
{
    RVBackupFilterArray out;
    if (folder.isEmpty())
        return out;
    for (const auto &pick : RVQuickPickReader::quickPickFiltersFromPath(folder)) {
        // A pick without a name has no identity: it cannot be offered.
        if (pick && !pick->name().isEmpty())
            out.push_back(pick);
    }
    return out;
}

RVBackupFilterArray RVQuickPicksProvider::merge(const RVBackupFilterArray &a, const RVBackupFilterArray &b)
{
    RVBackupFilterArray out = a;
    for (const auto &f : b) {
        if (!f)
            continue;
        bool held = false;
        // The search covers `a`, not `out`, so repeats inside `b` survive: [X] merged with [X, Y,
        // Y] gives [X, Y, Y].
        for (const auto &x : a)
            held = held || (x && x->isEqual(*f));
        if (!held)
            out.push_back(f);
    }
    return out;
}

RVBackupFilterArray RVQuickPicksProvider::removeSmartPicks(const RVBackupFilterArray &smartPicks, const RVBackupFilterArray &filters)
{
    RVBackupFilterArray out = filters;
    for (const auto &pick : smartPicks) {
        if (!pick)
            continue;
        for (auto it = out.begin(); it != out.end(); ++it)
            if (*it && (*it)->isEqual(*pick)) {
                // Erasing ends the validity of the iterator, so the loop must stop here. Only the
                // first match goes: [P, Q, P] without P is [Q, P].
                out.erase(it);
                break;
            }
    }
    return out;
}

RVBackupFilterArray RVQuickPicksProvider::readCache(const QString &path)
{
    RVBackupFilterArray out;
    // A cache that was never written is a normal start and gives an empty list without a warning.
    if (!QFileInfo::exists(path))
        return out;
    QString error;
    const QVariant root = PropertyList::readFile(path, &error);
    if (!root.isValid()) {
        RVLOG_WARN(QStringLiteral("Cannot read the quick picks cache %1: %2").arg(path, error));
        return out;
    }
    for (const QVariant &entry : PlistValue::toArray(root)) {
        const RVDictionary dict = PlistValue::toDictionary(entry);
        if (PlistValue::toString(dict.value(QStringLiteral("classId"))) != RVQuickPickFilter::classId())
            continue; // only quick picks are kept there
        // The try block sits inside the loop so that an entry that throws costs only itself; the
        // picks before and after it are still returned.
        try {
            auto f = RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
            if (f && !f->name().isEmpty())
                out.push_back(f);
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("Cannot parse quick pick file at path %1").arg(path));
            RVLOG_CAUGHT(e);
        }
    }
    return out;
}

bool RVQuickPicksProvider::writeCache(const QString &path, const RVBackupFilterArray &filters)
{
    RVArray list;
    for (const auto &f : filters)
        if (f)
            list.append(f->toDictionary(false));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    // Mode 0600 lets only the owner read and write the cache.
    if (!PropertyList::writeFileAtomically(path, list, 0600, &error)) {
        RVLOG_WARN(QStringLiteral("Cannot write the quick picks cache %1: %2").arg(path, error));
        return false;
    }
    return true;
}

RVBackupFilterArray RVQuickPicksProvider::installedQuickPicks(const RVBackupFilterArray &smartPicks) const
{
    const QString cache = cacheFolder();
    const QString a = cache + QLatin1Char('/') + allUsersQuickPicks();
    const QString u = cache + QLatin1Char('/') + currentUserQuickPicks();
    const RVBackupFilterArray cachedAll = readCache(a);
    const RVBackupFilterArray cachedUser = readCache(u);
    const RVBackupFilterArray allMerged = merge(cachedAll, quickPickFiltersFromPath(allUsersFolder()));
    const RVBackupFilterArray userMerged = merge(cachedUser, quickPickFiltersFromPath(currentUserFolder()));
    // Comparing sizes is enough because merge keeps all cached picks and only appends: 3 cached
    // and 1 new give 4, while 3 and 3 mean nothing was added. A failed write is only logged, and
    // the picks are still offered.
    if (allMerged.size() > cachedAll.size())
        writeCache(a, allMerged);
    if (userMerged.size() > cachedUser.size())
        writeCache(u, userMerged);
    RVBackupFilterArray offered = removeSmartPicks(smartPicks, merge(allMerged, userMerged));
    // Both sources drop null filters, so each `f` can be used without a test.
    for (const auto &f : offered)
        f->setIsActive(false);
    return offered;
}
