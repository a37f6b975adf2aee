/*
 * Moves the directory-id tree to and from its database. A store inserts all pending folders in one
 * transaction and only after the commit tells the tree that they are persistent. A load reads the
 * table page by page into the tree's pool and links the nodes at the end, since a row may come
 * before that of its parent. Inside both, a failure is raised as an RVException and caught in the
 * same method, which logs it and rolls back. m_dbMutex guards the database handle.
 */
#include "daemon/DirectoryMapping/RVDirectoryMappingDBManager.h"

#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
constexpr char kException[] = "RVDirectoryMappingDBManagerException";

// Raising instead of returning lets each failed step leave the nested loops and reach the one
// rollback in the caller's catch block.
[[noreturn]] void raiseLogged(const QString &text)
{
    RVLOG_ERROR(text);
    RVException::raise(QLatin1String(kException), text);
}
} // namespace

RVDirectoryMappingDBManager::RVDirectoryMappingDBManager(const QString &path)
    : m_db(std::make_unique<RVSQLDatabase>(path)), m_table(QStringLiteral("DirectoryMapping"))
{
}

void RVDirectoryMappingDBManager::open()
{
    std::lock_guard lock(m_dbMutex);
    RVSQLDatabase::makePrivateFolder(QFileInfo(m_db->path()).absolutePath());
    if (!m_db->open()) {
        RVLOG_ERROR(QStringLiteral("Cannot open the directory mapping database %1: %2").arg(m_db->path(), m_db->lastError()));
        return;
    }
    if (!m_db->tableExists(m_table.name())
        && !m_db->createTable(m_table.name(), RVDirectoryMappingTable::columns(), RVDirectoryMappingTable::dataTypes()))
        RVLOG_ERROR(QStringLiteral("Creation of table \"%1\" failed. Reason: %2").arg(m_table.name(), m_db->lastError()));
}

void RVDirectoryMappingDBManager::close()
{
    std::lock_guard lock(m_dbMutex);
    m_db->close();
}

bool RVDirectoryMappingDBManager::isOpen()
{
    std::lock_guard lock(m_dbMutex);
    return m_db->isOpen();
}

void RVDirectoryMappingDBManager::storeDirectoryMapping(RVDirectoryMapping &mapping)
{
    // Locks the tree until one of the end calls below, so no folder can be added between the walk
    // and the move to the persistent map.
    mapping.beginIteration();
    bool stored = false;
    {
        std::lock_guard lock(m_dbMutex);
        try {
            if (!m_db->beginTransaction())
                raiseLogged(QStringLiteral("Begin transaction failed. Reason: %1").arg(m_db->lastError()));
            const QStringList columns = RVDirectoryMappingTable::columns();
            while (RVDirectoryNodePtr node = mapping.fetchCachedDirectory()) {
                if (!m_db->insert(m_table.name(), columns, m_table.valuesForRow(*node)))
                    raiseLogged(QStringLiteral("Insertion in table \"%1\" failed. Reason: %2").arg(m_table.name(), m_db->lastError()));
            }
            if (!m_db->commitTransaction())
                raiseLogged(QStringLiteral("Commit transaction failed. Reason: %1").arg(m_db->lastError()));
            stored = true;
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
            // The failure may have been that of beginTransaction itself, in which case there is
            // nothing to roll back.
            if (m_db->transactionDepth() > 0)
                m_db->rollbackTransaction();
        }
    }
    // After a failure the folders stay pending and the next store inserts them again.
    if (stored)
        mapping.endIterationMakePersistent();
    else
        mapping.endIteration();
}

void RVDirectoryMappingDBManager::loadDirectoryMapping(RVDirectoryMapping &mapping)
{
    std::lock_guard lock(m_dbMutex);
    if (RVLoggerCfg::getLogger().isInfoEnabled())
        RVLOG_INFO(QStringLiteral("Starting to load directory mapping. Date is %1").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
    qint64 total = 0;
    try {
        if (!m_db->beginTransaction())
            raiseLogged(QStringLiteral("Begin transaction. Reason: %1").arg(m_db->lastError()));
        // Pages continue after the last row id seen instead of counting an offset, so a later page
        // need not step over the earlier rows. Table and column names are put into the text, while
        // the values are bound.
        const QString sql = QStringLiteral("SELECT %1.%2, %1.DirectoryIdLo, %1.DirectoryIdHi, %1.DirectoryName, "
                                           "%1.ParentIdLo, %1.ParentIdHi FROM %1 WHERE %1.%2 > ? ORDER BY %1.%2 LIMIT ?")
                                .arg(m_table.name(), QLatin1String(RVSQLDatabase::RowIdColumn));
        const QString rowIdName = m_table.name() + QLatin1Char('.') + QLatin1String(RVSQLDatabase::RowIdColumn);
        qint64 last = 0;
        while (true) {
            RVSQLCursor cursor = m_db->query(sql, {last, LoadPageSize}, RVSQLCursor::Mode::OnDemand);
            std::vector<RVDirectoryNodePtr> nodes;
            nodes.reserve(LoadPageSize);
            while (cursor.next()) {
                nodes.push_back(m_table.directoryNodeWithRow(cursor.row()));
                last = std::max(last, cursor.row().int64Value(rowIdName));
            }
            // Must come before the length test below: a page cut short by an error would otherwise
            // pass for the last one.
            if (cursor.hasError())
                raiseLogged(QStringLiteral("Cannot load directory mapping. Reason: %1").arg(cursor.error()));
            // Marked persistent because these rows exist already; as pending nodes they would be
            // inserted a second time by the next store.
            mapping.addDirectoryNodesToPool(nodes, true);
            total += qint64(nodes.size());
            // A short page is the last: 12000 rows come as 5000, 5000 and 2000. With exactly 10000
            // rows a third, empty page ends the loop.
            if (int(nodes.size()) < LoadPageSize)
                break;
        }
        if (!m_db->commitTransaction())
            raiseLogged(QStringLiteral("Commit transaction failed. Reason: %1").arg(m_db->lastError()));
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        if (m_db->transactionDepth() > 0)
            m_db->rollbackTransaction();
        // The folders read so far are still linked where their parents are known.
        mapping.collapseNodePool();
        return;
    }
    if (!mapping.collapseNodePool())
        RVLOG_WARN(QStringLiteral("Some folders of the directory mapping have no known parent"));
    if (RVLoggerCfg::getLogger().isInfoEnabled())
        RVLOG_INFO(QStringLiteral("Ending the load directory mapping. Date is %1. Number of records %2")
                       .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                       .arg(total));
}
