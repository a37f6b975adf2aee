/*
 * Tests each database of the DB folder for the tables and columns that the table classes and lists
 * here name, and moves files or the whole folder content aside. incompatibleDBs() gathers the file
 * names and asks check() for a verdict on each; compatibleDBs() and moveIncompatibleDBsToPath()
 * both start from that list and run the checks anew. Names are passed around relative to the DB
 * folder, so a catalog appears as "Catalogs/p1.db" and keeps that relative place below the
 * destination. Missing tables or columns fail a file, while extra ones do not.
 */
#include "daemon/BackupPlan/BackupDB/RVDowngradeController.h"

#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/BackupPlan/BackupDB/RVDirectoryItemTable.h"
#include "daemon/BackupPlan/BackupDB/RVFileItemTable.h"
#include "daemon/DirectoryMapping/RVDirectoryMappingTable.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {
// The suffix is what follows the last dot, so "p1.db" passes while "p1.db-wal" has the suffix
// "db-wal" and is not checked as a database of its own. Names that start with a dot are left out
// too.
bool isDatabaseEntry(const QString &name)
{
    return !name.startsWith(QLatin1Char('.')) && QFileInfo(name).suffix() == QLatin1String("db");
}
} // namespace

RVDowngradeController::RVDowngradeController(const QString &dbFolder)
    : m_dbFolder(dbFolder.isEmpty() ? NSCommonRavloLocations::ravloBrevaneDBFolder() : dbFolder)
{
}

QStringList RVDowngradeController::catalogTables()
{
    return {QStringLiteral("Statistics"), QStringLiteral("FailedTransfers"), QStringLiteral("Files"),
            QStringLiteral("Directories"), QStringLiteral("DeletedFiles"), QStringLiteral("DeletedDirectories"),
            QStringLiteral("AuxFiles"), QStringLiteral("AuxDirectories")};
}

QStringList RVDowngradeController::masterColumns()
{
    return {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("UID"), QStringLiteral("GID"),
            QStringLiteral("DestinationInfo"), QStringLiteral("InclusionFilters"), QStringLiteral("ExclusionFilters"),
            QStringLiteral("CreationDate"), QStringLiteral("NeedsReattach"), QStringLiteral("Password"),
            QStringLiteral("ProductVersion"), QStringLiteral("ProductCompatibilityVersion"), QStringLiteral("Flags")};
}

bool RVDowngradeController::isValidDB(RVSQLDatabase &db, const QStringList &tables)
{
    const QStringList present = db.tableNames();
    for (const QString &table : tables)
        if (!present.contains(table))
            return false;
    return true;
}

// Also false when the column list cannot be read. The names are compared with regard to case, and
// declared types are not looked at.
bool RVDowngradeController::isValidTable(const QString &table, const QStringList &columns, RVSQLDatabase &db)
{
    QStringList present;
    if (!db.columnsOfTable(table, &present, nullptr))
        return false;
    for (const QString &column : columns)
        if (!present.contains(column))
            return false;
    return true;
}

// The name decides what is expected: the directory mapping and master databases each need one
// table, and every other file is judged as a catalog. A catalog must hold all eight tables, but
// only the columns of "Files" and "Directories" are compared, so a new column in another table
// goes unnoticed here.
RVDowngradeController::Verdict RVDowngradeController::check(const QString &name)
{
    RVSQLDatabase db(m_dbFolder + QLatin1Char('/') + name);
    if (!db.open(RVSQLDatabase::OpenMode::ExistingOnly))
        return Verdict::Compatible; // not a database we can read: left alone
    Verdict verdict = Verdict::Compatible;
    try {
        QStringList tables;
        QList<QPair<QString, QStringList>> columns;
        if (name == NSCommonRavloLocations::ravloBrevaneDirectoryMappingDBName()) {
            tables = {QStringLiteral("DirectoryMapping")};
            columns = {{tables[0], RVDirectoryMappingTable::columns()}};
        } else if (name == NSCommonRavloLocations::ravloBrevaneMasterDBName()) {
            tables = {QStringLiteral("BackupPlans")};
            columns = {{tables[0], masterColumns()}};
        } else {
            tables = catalogTables();
            auto files = RVFileItemTable::initWithName(QStringLiteral("Files"), QLatin1String(RVFSItemTableTypeBackup));
            auto dirs = RVDirectoryItemTable::initWithName(QStringLiteral("Directories"), QLatin1String(RVFSItemTableTypeBackup));
            columns = {{QStringLiteral("Files"), files->columns()}, {QStringLiteral("Directories"), dirs->columns()}};
        }
        const QStringList present = db.tableNames();
        bool any = false;
        // Tells a file with none of the expected tables from one with some of them. A catalog
        // holding only "Files" is Incompatible because seven tables are missing; one holding none
        // of the eight is New and stays in place.
        for (const QString &table : tables)
            any = any || present.contains(table);
        if (!any) {
            verdict = Verdict::New;
        } else if (!isValidDB(db, tables)) {
            verdict = Verdict::Incompatible;
        } else {
            for (const auto &[table, cols] : columns)
                if (!isValidTable(table, cols, db))
                    verdict = Verdict::Incompatible;
        }
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Checking %1 failed: %2").arg(name, QString::fromUtf8(e.what())));
        verdict = Verdict::Incompatible;
    }
    // Reached after an exception as well, so the connection is closed before a caller renames the
    // file.
    db.close();
    return verdict;
}

QStringList RVDowngradeController::incompatibleDBs()
{
    QStringList failing;
    // The daemon's own databases (and the catalogs of older versions) in the folder itself, the
    // plans' catalogs in their folder below it.
    QStringList entries = QDir(m_dbFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Only the last part of the folder's path is kept, because check() and the move put the DB
    // folder or the destination in front of the name themselves. A catalogs folder that does not
    // exist simply adds no entries.
    const QString catalogs = QFileInfo(RVCatalogLocation::folder(m_dbFolder)).fileName();
    for (const QString &name : QDir(RVCatalogLocation::folder(m_dbFolder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        entries.append(catalogs + QLatin1Char('/') + name);
    for (const QString &name : entries) {
        if (!isDatabaseEntry(QFileInfo(name).fileName()))
            continue;
        if (check(name) == Verdict::Incompatible) {
            RVLOG_WARN(QStringLiteral("The database %1 is not compatible with this version").arg(name));
            failing.append(name);
        }
    }
    return failing;
}

bool RVDowngradeController::compatibleDBs()
{
    return incompatibleDBs().isEmpty();
}

// Destroys what the destination held before, and does so before the first move. The DB folder's
// entries are renamed whole, so the catalogs folder goes along with everything in it.
bool RVDowngradeController::moveDBsToPath(const QString &destination)
{
    QDir dest(destination);
    if (destination.isEmpty() || !dest.exists())
        return false;
    for (const QFileInfo &entry : dest.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // isDir() follows links, so a link to a folder must be told apart: removeRecursively()
        // would empty the folder it points to, while remove() deletes just the link.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    bool ok = true;
    const QDir source(m_dbFolder);
    for (const QString &name : source.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray from = RVFileName::encode(source.filePath(name));
        const QByteArray to = RVFileName::encode(dest.filePath(name));
        // A rename cannot cross file systems, so a destination on another volume makes it fail.
        // The loop carries on after a failure, which means that false can leave the entries split
        // between both folders.
        if (std::rename(from.constData(), to.constData()) != 0)
            ok = false;
    }
    return ok;
}

bool RVDowngradeController::moveIncompatibleDBsToPath(const QString &destination, QStringList *planIds)
{
    // With nothing failing, the destination is not even created.
    const QStringList failing = incompatibleDBs();
    if (failing.isEmpty())
        return true;
    if (!RVSQLDatabase::makePrivateFolder(destination))
        return false;
    bool ok = true;
    const QDir source(m_dbFolder), dest(destination);
    for (const QString &name : failing) {
        // A catalog's name contains its folder, so that folder must exist below the destination
        // before the rename: "Catalogs/p1.db" needs "Catalogs" there.
        if (name.contains(QLatin1Char('/')) && !RVSQLDatabase::makePrivateFolder(QFileInfo(dest.filePath(name)).path()))
            ok = false;
        // The write-ahead files travel with their database, since SQLite finds them by its name
        // and they may hold changes not yet in the main file.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            const QString file = name + suffix;
            if (!QFileInfo::exists(source.filePath(file)))
                continue;
            QFile::remove(dest.filePath(file));
            if (std::rename(RVFileName::encode(source.filePath(file)).constData(), RVFileName::encode(dest.filePath(file)).constData()) != 0)
                ok = false;
        }
        // The daemon's own two databases belong to no plan and are not reported. For the others,
        // chopping three characters takes off ".db", which isDatabaseEntry() has made sure is
        // there: "Catalogs/p1.db" gives "p1". Ids are appended, so the caller's list keeps what it
        // held.
        if (planIds && name != NSCommonRavloLocations::ravloBrevaneMasterDBName()
            && name != NSCommonRavloLocations::ravloBrevaneDirectoryMappingDBName())
            planIds->append(QFileInfo(name).fileName().chopped(3));
    }
    return ok;
}
