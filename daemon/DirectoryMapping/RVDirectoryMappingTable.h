#pragma once
// The table "DirectoryMapping": one row per stored folder of the directory-id tree.

#include "daemon/DirectoryMapping/RVDirectoryNode.h"

#include <QStringList>
#include <QVariantList>

class RVSQLRow;

class RVDirectoryMappingTable {
public:
    explicit RVDirectoryMappingTable(const QString &name);

    const QString &name() const { return m_name; }
    static QStringList columns();
    static QStringList dataTypes();
    // The five column values of a node: id halves, name, parent id halves.
    QVariantList valuesForRow(const RVDirectoryNode &node) const;
    // A new, unlinked node from a result row.
    RVDirectoryNodePtr directoryNodeWithRow(const RVSQLRow &row) const;
    const QStringList &prefixedColumns() const { return m_prefixedColumns; }

private:
    QString m_name;
    QStringList m_prefixedColumns;
};
