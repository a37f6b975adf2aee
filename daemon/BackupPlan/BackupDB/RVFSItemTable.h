#pragma once
// A catalog item table: its name, kind, columns, declared types and index columns, and the
// conversion between items and rows. Attribute n of an item is column n and update-flag
// bit 1 << n; 64-bit values are stored as unsigned 32-bit halves Lo and Hi. A table object
// holds no connection: the catalog manager runs every statement.

#include "kit/info/RVFSItem.h"

#include <QStringList>
#include <QVariantList>

#include <memory>

class RVSQLPreparedStatement;

class RVDirectoryItem;
class RVFileItem;
class RVSQLRow;

inline constexpr char RVFSItemTableTypeBackup[] = "Backup";
inline constexpr char RVFSItemTableTypeAux[] = "Aux";
inline constexpr char RVFSItemTableTypeDeleted[] = "Deleted";

inline constexpr uint32_t RVFileItemTableMask = 0x1fff7;
inline constexpr uint32_t RVDirectoryItemTableMask = 0xc07f7;
inline constexpr uint32_t RVFSItemAllAttributes = 0xFFFFFFFFu;
inline constexpr int RVFSItemAttributeCount = 20;

class RVFSItemTable {
public:
    virtual ~RVFSItemTable();
    RVFSItemTable(const RVFSItemTable &) = delete;
    RVFSItemTable &operator=(const RVFSItemTable &) = delete;

    const QString &name() const { return m_name; }
    const QString &type() const { return m_type; }
    virtual bool isFileTable() const = 0;
    virtual uint32_t classMask() const = 0;

    // Every column of the table in bit order, and their declared types.
    const QStringList &columns() const;
    const QStringList &dataTypes() const;
    QStringList uniqueIndexColumns() const;
    QStringList nonuniqueIndexColumns() const;
    QStringList compositeIndexColumns() const;

    // The column of attribute index 0..19, a null string for any other index.
    static QString columnForFSItemAttribute(int index);
    // The columns of (mask & class mask), in column order.
    QStringList columnsForFSItemAttributes(uint32_t mask) const;
    QStringList columnsForRow(const RVFSItem &item) const;
    QVariantList allValuesForRow(const RVFSItem &item) const;
    // Binds the same values, in the same order, to the statement's parameters first..first+n-1,
    // by type (a statement of several rows takes each row's values after the previous row's).
    void bindAllValuesForRow(const RVFSItem &item, RVSQLPreparedStatement &statement, int first = 1) const;
    QVariantList valuesForRow(const RVFSItem &item) const;
    // The name under which result rows hold a column: "Table.Column".
    const QString &prefixedColumn(int index) const { return m_allColumnsPrefixed[index]; }
    QString prefixedColumn(const QString &column) const { return m_name + QLatin1Char('.') + column; }

    // An item of the table's class from all its columns, or from the columns of a mask.
    RVFSItemPtr fsItemWithRow(const RVSQLRow &row) const { return fsItemWithRow(row, RVFSItemAllAttributes); }
    RVFSItemPtr fsItemWithRow(const RVSQLRow &row, uint32_t mask) const;

    // The difference between the columns a database reports and ours, for a migration.
    void updateStructInfo(const QStringList &existingColumns, const QStringList &existingTypes,
                          QStringList *columnsToAdd, QStringList *dataTypesToAdd, QStringList *columnsToDrop) const;
    // The value a newly added column gets in every existing row (invalid means NULL).
    static QVariant defaultColumnValue(const QString &column);

    // The numeric and text declared types.
    static QString numberType();
    static QString textType();

protected:
    RVFSItemTable(const QString &name, const QString &type);
    virtual RVFSItemPtr newItem() const = 0;

private:
    // The values of the attributes of (mask & class mask), in column order.
    QVariantList valuesOfAttributes(const RVFSItem &item, uint32_t mask) const;
    // `file` and `dir` are the item seen as either kind (null when it is not).
    static QVariant valueOfAttribute(const RVFSItem &item, const RVFileItem *file, const RVDirectoryItem *dir, int index);

    QString m_name;
    QString m_type;
    QString m_allColumnsPrefixed[RVFSItemAttributeCount];
};

using RVFSItemTablePtr = std::shared_ptr<RVFSItemTable>;
