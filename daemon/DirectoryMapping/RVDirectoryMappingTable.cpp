/*
 * Translates between a folder node and its table row. Each 64-bit id is split into two 32-bit
 * halves, held in separate integer columns. The order given by columns() binds the other methods:
 * the types, the row values and the indexes into the prefixed names follow it, so a change of
 * order must be made in all of them.
 */
#include "daemon/DirectoryMapping/RVDirectoryMappingTable.h"

#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/sqlite/RVSQLRow.h"

RVDirectoryMappingTable::RVDirectoryMappingTable(const QString &name) : m_name(name)
{
    for (const QString &column : columns())
        m_prefixedColumns.append(QStringLiteral("%1.%2").arg(name, column));
}

QStringList RVDirectoryMappingTable::columns()
{
    return {QStringLiteral("DirectoryIdLo"), QStringLiteral("DirectoryIdHi"), QStringLiteral("DirectoryName"),
            QStringLiteral("ParentIdLo"), QStringLiteral("ParentIdHi")};
}

QStringList RVDirectoryMappingTable::dataTypes()
{
    const QString n = QLatin1String(RVSQLDatabase::IntegerType);
    const QString t = QLatin1String(RVSQLDatabase::TextType);
    return {n, n, t, n, n};
}

QVariantList RVDirectoryMappingTable::valuesForRow(const RVDirectoryNode &node) const
{
    // SQLite integers are signed, so an id with its top bit set would not fit as a positive
    // number. 0x8000000100000002 is stored as Lo 2 and Hi 2147483649.
    return {qint64(node.directoryId() & 0xFFFFFFFFu), qint64(node.directoryId() >> 32),
            node.directoryName().isNull() ? QVariant() : QVariant(node.directoryName()),
            qint64(node.parentId() & 0xFFFFFFFFu), qint64(node.parentId() >> 32)};
}

RVDirectoryNodePtr RVDirectoryMappingTable::directoryNodeWithRow(const RVSQLRow &row) const
{
    auto node = RVDirectoryNode::directoryNode();
    // Held in 64 bits so that the high half can be shifted by 32 below without losing its bits.
    const uint64_t idLo = row.uint32Value(m_prefixedColumns[0]);
    const uint64_t idHi = row.uint32Value(m_prefixedColumns[1]);
    const uint64_t parentLo = row.uint32Value(m_prefixedColumns[3]);
    const uint64_t parentHi = row.uint32Value(m_prefixedColumns[4]);
    node->setDirectoryId((idHi << 32) | idLo);
    node->setParentId((parentHi << 32) | parentLo);
    node->setDirectoryName(row.value(m_prefixedColumns[2]).toString());
    return node;
}
