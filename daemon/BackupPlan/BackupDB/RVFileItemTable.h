#pragma once
// "Files", "DeletedFiles" and "AuxFiles": 16 columns of file items.

#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"
#include "kit/info/RVFileItem.h"

class RVFileItemTable : public RVFSItemTable {
public:
    // Null when the kind is not "Backup", "Aux" or "Deleted".
    static std::shared_ptr<RVFileItemTable> initWithName(const QString &name, const QString &type);

    bool isFileTable() const override { return true; }
    uint32_t classMask() const override { return RVFileItemTableMask; }

    std::shared_ptr<RVFileItem> fileItemWithRow(const RVSQLRow &row, uint32_t mask = RVFSItemAllAttributes) const
    {
        return std::static_pointer_cast<RVFileItem>(fsItemWithRow(row, mask));
    }

protected:
    using RVFSItemTable::RVFSItemTable;
    RVFSItemPtr newItem() const override { return RVFileItem::fileItem(); }
};
