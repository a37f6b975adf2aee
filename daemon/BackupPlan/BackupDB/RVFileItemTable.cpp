/*
 * Creates a file item table for the three known kinds and gives null for other types, so callers
 * check the result before using it.
 */
#include "daemon/BackupPlan/BackupDB/RVFileItemTable.h"

namespace {
bool knownKind(const QString &type)
{
    return type == QLatin1String(RVFSItemTableTypeBackup) || type == QLatin1String(RVFSItemTableTypeAux)
           || type == QLatin1String(RVFSItemTableTypeDeleted);
}
} // namespace

std::shared_ptr<RVFileItemTable> RVFileItemTable::initWithName(const QString &name, const QString &type)
{
    if (!knownKind(type))
        return nullptr;
    return std::shared_ptr<RVFileItemTable>(new RVFileItemTable(name, type));
}
