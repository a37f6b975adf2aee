#pragma once
// The master database "MasterDB.db" in the daemon's "DB" folder: one row per backup plan
// (table BackupPlans) and one per user with settings (table GlobalSettings). The file is the
// daemon's own, mode 0600.
//
// Rows are written one by one, keyed by the plan id: storing the registered plans updates or
// inserts their rows and leaves every other row alone, so a row that could not be loaded, or
// a plan that failed to start, is kept for the next start; only removeBackupPlan deletes a row.
// A row that cannot be read is logged and skipped; the rows after it still load.
//
// Every operation takes the manager's lock for its whole length, runs in one transaction where
// it writes, and catches and logs its own failures.

#include "daemon/BackupPlan/RVBackupPlan.h"
#include "kit/info/RVException.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>

class RVGlobalSettings;
class RVSQLDatabase;

inline constexpr char kRVMasterDBManagerException[] = "RVMasterDBManagerException";

class RVMasterDBManager {
public:
    using PlanMap = QMap<QString, std::shared_ptr<RVBackupPlan>>;
    using PlanFactory = std::function<std::shared_ptr<RVBackupPlan>()>;

    static RVMasterDBManager &sharedInstance();
    static QString defaultPath();

    // The database at `path`, opened (created when missing) at its first use.
    explicit RVMasterDBManager(const QString &path);
    ~RVMasterDBManager();
    RVMasterDBManager(const RVMasterDBManager &) = delete;
    RVMasterDBManager &operator=(const RVMasterDBManager &) = delete;

    bool isOpen() const;
    // Brings an existing plans table up to this version (the Flags column) and closes the file
    // again, so that the start-up compatibility check sees it as this version writes it.
    void migrate();
    // Closes the file; the next operation opens it again.
    // Checkpoints the database into its file and keeps a copy of it for a damaged start.
    void close();
    // Whether the database was found damaged when it was opened and set aside.
    bool recoveredFromDamage() const { return m_recoveredFromDamage; }
    // How loaded plans are made (RVBackupPlan by default).
    void setPlanFactory(PlanFactory factory);

    // Plan id -> new plan filled from its row, not started.
    PlanMap loadBackupPlans();
    // Writes the rows of these plans (update by id, insert when missing).
    void storeBackupPlans(const PlanMap &plans);
    // Rewrites the plan's row; a plan without a row is inserted.
    void updateBackupPlan(const RVBackupPlan &plan);
    void removeBackupPlan(const QString &planId);

    void loadGlobalSettings(RVGlobalSettings &registry);
    // Writes the row of every user of the registry (update by uid, insert when missing).
    void storeGlobalSettings(const RVGlobalSettings &registry);

    static QStringList columns();
    static QStringList dataTypes();
    static QStringList globalSettingsColumns();
    static QStringList globalSettingsDataTypes();

private:
    // The 13 values of a plan; false when a property list cannot be made.
    static bool valuesForBackupPlan(const RVBackupPlan &plan, QVariantList *values);
    std::shared_ptr<RVBackupPlan> planFromRow(const class RVSQLRow &row);
    void createBackupPlansTable();
    void updateBackupPlansTable();
    bool tableNeedsUpdate(const QString &table, const QStringList &expectedColumns,
                          const QStringList &expectedDataTypes);
    void writePlanRow(const RVBackupPlan &plan);
    void storeRows(const QList<const RVBackupPlan *> &plans);
    // Runs `work` in one transaction of the open file: committed when it ran through; when it
    // (or the commit) failed, logged and rolled back, and false. Lock held.
    bool inTransaction(const std::function<void()> &work);
    // Opens the file when it is not open; false when it cannot be opened. Lock held.
    bool ensureOpen() const;
    QString backupCopyPath() const;

    mutable std::mutex m_dbMutex;
    QString m_path;
    mutable std::unique_ptr<RVSQLDatabase> m_db;
    mutable bool m_recoveredFromDamage = false;
    QStringList m_rowsWithClearSecrets; // ids of rows read with account passwords in the clear
    PlanFactory m_planFactory;
};
