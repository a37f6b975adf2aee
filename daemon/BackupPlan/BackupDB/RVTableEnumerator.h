#pragma once
// Hands out every item of one catalog table, a page at a time, paging by row id so that rows
// inserted or deleted between pages shift nothing. It never hands out more items than the
// table held when it was made.

#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"

#include <memory>

class RVBackupDBManager;

class RVTableEnumerator {
public:
    RVTableEnumerator(std::shared_ptr<RVBackupDBManager> dbManager, RVFSItemTablePtr table, uint32_t attributes,
                      bool cacheAllData);
    static std::unique_ptr<RVTableEnumerator> tableEnumeratorWithDBManager(std::shared_ptr<RVBackupDBManager> dbManager,
                                                                           RVFSItemTablePtr table, uint32_t attributes,
                                                                           bool cacheAllData);

    void setFetchLimit(uint32_t limit) { m_fetchLimit = limit ? limit : 1; }
    RVFSItemPtr nextObject();
    RVFSItemArray allObjects();
    uint32_t count() const { return m_count; }

private:
    void end();

    uint32_t m_count = 0;
    uint32_t m_fetchLimit = 2000;
    uint32_t m_recordsLeft = 0;
    uint32_t m_currentFetchRecordsLeft = 0;
    uint32_t m_currentFetchRecordsOffset = 0;
    uint32_t m_lastRecordUID = 0;
    uint32_t m_attributes;
    bool m_cacheAllData;
    bool m_lastPage = false;
    RVFSItemArray m_fsItems;
    RVFSItemTablePtr m_table;
    std::shared_ptr<RVBackupDBManager> m_dbManager;
};
