#pragma once
// The quick picks installed on the machine (bundles "*.quickpick" in the folder for all users
// and in the user's own), as inactive filters whose ids derive from their names, merged with
// every quick pick seen before: two caches in the user's "Imported QuickPicks" folder keep
// them, so a pick whose bundle was removed is still offered, and a cached pick wins over a
// bundle of the same name. A cache is rewritten (whole, then renamed into place) only when it
// grows. Bundles and caches are the user's files: unreadable ones are skipped.

#include "kit/Filters/RVBackupFilter.h"

#include <QString>

class RVQuickPicksProvider {
public:
    static RVQuickPicksProvider &sharedInstance();

    // The quick picks to offer beside `smartPicks` (those equal to one of them are left out).
    RVBackupFilterArray installedQuickPicks(const RVBackupFilterArray &smartPicks) const;
    // The quick picks of the bundles directly in `folder`.
    RVBackupFilterArray quickPickFiltersFromPath(const QString &folder) const;

    // Folders (tests point them elsewhere): the bundle folders for all users and for the user,
    // and the cache folder.
    void setFolders(const QString &allUsers, const QString &currentUser, const QString &cacheFolder);
    QString allUsersFolder() const;
    QString currentUserFolder() const;
    QString cacheFolder() const;

    static QString allUsersQuickPicks() { return QStringLiteral("AllUsersQuickPicks.plist"); }
    static QString currentUserQuickPicks() { return QStringLiteral("CurrentUserQuicks.plist"); }

    // All of `a`, then each element of `b` that `a` does not hold.
    static RVBackupFilterArray merge(const RVBackupFilterArray &a, const RVBackupFilterArray &b);
    // `filters` without the first element equal to each smart pick.
    static RVBackupFilterArray removeSmartPicks(const RVBackupFilterArray &smartPicks, const RVBackupFilterArray &filters);

    static RVBackupFilterArray readCache(const QString &path);
    static bool writeCache(const QString &path, const RVBackupFilterArray &filters);

private:
    RVQuickPicksProvider() = default;
    QString m_allUsers;
    QString m_currentUser;
    QString m_cache;
};
