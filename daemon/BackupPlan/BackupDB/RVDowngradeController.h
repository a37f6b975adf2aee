#pragma once
// Checks, before the daemon opens anything, that the databases of its DB folder hold the
// tables and columns this version reads. A file that holds none of our tables (a catalog whose
// creation was cut short) counts as new; a file that cannot be opened is not checked; a check
// that fails on an exception counts against that file alone. Only failing files are moved
// aside, so one bad catalog never costs the others.

#include <QString>
#include <QStringList>

class RVSQLDatabase;

class RVDowngradeController {
public:
    // The daemon's DB folder unless another is given.
    explicit RVDowngradeController(const QString &dbFolder = QString());

    // True when no database of the folder fails the check.
    bool compatibleDBs();
    // The names of the files that fail the check, in listing order, relative to the DB folder
    // (the catalogs folder's after those of the folder itself).
    QStringList incompatibleDBs();
    // Empties `destination` and moves every entry of the DB folder into it; false when the
    // destination does not exist or a move failed.
    bool moveDBsToPath(const QString &destination);
    // Moves only the failing files (with their journal files) into `destination`, replacing
    // earlier ones of the same name. `planIds` receives the plan ids of the moved catalogs,
    // whose plans must be reattached.
    bool moveIncompatibleDBsToPath(const QString &destination, QStringList *planIds);

    static QStringList catalogTables();
    static QStringList masterColumns();

private:
    enum class Verdict { Compatible, New, Incompatible };
    Verdict check(const QString &name);
    bool isValidDB(RVSQLDatabase &db, const QStringList &tables);
    bool isValidTable(const QString &table, const QStringList &columns, RVSQLDatabase &db);

    QString m_dbFolder;
};
