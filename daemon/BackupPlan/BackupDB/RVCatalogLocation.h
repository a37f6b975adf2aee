#pragma once
// Where a plan's catalog and its running mark live. Plan ids come from clients, so the files a
// plan id names are kept in a folder of their own ("Catalogs" in the daemon's DB folder): no id
// can name the master database, the directory-id database or their journal files, which stay
// in the DB folder itself. Within the folder, each file is the id followed by a suffix of its
// kind (".db", "-wal", "-shm", "-journal", ".running"), so distinct ids never share a file.
//
// Catalogs of older versions lay in the DB folder itself; migrateLegacyCatalog() moves one
// over, unless its name is one the daemon keeps for its own databases.

#include <QString>
#include <QStringList>

namespace RVCatalogLocation {

// The folder of the catalogs (below `dbFolder`, the daemon's DB folder when empty).
QString folder(const QString &dbFolder = QString());
// The plan's catalog file; its journal files are this path with "-wal", "-shm", "-journal".
QString catalogPath(const QString &planId, const QString &dbFolder = QString());
// The mark that the plan is running (a start that finds it knows the last stop was not clean).
QString runningMarkerPath(const QString &planId, const QString &dbFolder = QString());
// The catalog's journal suffixes, the empty one (the catalog itself) first.
QStringList catalogSuffixes();

// True when `planId` names nothing the daemon keeps in its DB folder for itself (its own
// databases and their journals) once ".db" is added: only such ids had a catalog of their own
// in older versions.
bool isOwnDatabaseName(const QString &planId);

// Removes the plan's catalog, its journal files and its running mark; true when none is left.
bool removeCatalog(const QString &planId, const QString &dbFolder = QString());

// Moves the catalog an older version kept in the DB folder itself (with its journal files and
// running mark) into the catalogs folder, when there is one and the plan has none there yet.
// Nothing happens for an id whose old catalog name is one of the daemon's own databases.
void migrateLegacyCatalog(const QString &planId, const QString &dbFolder = QString());

} // namespace RVCatalogLocation
