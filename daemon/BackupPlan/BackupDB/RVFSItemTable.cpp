/*
 * Translates items into column lists and row values and rebuilds items from rows, all by attribute
 * number. A mask selects attributes, is cut down to the table's classMask(), and is walked from
 * the lowest bit up, so columns, types and values made from the same mask match position by
 * position. Writing goes through valueOfAttribute() as variants or through bindAllValuesForRow()
 * straight into a statement; reading goes through fsItemWithRow() by "Table.Column" names. Table
 * objects do not change once built, and what they share is a cache of column lists behind a mutex.
 */
#include "daemon/BackupPlan/BackupDB/RVFSItemTable.h"

#include "platform/sqlite/RVSQLPreparedStatement.h"

#include "kit/info/RVDirectoryItem.h"
#include "kit/info/RVFileItem.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/sqlite/RVSQLRow.h"

#include <QHash>

#include <mutex>

namespace {

// The position in this array is the attribute number, and the switches, isTextAttribute(),
// fsItemWithRow() and the class masks all depend on it. SizeLo, for example, is index 11 and so
// bit 0x800. An entry put in the middle would shift the meaning of every later number.
const char *const kColumns[RVFSItemAttributeCount] = {
    "ParentIdLo", "ParentIdHi", "Name", "Path", "POSIXPermissions", "OwnerUID", "OwnerGID", "BackupFlags",
    "SpotlightComments", "MacAttributes", "LastModifiedDate", "SizeLo", "SizeHi", "ResForkSizeLo", "ResForkSizeHi",
    "FileType", "CreatorCode", "Checksum", "DirectoryIdLo", "DirectoryIdHi"};

// These are Name, Path, SpotlightComments and Checksum. LastModifiedDate is declared with the
// number type although its value is a double.
bool isTextAttribute(int index)
{
    return index == 2 || index == 3 || index == 8 || index == 17;
}

// Entry i of types belongs to entry i of columns.
struct ColumnLists {
    QStringList columns;
    QStringList types;
};

// The column lists of a class mask, built once per distinct mask and shared.
const ColumnLists &listsForMask(uint32_t mask)
{
    static std::mutex lock;
    // Callers keep a reference after the lock is released. That holds because entries are never
    // removed and the lists sit behind shared pointers: when the hash grows it moves the pointers,
    // not the lists.
    static QHash<uint32_t, std::shared_ptr<ColumnLists>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(mask);
    if (it != cache.end())
        return **it;
    auto lists = std::make_shared<ColumnLists>();
    for (int i = 0; i < RVFSItemAttributeCount; ++i) {
        if (mask & (1u << i)) {
            lists->columns.append(QLatin1String(kColumns[i]));
            lists->types.append(isTextAttribute(i) ? RVFSItemTable::textType() : RVFSItemTable::numberType());
        }
    }
    cache.insert(mask, lists);
    return *lists;
}

// A null string is stored as NULL, while an empty string that is not null stays text.
QVariant text(const QString &s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

} // namespace

// The prefixed names are built once here so that reading a row need not put them together for each
// column. In a table named "Files", index 2 becomes "Files.Name".
RVFSItemTable::RVFSItemTable(const QString &name, const QString &type) : m_name(name), m_type(type)
{
    for (int i = 0; i < RVFSItemAttributeCount; ++i)
        m_allColumnsPrefixed[i] = QStringLiteral("%1.%2").arg(name, QLatin1String(kColumns[i]));
}

RVFSItemTable::~RVFSItemTable() = default;

QString RVFSItemTable::numberType()
{
    return QLatin1String(RVSQLDatabase::IntegerType);
}

QString RVFSItemTable::textType()
{
    return QLatin1String(RVSQLDatabase::TextType);
}

const QStringList &RVFSItemTable::columns() const
{
    return listsForMask(classMask()).columns;
}

const QStringList &RVFSItemTable::dataTypes() const
{
    return listsForMask(classMask()).types;
}

QStringList RVFSItemTable::uniqueIndexColumns() const
{
    return {};
}

QStringList RVFSItemTable::nonuniqueIndexColumns() const
{
    // The scan tables get a row per scanned item and are read only by row id and through the
    // composite index (the scan diff's joins): more indexes would only slow the intake. The
    // others page through one folder's rows in row id order, which an index on the parent's
    // low half gives without a sort (each of its entries ends with the row id). Every other
    // look-up goes through the composite index, and none by the high half or the name alone
    // (a name search matches inside names, which no index serves).
    if (m_type == QLatin1String(RVFSItemTableTypeAux))
        return {};
    return {QStringLiteral("ParentIdLo")};
}

// The order matters: with both parent halves in front, the index serves a search for one name in a
// folder as well as one for the folder's whole content.
QStringList RVFSItemTable::compositeIndexColumns() const
{
    return {QStringLiteral("ParentIdLo"), QStringLiteral("ParentIdHi"), QStringLiteral("Name")};
}

QString RVFSItemTable::columnForFSItemAttribute(int index)
{
    if (index < 0 || index >= RVFSItemAttributeCount)
        return QString();
    return QLatin1String(kColumns[index]);
}

// Bits the class does not have are dropped. The mask 0x804 asks for Name and SizeLo: a file table
// returns both, a folder table only Name.
QStringList RVFSItemTable::columnsForFSItemAttributes(uint32_t mask) const
{
    return listsForMask(mask & classMask()).columns;
}

// Pairs with valuesForRow(), which uses the same update flags. The flags must not change between
// the two calls, or columns and values no longer match.
QStringList RVFSItemTable::columnsForRow(const RVFSItem &item) const
{
    return columnsForFSItemAttributes(item.updateFlags());
}

// Must stay in step with the switch in bindAllValuesForRow(), which writes the same attributes.
// Attributes that belong to the other kind of item come out as 0 rather than NULL.
QVariant RVFSItemTable::valueOfAttribute(const RVFSItem &item, const RVFileItem *file, const RVDirectoryItem *dir, int index)
{
    switch (index) {
    case 0: return qint64(item.parentId() & 0xFFFFFFFFu);
    case 1: return qint64(item.parentId() >> 32);
    case 2: return text(item.name());
    case 3: return text(item.path());
    case 4: return qint64(item.POSIXPermissions());
    case 5: return qint64(item.ownerUID());
    case 6: return qint64(item.ownerGID());
    case 7: return qint64(item.backupFlags());
    case 8: return text(item.spotlightComments());
    case 9: return qint64(item.macAttributes());
    case 10: return item.lastModifiedDate();
    case 11: return qint64(file ? file->size() & 0xFFFFFFFFu : 0);
    case 12: return qint64(file ? file->size() >> 32 : 0);
    case 13: return qint64(file ? file->resForkSize() & 0xFFFFFFFFu : 0);
    case 14: return qint64(file ? file->resForkSize() >> 32 : 0);
    case 15: return qint64(file ? file->fileType() : 0);
    case 16: return qint64(file ? file->creatorCode() : 0);
    case 17: return QVariant();
    case 18: return qint64(dir ? dir->directoryId() & 0xFFFFFFFFu : 0);
    case 19: return qint64(dir ? dir->directoryId() >> 32 : 0);
    default: return QVariant();
    }
}

// Ignores the item's update flags and gives a value for every column of the table, in the order of
// columns().
QVariantList RVFSItemTable::allValuesForRow(const RVFSItem &item) const
{
    return valuesOfAttributes(item, classMask());
}

void RVFSItemTable::bindAllValuesForRow(const RVFSItem &item, RVSQLPreparedStatement &statement, int first) const
{
    // The values of valueOfAttribute, bound straight (this runs for every row a scan writes).
    const auto *file = dynamic_cast<const RVFileItem *>(&item);
    const auto *dir = file ? nullptr : dynamic_cast<const RVDirectoryItem *>(&item);
    const uint64_t size = file ? file->size() : 0;
    const uint64_t resFork = file ? file->resForkSize() : 0;
    const uint64_t directoryId = dir ? dir->directoryId() : 0;
    const uint32_t m = classMask();
    // Starts one below because the index is raised before each bind, and only for columns the
    // class has. Folder and file tables both lack Path (bit 3), so POSIXPermissions, attribute 4,
    // lands on parameter first + 3. A file row takes 16 parameters, so a second row in the same
    // statement starts at 17 when the first started at 1.
    int index = first - 1;
    for (int i = 0; i < RVFSItemAttributeCount; ++i) {
        if (!(m & (1u << i)))
            continue;
        ++index;
        switch (i) {
        case 0: statement.bindInt64(index, qint64(item.parentId() & 0xFFFFFFFFu)); break;
        case 1: statement.bindInt64(index, qint64(item.parentId() >> 32)); break;
        case 2: statement.bindText(index, item.name()); break;
        case 3: statement.bindText(index, item.path()); break;
        case 4: statement.bindInt64(index, qint64(item.POSIXPermissions())); break;
        case 5: statement.bindInt64(index, qint64(item.ownerUID())); break;
        case 6: statement.bindInt64(index, qint64(item.ownerGID())); break;
        case 7: statement.bindInt64(index, qint64(item.backupFlags())); break;
        case 8: statement.bindText(index, item.spotlightComments()); break;
        case 9: statement.bindInt64(index, qint64(item.macAttributes())); break;
        case 10: statement.bindDouble(index, item.lastModifiedDate()); break;
        case 11: statement.bindInt64(index, qint64(size & 0xFFFFFFFFu)); break;
        case 12: statement.bindInt64(index, qint64(size >> 32)); break;
        case 13: statement.bindInt64(index, qint64(resFork & 0xFFFFFFFFu)); break;
        case 14: statement.bindInt64(index, qint64(resFork >> 32)); break;
        case 15: statement.bindInt64(index, qint64(file ? file->fileType() : 0)); break;
        case 16: statement.bindInt64(index, qint64(file ? file->creatorCode() : 0)); break;
        case 18: statement.bindInt64(index, qint64(directoryId & 0xFFFFFFFFu)); break;
        case 19: statement.bindInt64(index, qint64(directoryId >> 32)); break;
        default: statement.bindNull(index); break; // the checksum, never kept
        }
    }
}

QVariantList RVFSItemTable::valuesForRow(const RVFSItem &item) const
{
    return valuesOfAttributes(item, item.updateFlags());
}

// The casts are made once per item here and handed to valueOfAttribute(), instead of being
// repeated for every attribute.
QVariantList RVFSItemTable::valuesOfAttributes(const RVFSItem &item, uint32_t mask) const
{
    const auto *file = dynamic_cast<const RVFileItem *>(&item);
    const auto *dir = dynamic_cast<const RVDirectoryItem *>(&item);
    const uint32_t m = mask & classMask();
    QVariantList values;
    values.reserve(RVFSItemAttributeCount);
    for (int i = 0; i < RVFSItemAttributeCount; ++i)
        if (m & (1u << i))
            values.append(valueOfAttribute(item, file, dir, i));
    return values;
}

// Starts from a fresh item of the table's class and sets the common attributes that the mask
// allows and the row holds; the rest keep what newItem() gave them. The parent id is the
// exception: it is always set, with 0 in place of an absent half.
RVFSItemPtr RVFSItemTable::fsItemWithRow(const RVSQLRow &row, uint32_t mask) const
{
    RVFSItemPtr item = newItem();
    const uint32_t m = mask & classMask();
    auto present = [&](int i) { return (m & (1u << i)) && row.value(m_allColumnsPrefixed[i]).isValid(); };
    // Returns 64 bits so that the high halves can be shifted by 32 without losing them. Hi 1 and
    // Lo 5 give 4294967301.
    auto half = [&](int i) -> uint64_t { return row.uint32Value(m_allColumnsPrefixed[i]); };
    const uint64_t lo = present(0) ? half(0) : 0;
    const uint64_t hi = present(1) ? half(1) : 0;
    item->setParentId((hi << 32) | lo);
    if (present(2))
        item->setName(row.value(m_allColumnsPrefixed[2]).toString());
    if (present(3))
        item->setPath(row.value(m_allColumnsPrefixed[3]).toString());
    if (present(4))
        item->setPOSIXPermissions(uint16_t(half(4) & 0xFFFF));
    if (present(5))
        item->setOwnerUID(uint32_t(half(5)));
    if (present(6))
        item->setOwnerGID(uint32_t(half(6)));
    if (present(7))
        item->setBackupFlags(uint32_t(half(7)));
    if (present(8))
        item->setSpotlightComments(row.value(m_allColumnsPrefixed[8]).toString());
    if (present(9))
        item->setMacAttributes(uint8_t(half(9) & 0xFF));
    if (present(10))
        item->setLastModifiedDate(row.doubleValue(m_allColumnsPrefixed[10]));
    // The class that newItem() created decides which group of fields is read, not the columns
    // found in the row.
    if (auto *file = dynamic_cast<RVFileItem *>(item.get())) {
        file->setSize((half(12) << 32) | half(11));
        file->setResForkSize((half(14) << 32) | half(13));
        if (row.value(m_allColumnsPrefixed[15]).isValid())
            file->setFileType(uint32_t(half(15)));
        if (row.value(m_allColumnsPrefixed[16]).isValid())
            file->setCreatorCode(uint32_t(half(16)));
    } else if (auto *dir = dynamic_cast<RVDirectoryItem *>(item.get())) {
        dir->setDirectoryId((half(19) << 32) | half(18));
    }
    return item;
}

// Any of the three output lists may be null, and results are appended to what they hold. The two
// lists of additions are filled in step, so entry i of one belongs to entry i of the other. The
// existing types are not used, so a column whose declared type differs is not reported.
void RVFSItemTable::updateStructInfo(const QStringList &existingColumns, const QStringList &,
                                     QStringList *columnsToAdd, QStringList *dataTypesToAdd,
                                     QStringList *columnsToDrop) const
{
    const QStringList &ours = columns();
    const QStringList &types = dataTypes();
    if (columnsToAdd || dataTypesToAdd) {
        for (int i = 0; i < ours.size(); ++i) {
            if (existingColumns.contains(ours[i]))
                continue;
            if (columnsToAdd)
                columnsToAdd->append(ours[i]);
            if (dataTypesToAdd)
                dataTypesToAdd->append(types[i]);
        }
    }
    if (columnsToDrop) {
        // The row id column is not among ours, yet must not be offered for dropping. Its name is
        // compared without regard to case.
        for (const QString &column : existingColumns)
            if (!ours.contains(column) && column.compare(QLatin1String(RVSQLDatabase::RowIdColumn), Qt::CaseInsensitive) != 0)
                columnsToDrop->append(column);
    }
}

// A newly added date starts as 0.0 in existing rows; every other column gets the invalid variant.
QVariant RVFSItemTable::defaultColumnValue(const QString &column)
{
    if (column == QLatin1String("LastModifiedDate"))
        return 0.0;
    return QVariant();
}
