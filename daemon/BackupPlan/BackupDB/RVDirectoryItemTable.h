#pragma once
// "Directories", "DeletedDirectories" and "AuxDirectories": 12 columns of folder items.

#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"
#include "kit/info/RVDirectoryItem.h"

class RVDirectoryItemTable : public RVFSItemTable {
public:
    // Null when the kind is not "Backup", "Aux" or "Deleted".
    static std::shared_ptr<RVDirectoryItemTable> initWithName(const QString &name, const QString &type);

    bool isFileTable() const override { return false; }
    uint32_t classMask() const override { return RVDirectoryItemTableMask; }

    std::shared_ptr<RVDirectoryItem> directoryItemWithRow(const RVSQLRow &row, uint32_t mask = RVFSItemAllAttributes) const
    {
        return std::static_pointer_cast<RVDirectoryItem>(fsItemWithRow(row, mask));
    }

protected:
    using RVFSItemTable::RVFSItemTable;
    RVFSItemPtr newItem() const override { return RVDirectoryItem::directoryItem(); }
};
