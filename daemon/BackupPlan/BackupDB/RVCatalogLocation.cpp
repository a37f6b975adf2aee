/*
 * Builds the paths of a plan's catalog files, removes them, and moves a catalog from the DB folder
 * into the catalogs folder. The path functions only join strings and touch no disk;
 * migrateLegacyCatalog() is the one that creates the folder. Removal and migration both work from
 * catalogSuffixes(), so a suffix added there reaches both, while the running mark is handled
 * separately in each.
 */
#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/files/RVFileName.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

QString dbFolderOr(const QString &dbFolder)
{
    return dbFolder.isEmpty() ? NSCommonRavloLocations::ravloBrevaneDBFolder() : dbFolder;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any failure of
// the call, not just a missing file, reads as "does not exist".
bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(RVFileName::encode(path).constData(), &st) == 0;
}

} // namespace

namespace RVCatalogLocation {

QString folder(const QString &dbFolder)
{
    return dbFolderOr(dbFolder) + QStringLiteral("/Catalogs");
}

QString catalogPath(const QString &planId, const QString &dbFolder)
{
    return folder(dbFolder) + QLatin1Char('/') + planId + QStringLiteral(".db");
}

QString runningMarkerPath(const QString &planId, const QString &dbFolder)
{
    return folder(dbFolder) + QLatin1Char('/') + planId + QStringLiteral(".running");
}

QStringList catalogSuffixes()
{
    return {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};
}

// Returns true when the id plus ".db" matches one of the daemon's two own databases.
// migrateLegacyCatalog() relies on this to avoid moving such a database away as if it were a
// plan's catalog.
bool isOwnDatabaseName(const QString &planId)
{
    const QString name = planId + QStringLiteral(".db");
    for (const QString &own : {NSCommonRavloLocations::ravloBrevaneMasterDBName(),
                               NSCommonRavloLocations::ravloBrevaneDirectoryMappingDBName()}) {
        // Compared without regard to case: the DB folder may lie on a volume that ignores it.
        if (name.compare(own, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool removeCatalog(const QString &planId, const QString &dbFolder)
{
    // An empty id names no plan, so nothing is deleted and the call counts as done.
    if (planId.isEmpty())
        return true;
    bool gone = true;
    QStringList paths;
    for (const QString &suffix : catalogSuffixes())
        paths << catalogPath(planId, dbFolder) + suffix;
    paths << runningMarkerPath(planId, dbFolder);
    for (const QString &path : paths) {
        // A file that was already absent counts as removed. After a real failure the loop still
        // tries the other paths, and only the result records that something stayed behind.
        if (::unlink(RVFileName::encode(path).constData()) != 0 && errno != ENOENT) {
            RVLOG_ERROR(QStringLiteral("Cannot remove %1").arg(path));
            gone = false;
        }
    }
    return gone;
}

void migrateLegacyCatalog(const QString &planId, const QString &dbFolder)
{
    if (planId.isEmpty() || isOwnDatabaseName(planId))
        return;
    const QString base = dbFolderOr(dbFolder);
    const QString legacy = base + QLatin1Char('/') + planId + QStringLiteral(".db");
    // An existing catalog in the new place is never overwritten: the old one then stays where it
    // is.
    if (!existsNoFollow(legacy) || existsNoFollow(catalogPath(planId, dbFolder)))
        return;
    if (!RVSQLDatabase::makePrivateFolder(folder(dbFolder))) {
        RVLOG_ERROR(QStringLiteral("Cannot make the folder %1").arg(folder(dbFolder)));
        return;
    }
    // The journal files first: a catalog that arrives without them would lose what they hold.
    QStringList suffixes = catalogSuffixes();
    // Moves the empty suffix from first to last, giving "-wal", "-shm", "-journal", "". As the
    // test above looks at the ".db" file alone, a run cut short before that last rename is taken
    // up again by the next call, which skips the journal files already moved.
    suffixes.move(0, suffixes.size() - 1);
    for (const QString &suffix : suffixes) {
        const QString from = legacy + suffix;
        if (existsNoFollow(from)
            && std::rename(RVFileName::encode(from).constData(), RVFileName::encode(catalogPath(planId, dbFolder) + suffix).constData()) != 0)
            RVLOG_ERROR(QStringLiteral("Cannot move %1 into %2").arg(from, folder(dbFolder)));
    }
    const QString marker = base + QLatin1Char('/') + planId + QStringLiteral(".running");
    if (existsNoFollow(marker))
        std::rename(RVFileName::encode(marker).constData(), RVFileName::encode(runningMarkerPath(planId, dbFolder)).constData());
    RVLOG_INFO(QStringLiteral("The catalog of backup plan %1 moved into %2").arg(planId, folder(dbFolder)));
}

} // namespace RVCatalogLocation
