#pragma once
// "DirectoryMapping.db": stores the folders the directory-id tree added since its last store
// and reads every stored folder back at start-up. Failures are logged, never passed on.

#include "daemon/DirectoryMapping/RVDirectoryMappingTable.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <memory>
#include <mutex>

class RVDirectoryMapping;

class RVDirectoryMappingDBManager {
public:
    static constexpr int LoadPageSize = 5000;
    static constexpr int StoreBatchSize = 500;

    explicit RVDirectoryMappingDBManager(const QString &path);

    void open();
    void close();
    bool isOpen();
    void storeDirectoryMapping(RVDirectoryMapping &mapping);
    void loadDirectoryMapping(RVDirectoryMapping &mapping);

private:
    std::unique_ptr<RVSQLDatabase> m_db;
    RVDirectoryMappingTable m_table;
    std::mutex m_dbMutex;
};
