/*
 * Stores backup plans and per-user settings as rows of a SQLite database and rebuilds them from
 * it. Operations on the connection take m_dbMutex and then call ensureOpen, which opens the
 * database on first use and replaces a damaged file by its copy. Rows are written and deleted
 * through inTransaction, so a step that throws undoes its whole batch. A plan goes out through
 * valuesForBackupPlan and writePlanRow and comes back through planFromRow, while
 * RVDestinationSecrets takes the account secrets out and puts them back. close makes the copy that
 * ensureOpen falls back on.
 */
#include "daemon/RVMasterDBManager.h"

#include "daemon/RVDestinationSecrets.h"
#include "daemon/RVGlobalSettings.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVException.h"
#include "kit/info/RVLoggedFailures.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/sqlite/RVSQLCursor.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/files/RVFileName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBackupPlans = QStringLiteral("BackupPlans");
const QString kGlobalSettings = QStringLiteral("GlobalSettings");
const QString kTextType = QString::fromLatin1(RVSQLDatabase::TextType);
const QString kNumberType = QString::fromLatin1(RVSQLDatabase::IntegerType);
const QString kDataType = QStringLiteral("BLOB");

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
constexpr double kReferenceDateOffset = 978307200.0;

QString col(const QString &table, const char *column)
{
    return table + QLatin1Char('.') + QLatin1String(column);
}

// Serves exclusion filters as well: the inclusion key is only a carrier here, and filtersFromList
// reads the list back through the same key. When the record has no such entry the result is an
// empty array, so the column still gets a valid property list.
QVariant filterList(const std::optional<RVBackupFilterList> &filters)
{
    RVBackupPlanInfo info;
    info.setInclusionFilters(filters);
    // The plan record turns filters into dictionaries (unmasked) through the installed conversion.
    return info.toDictionary(false).value(QString::fromLatin1(BACKUPPLANINFO_INCLUSIONFILTERS), RVArray());
}

std::optional<RVBackupFilterList> filtersFromList(const RVArray &list)
{
    RVDictionary dict;
    dict.insert(QString::fromLatin1(BACKUPPLANINFO_INCLUSIONFILTERS), list);
    RVBackupPlanInfo info;
    info.initWithDictionary(dict);
    return info.inclusionFilters();
}

// Throws on text that is not a property list. loadBackupPlans catches this for each row, so an
// unreadable column costs that plan and not the whole load; `what` only names the column in the
// message.
QVariant readPlist(const QVariant &text, const char *what)
{
    QString error;
    const QVariant value = PropertyList::readData(PlistValue::toString(text).toUtf8(), &error);
    if (!value.isValid()) {
        const QString reason = QStringLiteral("Property list deserialization of %1 failed. Reason: %2")
                                   .arg(QLatin1String(what), error);
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
    }
    return value;
}

} // namespace

RVMasterDBManager &RVMasterDBManager::sharedInstance()
{
    // Never deleted, so nothing closes the database at exit by itself: the checkpoint and the copy
    // are made only by a call of close().
    static RVMasterDBManager *instance = new RVMasterDBManager(defaultPath());
    return *instance;
}

QString RVMasterDBManager::defaultPath()
{
    return QDir(NSCommonRavloLocations::ravloBrevaneDBFolder()).filePath(NSCommonRavloLocations::ravloBrevaneMasterDBName());
}

RVMasterDBManager::RVMasterDBManager(const QString &path)
    : m_path(path), m_planFactory([] { return RVBackupPlan::backupPlan(); })
{
}

RVMasterDBManager::~RVMasterDBManager() = default;

namespace {

bool soundDatabase(RVSQLDatabase &db)
{
    // SQLite answers with the single row "ok" for a sound file and with descriptions of the
    // problems otherwise, so the first row decides.
    RVSQLCursor cursor = db.query(QStringLiteral("PRAGMA quick_check"));
    return cursor.next() && !cursor.hasError() && cursor.row().valueAt(0).toString() == QLatin1String("ok");
}

// Copies a file under a temporary name and renames it into place.
bool copyInPlace(const QString &from, const QString &to)
{
    // The temporary file lies in the target's folder, so the rename stays within one file system
    // and replaces the target in one step: a crash leaves the old file or the new one, not half of
    // one.
    const QString temporary = to + QStringLiteral(".tmp");
    // QFile::copy does not overwrite, so a leftover from an interrupted copy would make this one
    // fail.
    QFile::remove(temporary);
    if (!QFile::copy(from, temporary))
        return false;
    QFile copy(temporary);
    // The contents are flushed before the rename; otherwise a power loss could leave the final
    // name on a file whose data never reached the disk.
    if (copy.open(QIODevice::ReadWrite)) {
        ::fsync(copy.handle());
        copy.close();
    }
    // Uses rename() because QFile::rename refuses a target that exists, and the earlier copy
    // normally does.
    if (::rename(RVFileName::encode(temporary).constData(), RVFileName::encode(to).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    ::chmod(RVFileName::encode(to).constData(), 0600);
    return true;
}

} // namespace

QString RVMasterDBManager::backupCopyPath() const
{
    return m_path + QStringLiteral(".backup");
}

// The caller holds m_dbMutex. Later calls return at once while m_db is set; close() and migrate()
// reset it, and the next operation then opens the database again with all the checks below.
bool RVMasterDBManager::ensureOpen() const
{
    if (m_db)
        return true;
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!RVSQLDatabase::makePrivateFolder(folder))
        RVLOG_ERROR(QStringLiteral("Cannot make the database folder %1").arg(folder));
    auto db = std::make_unique<RVSQLDatabase>(m_path);
    // Asked before open(), which can create the file: only a file that was there before is checked
    // for damage.
    const bool existed = QFileInfo::exists(m_path);
    // An emptied file (nothing in it nor in its log) opens as a new, empty database: with a
    // copy to go back to, it is damage too.
    const bool emptied = existed && QFileInfo(m_path).size() == 0 && QFileInfo(m_path + QStringLiteral("-wal")).size() == 0
                         && QFileInfo::exists(backupCopyPath());
    if (!db->open() || (existed && !soundDatabase(*db)) || emptied) {
        RVLOG_ERROR(QStringLiteral("Cannot open the master database %1: %2").arg(m_path, db->lastError()));
        // With no file there before, there is nothing to rescue: the failure comes from elsewhere,
        // such as a folder that cannot be written.
        if (!existed)
            return false;
        // Damaged: set it aside and go on from the copy taken at the last clean stop, so the
        // plans do not vanish.
        db->close();
        const QString aside = m_path + QStringLiteral(".damaged-")
                              + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
        // The log and shared-memory files have to go with the main file: SQLite could otherwise
        // apply the old log to the restored copy. A file that cannot be renamed is removed for the
        // same reason.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            if (QFileInfo::exists(m_path + suffix) && !QFile::rename(m_path + suffix, aside + suffix))
                QFile::remove(m_path + suffix);
        // Without a copy this stays false, and the open below starts again from a database without
        // plans.
        const bool restored = QFileInfo::exists(backupCopyPath()) && copyInPlace(backupCopyPath(), m_path);
        RVLOG_ERROR(restored ? QStringLiteral("The master database was damaged; set aside as %1, the plans come from its last copy").arg(aside)
                             : QStringLiteral("The master database was damaged and has no copy; set aside as %1").arg(aside));
        m_recoveredFromDamage = true;
        db = std::make_unique<RVSQLDatabase>(m_path);
        if (!db->open()) {
            RVLOG_ERROR(QStringLiteral("Cannot open the master database %1: %2").arg(m_path, db->lastError()));
            return false;
        }
    }
    // An existing file keeps being private to the daemon.
    ::chmod(RVFileName::encode(m_path).constData(), 0600);
    // Set only after every check has passed, so a failed attempt leaves m_db null and the next
    // call tries again.
    m_db = std::move(db);
    return true;
}

bool RVMasterDBManager::isOpen() const
{
    std::lock_guard lock(m_dbMutex);
    // Asking opens the database if it is not open yet, including the recovery from damage.
    return ensureOpen();
}

void RVMasterDBManager::close()
{
    std::lock_guard lock(m_dbMutex);
    if (!m_db)
        return;
    // A clean stop leaves everything in the database file itself, and a copy of it to start
    // from should the file be damaged later.
    if (!m_db->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
        RVLOG_WARN(QStringLiteral("Cannot checkpoint the master database: %1").arg(m_db->lastError()));
    // Checked while the connection is still open, and before the copy: a damaged database must not
    // replace the last good copy.
    const bool sound = soundDatabase(*m_db);
    // Closed before copying, so that this connection cannot change the file meanwhile. The copy
    // takes the main file alone, which is why the log was written back into it above.
    m_db.reset();
    if (sound && !copyInPlace(m_path, backupCopyPath()))
        RVLOG_WARN(QStringLiteral("Cannot keep a copy of the master database at %1").arg(backupCopyPath()));
}

void RVMasterDBManager::migrate()
{
    std::lock_guard lock(m_dbMutex);
    // The file test comes first so that a migration does not create a database where there was
    // none.
    if (!QFileInfo::exists(m_path) || !ensureOpen())
        return;
    try {
        if (m_db->tableExists(kBackupPlans) && tableNeedsUpdate(kBackupPlans, columns(), dataTypes()))
            updateBackupPlansTable();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    // Migration leaves the database closed; the next operation opens it again through ensureOpen.
    m_db.reset();
}

void RVMasterDBManager::setPlanFactory(PlanFactory factory)
{
    // planFromRow calls the factory while the lock is held, so it cannot be exchanged in the
    // middle of a load.
    std::lock_guard lock(m_dbMutex);
    m_planFactory = std::move(factory);
}

QStringList RVMasterDBManager::columns()
{
    // The order is shared with dataTypes() and with the list built in valuesForBackupPlan: index
    // 9, for example, is "Password", a BLOB, and index 12 is "Flags". A new column has to be added
    // at the same place in all three, and to updateBackupPlansTable for tables that already exist.
    return {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("UID"), QStringLiteral("GID"),
            QStringLiteral("DestinationInfo"), QStringLiteral("InclusionFilters"), QStringLiteral("ExclusionFilters"),
            QStringLiteral("CreationDate"), QStringLiteral("NeedsReattach"), QStringLiteral("Password"),
            QStringLiteral("ProductVersion"), QStringLiteral("ProductCompatibilityVersion"), QStringLiteral("Flags")};
}

QStringList RVMasterDBManager::dataTypes()
{
    return {kTextType, kTextType, kNumberType, kNumberType, kTextType, kTextType, kTextType,
            kNumberType, kNumberType, kDataType, kTextType, kNumberType, kNumberType};
}

QStringList RVMasterDBManager::globalSettingsColumns()
{
    // storeGlobalSettings inserts its two values in this order.
    return {QStringLiteral("Uid"), QStringLiteral("Autodelete")};
}

QStringList RVMasterDBManager::globalSettingsDataTypes()
{
    return {kNumberType, kNumberType};
}

// Fills *values in the order of columns(). An empty XML result means that the serialization
// failed; the method then returns false with *values untouched, and writePlanRow turns that into
// an exception.
bool RVMasterDBManager::valuesForBackupPlan(const RVBackupPlan &plan, QVariantList *values)
{
    QString error;
    const QByteArray inclusions = PropertyList::toXml(filterList(plan.inclusionFilters()), &error);
    if (inclusions.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Property list serialization of inclusion filters failed. Reason: %1").arg(error));
        return false;
    }
    const QByteArray exclusions = PropertyList::toXml(filterList(plan.exclusionFilters()), &error);
    if (exclusions.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Property list serialization of exclusion filters failed. Reason: %1").arg(error));
        return false;
    }
    // Account passwords and tokens go to the password store; the row keeps a reference.
    RVDictionary deviceSettings;
    // A refusal by the password store does not stop the write: the settings then still hold the
    // secrets, the row keeps them, and the next load notes the row for another attempt.
    RVDestinationSecrets::sealed(plan.id(), plan.deviceSettings(), &deviceSettings);
    const QByteArray device = PropertyList::toXml(deviceSettings, &error);
    if (device.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Property list serialization of device info failed. Reason: %1").arg(error));
        return false;
    }
    const QDateTime created = plan.creationDate();
    // Stored as seconds since the reference date: 978307260500 ms becomes 978307260.5 - 978307200
    // = 60.5. An invalid date is stored as 0 and therefore comes back as the reference date
    // itself.
    const double seconds = created.isValid() ? created.toMSecsSinceEpoch() / 1000.0 - kReferenceDateOffset : 0.0;
    // One bit for each property: a plan that needs a full scan and authenticates its copies gives
    // 1 + 4 = 5. planFromRow tests the same bits.
    const qint64 flags = (plan.needsFullScan() ? 1 : 0) | (plan.isInconsistentBackup() ? 2 : 0) | (plan.authenticatesCopies() ? 4 : 0);
    // A null array is replaced below by an empty one that is not null.
    const QByteArray password = plan.hashedPassword();
    *values = {plan.id(),
               plan.name(),
               qint64(plan.uid()),
               qint64(plan.gid()),
               QString::fromUtf8(device),
               QString::fromUtf8(inclusions),
               QString::fromUtf8(exclusions),
               seconds,
               qint64(plan.needsReattach() ? 1 : 0),
               password.isNull() ? QByteArray("") : password,
               QStringLiteral(""),
               qint64(0),
               flags};
    return true;
}

// Run before plan rows are read, written or deleted, because the database may be new or restored
// from a copy with an older table. Throws when the table cannot be made or extended, so callers do
// not go on with a wrong layout.
void RVMasterDBManager::createBackupPlansTable()
{
    if (!m_db->tableExists(kBackupPlans)) {
        if (!m_db->createTable(kBackupPlans, columns(), dataTypes())) {
            const QString reason = QStringLiteral("Cannot create table \"%1\" in master db. Last DB error is \"%2\"")
                                       .arg(kBackupPlans, m_db->lastError());
            RVLOG_ERROR(reason);
            throw RVException(QString::fromLatin1(kRVUnableToCreateTableException), reason);
        }
        return;
    }
    if (tableNeedsUpdate(kBackupPlans, columns(), dataTypes()))
        updateBackupPlansTable();
}

void RVMasterDBManager::updateBackupPlansTable()
{
    QStringList names, types;
    m_db->columnsOfTable(kBackupPlans, &names, &types);
    // The one update known here is the missing "Flags" column. A table that has it but differs in
    // some other way is left as it is.
    if (names.contains(QStringLiteral("Flags")))
        return;
    if (!m_db->addColumn(kBackupPlans, QStringLiteral("Flags"), kNumberType)) {
        const QString reason = QStringLiteral("Cannot update table \"%1\" in master db. Last DB error is \"%2\"")
                                   .arg(kBackupPlans, m_db->lastError());
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVUnableToUpdateTableException), reason);
    }
}

bool RVMasterDBManager::tableNeedsUpdate(const QString &table, const QStringList &expectedColumns,
                                         const QStringList &expectedDataTypes)
{
    QStringList names, types;
    // A table whose columns cannot be listed counts as one that needs the update.
    if (!m_db->columnsOfTable(table, &names, &types))
        return true;
    const int rowId = names.indexOf(QString::fromLatin1(RVSQLDatabase::RowIdColumn));
    // The row id column is not part of columns(), so it would spoil the comparison of the counts
    // below.
    if (rowId >= 0) {
        names.removeAt(rowId);
        types.removeAt(rowId);
    }
    if (names.size() != expectedColumns.size() || types.size() != expectedDataTypes.size())
        return true;
    for (int i = 0; i < names.size(); ++i) {
        // Looked up by name, so the order of the columns does not matter; a column added later
        // stands last in the table wherever columns() lists it. Types are compared without regard
        // to case: "integer" matches "INTEGER".
        const int expected = expectedColumns.indexOf(names.at(i));
        if (expected < 0 || expectedDataTypes.at(expected).compare(types.at(i), Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

std::shared_ptr<RVBackupPlan> RVMasterDBManager::planFromRow(const RVSQLRow &row)
{
    // The property lists and the id are read before a plan is made, so a row that fails here
    // throws without leaving a half-filled plan.
    const QVariant device = readPlist(row.value(col(kBackupPlans, "DestinationInfo")), "destination info");
    const QVariant inclusions = readPlist(row.value(col(kBackupPlans, "InclusionFilters")), "inclusion filters");
    const QVariant exclusions = readPlist(row.value(col(kBackupPlans, "ExclusionFilters")), "exclusion filters");
    const QString id = PlistValue::toString(row.value(col(kBackupPlans, "ID")));
    if (id.isEmpty())
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), QStringLiteral("A backup plan row has no id"));

    auto plan = m_planFactory();
    plan->setId(id);
    plan->setName(PlistValue::toString(row.value(col(kBackupPlans, "Name"))));
    // The cast brings both notations of a large id together: a stored 4294967294 and a stored -2
    // both give 4294967294.
    plan->setUID(quint32(row.int64Value(col(kBackupPlans, "UID"))));
    plan->setGID(quint32(row.int64Value(col(kBackupPlans, "GID"))));
    bool clear = false;
    plan->setDeviceSettings(RVDestinationSecrets::unsealed(id, PlistValue::toDictionary(device), &clear));
    // Only noted here: loadBackupPlans rewrites these rows once it has read them all, so the table
    // does not change under the cursor.
    if (clear)
        m_rowsWithClearSecrets.append(id);
    plan->setInclusionFilters(filtersFromList(PlistValue::toArray(inclusions)));
    plan->setExclusionFilters(filtersFromList(PlistValue::toArray(exclusions)));
    const double seconds = row.doubleValue(col(kBackupPlans, "CreationDate"));
    // The reverse of valuesForBackupPlan: 60.5 becomes 978307260500 ms.
    plan->setCreationDate(QDateTime::fromMSecsSinceEpoch(qint64((seconds + kReferenceDateOffset) * 1000.0), Qt::UTC));
    plan->setNeedsReattach(row.int64Value(col(kBackupPlans, "NeedsReattach")) != 0);
    plan->setHashedPassword(row.value(col(kBackupPlans, "Password")).toByteArray());
    const QVariant flags = row.value(col(kBackupPlans, "Flags"));
    // A value that is not a number, such as the NULL of a row without flags, is read as no flags
    // set.
    const bool isNumber = flags.typeId() == QMetaType::LongLong || flags.typeId() == QMetaType::Int
        || flags.typeId() == QMetaType::Double;
    const qint64 bits = isNumber ? flags.toLongLong() : 0;
    plan->setNeedsFullScan(bits & 1);
    plan->setIsInconsistentBackup(bits & 2);
    plan->setAuthenticatesCopies(bits & 4);
    return plan;
}

namespace {

// Turns a false result into an exception, so that inTransaction has a single way to fail.
void beginOrThrow(RVSQLDatabase &db)
{
    if (!db.beginTransaction()) {
        const QString reason = QStringLiteral("Begin transaction failed. Reason: %1").arg(db.lastError());
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
    }
}

void commitOrThrow(RVSQLDatabase &db)
{
    // A failed commit can leave the transaction open; the exception leads inTransaction to roll it
    // back.
    if (!db.commitTransaction()) {
        const QString reason = QStringLiteral("Commit transaction failed. Reason: %1").arg(db.lastError());
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
    }
}

} // namespace

// Failures are logged and not thrown, so an empty map can mean that there are no plans or that the
// database could not be read.
RVMasterDBManager::PlanMap RVMasterDBManager::loadBackupPlans()
{
    PlanMap plans;
    std::lock_guard lock(m_dbMutex);
    if (!ensureOpen())
        return plans;
    try {
        createBackupPlansTable();
        RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT * FROM %1").arg(RVSQLDatabase::quoted(kBackupPlans)),
                                         {}, RVSQLCursor::Mode::CacheAll);
        if (cursor.hasError())
            throw RVException(QString::fromLatin1(kRVMasterDBManagerException), cursor.error());
        int index = 0;
        // planFromRow appends to this list, so entries of an earlier load must not remain.
        m_rowsWithClearSecrets.clear();
        while (cursor.next()) {
            ++index;
            try {
                auto plan = planFromRow(cursor.row());
                plans.insert(plan->id(), plan);
            } catch (const RVException &e) {
                // The skipped row stays in the table, since storing plans updates or inserts rows
                // but does not delete any. The number counts from 1 in the order of the query.
                RVLOG_ERROR(QStringLiteral("Skipping backup plan row %1 (id \"%2\") of the master db: %3")
                                .arg(index)
                                .arg(PlistValue::toString(cursor.row().value(col(kBackupPlans, "ID"))), e.reason()));
            }
        }
        // Rows of older versions kept account passwords in the clear: written again, sealed.
        // Deleted contents are overwritten in the database file, not left in free pages.
        if (!m_rowsWithClearSecrets.isEmpty()) {
            m_db->execute(QStringLiteral("PRAGMA secure_delete = ON"), {});
            // All these rows are rewritten or none. After a rollback they still hold their
            // secrets, and the next load finds them again.
            const bool sealed = inTransaction([&] {
                for (const QString &id : std::as_const(m_rowsWithClearSecrets))
                    if (const auto plan = plans.value(id))
                        writePlanRow(*plan);
            });
            if (sealed)
                RVLOG_INFO(QStringLiteral("Moved the destination credentials of %1 backup plans into the password store")
                               .arg(m_rowsWithClearSecrets.size()));
            m_rowsWithClearSecrets.clear();
        }
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
    return plans;
}

// Updates the plan's row, or inserts one when there is none. Called inside inTransaction, which
// undoes the statements before it when this throws.
void RVMasterDBManager::writePlanRow(const RVBackupPlan &plan)
{
    QVariantList values;
    if (!valuesForBackupPlan(plan, &values))
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException),
                          QStringLiteral("Cannot make the values of backup plan %1").arg(plan.id()));
    const QStringList names = columns();
    QStringList assignments;
    for (const QString &name : names)
        assignments.append(RVSQLDatabase::quoted(name) + QStringLiteral(" = ?"));
    QVariantList bound = values;
    // The 13 column values fill the assignments in the order of columns(), and the id follows as
    // the 14th value for the WHERE clause.
    bound.append(plan.id());
    if (!m_db->execute(QStringLiteral("UPDATE %1 SET %2 WHERE \"ID\" = ?")
                           .arg(RVSQLDatabase::quoted(kBackupPlans), assignments.join(QStringLiteral(", "))),
                       bound)) {
        const QString reason = QStringLiteral("Update of backup plans table of master db failed. Reason: %1").arg(m_db->lastError());
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
    }
    // SQLite counts matched rows even when the values stay the same, so 0 here means that no row
    // has this id, and saving an unchanged plan does not insert a second one.
    if (m_db->changes() > 0)
        return;
    if (!m_db->insert(kBackupPlans, names, values)) {
        const QString reason = QStringLiteral("Insertion in backup plans table of master db failed. Reason: %1").arg(m_db->lastError());
        RVLOG_ERROR(reason);
        throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
    }
}

// Needs m_db open and m_dbMutex held. `work` reports a failure by throwing; returning normally
// leads to the commit. The result tells whether everything was committed.
bool RVMasterDBManager::inTransaction(const std::function<void()> &work)
{
    const bool done = RVLoggedFailures::run([&] {
        beginOrThrow(*m_db);
        work();
        commitOrThrow(*m_db);
    });
    // The depth is tested because the failure may have been the begin itself, which leaves nothing
    // to roll back.
    if (!done && m_db->transactionDepth() > 0)
        m_db->rollbackTransaction();
    return done;
}


void RVMasterDBManager::storeBackupPlans(const PlanMap &plans)
{
    QList<const RVBackupPlan *> list;
    // Null entries are left out. The plain pointers stay valid because the caller's map holds the
    // plans during the call. Rows of plans that are not in the map are kept; removeBackupPlan is
    // the way to drop one.
    for (const auto &plan : plans)
        if (plan)
            list.append(plan.get());
    storeRows(list);
}

void RVMasterDBManager::storeRows(const QList<const RVBackupPlan *> &plans)
{
    std::lock_guard lock(m_dbMutex);
    if (!ensureOpen())
        return;
    // The table is made or extended in the same transaction as the rows. One plan that cannot be
    // written undoes the whole batch, including the plans before it.
    inTransaction([&] {
        createBackupPlansTable();
        for (const RVBackupPlan *plan : plans)
            writePlanRow(*plan);
    });
}

void RVMasterDBManager::updateBackupPlan(const RVBackupPlan &plan)
{
    // Takes no lock of its own, as storeRows takes m_dbMutex.
    storeRows({&plan});
}

void RVMasterDBManager::removeBackupPlan(const QString &planId)
{
    std::lock_guard lock(m_dbMutex);
    if (!ensureOpen())
        return;
    const bool removed = inTransaction([&] {
        createBackupPlansTable();
        if (!m_db->execute(QStringLiteral("DELETE FROM %1 WHERE \"ID\" = ?").arg(RVSQLDatabase::quoted(kBackupPlans)), {planId}))
            throw RVException(QString::fromLatin1(kRVMasterDBManagerException),
                              QStringLiteral("Deletion in backup plans table of master db failed. Reason: %1").arg(m_db->lastError()));
    });
    // The secrets go only after the deletion is committed: if it fails, the plan is still there
    // and needs them. An id without a row counts as deleted too, so an item left over from earlier
    // is removed as well.
    if (removed)
        RVLoggedFailures::run([&] { RVDestinationSecrets::remove(planId); });
}

void RVMasterDBManager::loadGlobalSettings(RVGlobalSettings &registry)
{
    std::lock_guard lock(m_dbMutex);
    // Without the table the registry keeps what it holds.
    if (!ensureOpen() || !m_db->tableExists(kGlobalSettings))
        return;
    try {
        RVSQLCursor cursor = m_db->query(QStringLiteral("SELECT * FROM %1").arg(RVSQLDatabase::quoted(kGlobalSettings)),
                                         {}, RVSQLCursor::Mode::CacheAll);
        if (cursor.hasError())
            throw RVException(QString::fromLatin1(kRVMasterDBManagerException), cursor.error());
        // Cleared only after the query has succeeded, so a failed read does not empty the
        // registry.
        registry.clear();
        while (cursor.next()) {
            auto settings = RVGlobalSettingsInfo::globalSettingsInfo();
            settings->setUid(quint32(cursor.row().int64Value(col(kGlobalSettings, "Uid"))));
            settings->setAutodelete(cursor.row().int64Value(col(kGlobalSettings, "Autodelete")) != 0);
            registry.setUserSettings(settings);
        }
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
}

void RVMasterDBManager::storeGlobalSettings(const RVGlobalSettings &registry)
{
    std::lock_guard lock(m_dbMutex);
    if (!ensureOpen())
        return;
    inTransaction([&] {
        if (!m_db->tableExists(kGlobalSettings)
            && !m_db->createTable(kGlobalSettings, globalSettingsColumns(), globalSettingsDataTypes())) {
            const QString reason = QStringLiteral("Cannot create table %1 in master db. Reason: %2").arg(kGlobalSettings, m_db->lastError());
            RVLOG_ERROR(reason);
            throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
        }
        // Works on a copy, so the registry's lock is not held during the database work. It is
        // taken while m_dbMutex is held, as in loadGlobalSettings; taking the two in the opposite
        // order elsewhere could block both threads.
        const auto all = registry.allSettings();
        for (const auto &settings : all) {
            // Stored as a positive number, unlike the registry's key: user 4294967294 is written
            // as 4294967294, not -2.
            const qint64 uid = settings->uid();
            const qint64 autodelete = settings->autodelete() ? 1 : 0;
            bool ok = m_db->execute(QStringLiteral("UPDATE %1 SET \"Autodelete\" = ? WHERE \"Uid\" = ?")
                                        .arg(RVSQLDatabase::quoted(kGlobalSettings)),
                                    {autodelete, uid});
            // As in writePlanRow, no changed row means the user has none yet. Rows of users
            // missing from the registry are left alone.
            if (ok && m_db->changes() == 0)
                ok = m_db->insert(kGlobalSettings, globalSettingsColumns(), {uid, autodelete});
            if (!ok) {
                const QString reason = QStringLiteral("Cannot insert row in global settings table of master db. Reason: %1").arg(m_db->lastError());
                RVLOG_ERROR(reason);
                throw RVException(QString::fromLatin1(kRVMasterDBManagerException), reason);
            }
        }
    });
}
