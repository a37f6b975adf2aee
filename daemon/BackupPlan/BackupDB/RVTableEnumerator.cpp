/*
 * Counts the table once at construction, then serves items from a page buffer that nextObject()
 * refills from the database when it runs dry. Database exceptions are logged and end the
 * enumeration, so callers see the same null as at a normal end. Nothing rewinds, and the state has
 * no lock: one enumerator serves one pass, by one thread at a time.
 */
#include "daemon/BackupPlan/BackupDB/RVTableEnumerator.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

RVTableEnumerator::RVTableEnumerator(std::shared_ptr<RVBackupDBManager> dbManager, RVFSItemTablePtr table,
                                     uint32_t attributes, bool cacheAllData)
    : m_attributes(attributes), m_cacheAllData(cacheAllData), m_table(std::move(table)), m_dbManager(std::move(dbManager))
{
    try {
        m_count = m_dbManager->numberOfFSItemsFromTable(m_table, 0, 0);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        m_count = 0;
    }
    m_recordsLeft = m_count;
}

std::unique_ptr<RVTableEnumerator> RVTableEnumerator::tableEnumeratorWithDBManager(std::shared_ptr<RVBackupDBManager> dbManager,
                                                                                   RVFSItemTablePtr table, uint32_t attributes,
                                                                                   bool cacheAllData)
{
    return std::make_unique<RVTableEnumerator>(std::move(dbManager), std::move(table), attributes, cacheAllData);
}

void RVTableEnumerator::end()
{
    // With no records left, later nextObject() calls return null without another query; count()
    // keeps its value.
    m_recordsLeft = 0;
    m_currentFetchRecordsLeft = 0;
    m_fsItems.clear();
}

RVFSItemPtr RVTableEnumerator::nextObject()
{
    if (m_currentFetchRecordsLeft > 0) {
        --m_currentFetchRecordsLeft;
        return m_fsItems[m_currentFetchRecordsOffset++];
    }
    if (m_recordsLeft == 0 || m_lastPage) {
        end();
        return nullptr;
    }
    // Never 0, since setFetchLimit() turns 0 into 1. With 4500 records and the default limit, full
    // pages ask for 2000, 2000 and 500.
    const uint32_t n = std::min(m_recordsLeft, m_fetchLimit);
    m_fsItems.clear();
    try {
        uint32_t start = m_lastRecordUID + 1;
        m_fsItems = m_dbManager->getFSItemsFromTable_forAttributes(m_table, m_attributes, m_cacheAllData, start, n);
        if (!m_fsItems.empty())
            m_lastRecordUID = start;
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        m_fsItems.clear();
    }
    if (m_fsItems.empty()) {
        end();
        return nullptr;
    }
    // A short page (rows deleted since the count) is still handed out; it is the last one.
    if (m_fsItems.size() < n)
        m_lastPage = true;
    m_recordsLeft -= uint32_t(m_fsItems.size());
    // Item 0 is returned right here, so a page of 500 leaves 499 from index 1. The empty case has
    // returned above, so the subtraction cannot wrap.
    m_currentFetchRecordsOffset = 1;
    m_currentFetchRecordsLeft = uint32_t(m_fsItems.size()) - 1;
    return m_fsItems[0];
}

RVFSItemArray RVTableEnumerator::allObjects()
{
    RVFSItemArray all;
    // Collects only what earlier nextObject() calls left, and stops short if a page fails.
    while (auto item = nextObject())
        all.push_back(item);
    return all;
}
