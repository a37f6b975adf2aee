/*
 * Runs RVSQLDatabase against real SQLite files in temporary folders and checks what it leaves on
 * disk, what it returns and how it reports failure. Most tests start from an OpenDB, a fresh open
 * database with an empty Items table. They write through insert, execute or a prepared statement
 * and read back through a cursor, which has to be moved with next() before row() is read. Failures
 * come back as false, an invalid statement or a cursor with hasError(), and the text is in
 * lastError().
 */
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/files/RVFileName.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace {

// The member order matters: db takes its path from folder, so folder is built first and, in
// reverse, removed only after db is gone. The constructor uses EXPECT because the ASSERT macros
// cannot be used in one; a failed setup is reported, but the test body still runs.
struct OpenDB {
    TemporaryFolder folder;
    RVSQLDatabase db{folder.filePath(QStringLiteral("DB/test.db"))};
    OpenDB()
    {
        // The database file lies inside DB, so the folder is made before open() is called.
        EXPECT_TRUE(RVSQLDatabase::makePrivateFolder(folder.filePath(QStringLiteral("DB"))));
        EXPECT_TRUE(db.open()) << db.lastError().toStdString();
        // Only Lo and Name are asked for. The RecordUID column that the tests select and sort by
        // is added by createTable itself, ahead of these two.
        EXPECT_TRUE(db.createTable(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")},
                                   {RVSQLDatabase::IntegerType, RVSQLDatabase::TextType}));
    }
    // The table name is pasted into the SQL because SQLite cannot bind an identifier as a
    // parameter, so pass plain names only. A query that yields no row gives -1, which keeps a
    // failure apart from an empty table's 0.
    qint64 count(const QString &table = QStringLiteral("Items"))
    {
        RVSQLCursor c = db.query(QStringLiteral("SELECT COUNT(*) AS Total FROM %1").arg(table));
        return c.next() ? c.row().value(QStringLiteral("Total")).toLongLong() : -1;
    }
};

// lstat looks at a link itself rather than at its target. The mask keeps only the permission bits,
// and a path that cannot be read gives 0, which matches neither 0700 nor 0600 and so fails the
// check.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(RVSQLDatabase, FilesArePrivateAndWalIsOn)
{
    OpenDB t;
    EXPECT_EQ(modeOf(t.folder.filePath(QStringLiteral("DB"))), 0700u);
    EXPECT_EQ(modeOf(t.db.path()), 0600u);
    RVSQLCursor mode = t.db.query(QStringLiteral("PRAGMA journal_mode"));
    ASSERT_TRUE(mode.next());
    EXPECT_EQ(mode.row().valueAt(0).toString(), QStringLiteral("wal"));
    // Unlike WAL mode, which is stored in the file, synchronous belongs to the connection, so it
    // has to be read through t.db and not through a second one.
    RVSQLCursor sync = t.db.query(QStringLiteral("PRAGMA synchronous"));
    ASSERT_TRUE(sync.next());
    EXPECT_EQ(sync.row().valueAt(0).toInt(), 1); // NORMAL
}

TEST(RVSQLDatabase, RefusesSymlinkAndNonDatabase)
{
    TemporaryFolder folder;
    const QString target = folder.filePath(QStringLiteral("target.db"));
    const QString link = folder.filePath(QStringLiteral("link.db"));
    // The target does not exist, so the link dangles. Opening it for creation would make
    // target.db; that this file is still absent afterwards shows that nothing was created through
    // the link.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    RVSQLDatabase viaLink(link);
    EXPECT_FALSE(viaLink.open());
    EXPECT_FALSE(QFile::exists(target));

    const QString junk = folder.filePath(QStringLiteral("junk.db"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These bytes do not begin with the SQLite header. SQLite looks at the header only when it
    // first reads the file, so open() can fail here only if it also reads. The file is closed
    // first so that the bytes are on disk by then.
    f.write(QByteArray(4096, 'x'));
    f.close();
    RVSQLDatabase notDb(junk);
    EXPECT_FALSE(notDb.open());
    EXPECT_FALSE(notDb.lastError().isEmpty());

    // The default mode creates a file that is not there, as OpenDB relies on; ExistingOnly must
    // not.
    RVSQLDatabase missing(folder.filePath(QStringLiteral("missing.db")));
    EXPECT_FALSE(missing.open(RVSQLDatabase::OpenMode::ExistingOnly));
}

TEST(RVSQLDatabase, RowsNameColumnsByTableAndKeepValueKinds)
{
    OpenDB t;
    qint64 rowId = 0;
    // 4294967295 does not fit a signed 32-bit integer and would come back as -1 if it were
    // narrowed on the way. The quote and the DROP TABLE in the name must arrive as plain data.
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")},
                            {QVariant::fromValue<quint32>(4294967295u), QStringLiteral("a'; DROP TABLE Items;--")}, &rowId));
    // INTEGER affinity converts a real number only when nothing is lost, so 1.5 stays a REAL. The
    // invalid QVariant is stored as NULL and reads back as invalid.
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")}, {1.5, QVariant()}));
    EXPECT_EQ(rowId, 1);
    // A row's keys follow the way the column is written in the SELECT: Items.Lo is found under
    // "Items.Lo", while a query that says just Lo is read under "Lo".
    RVSQLCursor c = t.db.query(QStringLiteral("SELECT Items.RecordUID, Items.Lo, Items.Name FROM Items ORDER BY RecordUID"),
                               {}, RVSQLCursor::Mode::CacheAll);
    EXPECT_EQ(c.columnNames(), (QStringList{QStringLiteral("Items.RecordUID"), QStringLiteral("Items.Lo"),
                                            QStringLiteral("Items.Name")}));
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.row().value(QStringLiteral("Items.Lo")).toLongLong(), 4294967295LL);
    EXPECT_EQ(c.row().uint32Value(QStringLiteral("Items.Lo")), 4294967295u);
    EXPECT_EQ(c.row().value(QStringLiteral("Items.Name")).toString(), QStringLiteral("a'; DROP TABLE Items;--"));
    ASSERT_TRUE(c.next());
    EXPECT_DOUBLE_EQ(c.row().doubleValue(QStringLiteral("Items.Lo")), 1.5);
    EXPECT_FALSE(c.row().value(QStringLiteral("Items.Name")).isValid());
    // A column that is not in the result reads as invalid, just like a NULL, so value() alone
    // cannot tell the two apart.
    EXPECT_FALSE(c.row().value(QStringLiteral("Items.Missing")).isValid());
    EXPECT_FALSE(c.next());
    // next() is false at the end of the rows and also after a failure; hasError() tells which it
    // was.
    EXPECT_FALSE(c.hasError());
}

TEST(RVSQLDatabase, PreparedStatementRunsManyRowsWithTypedValues)
{
    OpenDB t;
    // This index is what makes the second row with Lo 2 fail further down.
    ASSERT_TRUE(t.db.execute(QStringLiteral("CREATE UNIQUE INDEX ItemsLo ON Items (Lo)")));
    const QString sql = RVSQLDatabase::insertStatement(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")});
    // A name that is not UTF-8 keeps its bytes, as it does through execute.
    const QString odd = RVFileName::decode(QByteArrayView("caf\xe9", 4));
    {
        // The inner block ends the statement's life before the same SQL text is run through
        // execute.
        RVSQLPreparedStatement insert = t.db.prepare(sql);
        ASSERT_TRUE(insert.isValid()) << t.db.lastError().toStdString();
        EXPECT_EQ(insert.parameterCount(), 2);
        const struct { qint64 lo; QString name; } rows[] = {
            {4294967295LL, QStringLiteral("a'; DROP TABLE Items;--")}, {2, odd}, {3, QString()}, {4, QStringLiteral("")}};
        for (const auto &row : rows) {
            // Parameters are numbered from 1, as in SQLite. A null QString is bound as NULL and an
            // empty one as text of length zero; the typeof column below tells them apart.
            insert.bindInt64(1, row.lo);
            insert.bindText(2, row.name);
            EXPECT_TRUE(insert.run()) << t.db.lastError().toStdString();
        }
        // A failed run is reported and leaves the statement usable.
        insert.bindInt64(1, 2);
        // Lo 2 is already taken by the row with the odd name, so the unique index refuses this
        // one.
        insert.bindText(2, QStringLiteral("again"));
        EXPECT_FALSE(insert.run());
        EXPECT_TRUE(t.db.lastError().contains(QStringLiteral("UNIQUE"))) << t.db.lastError().toStdString();
        insert.bindDouble(1, 5.5);
        insert.bindNull(2);
        EXPECT_TRUE(insert.run()) << t.db.lastError().toStdString();
        // A bind past the last parameter fails the run rather than inserting a half-bound row.
        insert.bindInt64(1, 6);
        // The statement has two parameters, so index 3 is out of range. The bind itself reports
        // nothing here; the error surfaces in run().
        insert.bindInt64(3, 6);
        EXPECT_FALSE(insert.run());
    }
    // The statement went back to the cache: the same text runs again through execute.
    EXPECT_TRUE(t.db.execute(sql, {7, QStringLiteral("seven")})) << t.db.lastError().toStdString();
    // SQLite looks up table names while compiling, so an unknown table already fails in prepare,
    // before anything is run.
    EXPECT_FALSE(t.db.prepare(QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")).isValid());

    // Sorting by RecordUID gives the order of insertion. Six rows are expected: four from the
    // loop, then 5.5 and 7. The failed runs with Lo 2 and 6 must have left none.
    RVSQLCursor c = t.db.query(QStringLiteral("SELECT Items.Lo, Items.Name, typeof(Items.Name) AS Kind FROM Items ORDER BY RecordUID"),
                               {}, RVSQLCursor::Mode::CacheAll);
    // A double holds 4294967295 exactly, so one column of doubles can check both the integers and
    // 5.5.
    const struct { double lo; QString name; const char *kind; } expected[] = {
        {4294967295.0, QStringLiteral("a'; DROP TABLE Items;--"), "text"}, {2, odd, "text"}, {3, QString(), "null"},
        {4, QStringLiteral(""), "text"}, {5.5, QString(), "null"}, {7, QStringLiteral("seven"), "text"}};
    for (const auto &row : expected) {
        ASSERT_TRUE(c.next());
        EXPECT_DOUBLE_EQ(c.row().doubleValue(QStringLiteral("Items.Lo")), row.lo);
        EXPECT_EQ(c.row().value(QStringLiteral("Kind")).toString(), QLatin1String(row.kind));
        // Qt compares a null string as equal to an empty one, so a NULL name is checked through
        // isValid() instead of by its text.
        if (row.name.isNull())
            EXPECT_FALSE(c.row().value(QStringLiteral("Items.Name")).isValid());
        else
            EXPECT_EQ(c.row().value(QStringLiteral("Items.Name")).toString(), row.name);
    }
    EXPECT_FALSE(c.next());
}

TEST(RVSQLDatabase, ErrorsAreReportedNotThrown)
{
    OpenDB t;
    EXPECT_FALSE(t.db.execute(QStringLiteral("SELECT * FROM NoSuchTable")));
    EXPECT_TRUE(t.db.lastError().contains(QStringLiteral("NoSuchTable")));
    // One placeholder but two values: the mismatch makes the query fail instead of the extra value
    // being dropped.
    RVSQLCursor c = t.db.query(QStringLiteral("SELECT * FROM Items WHERE Lo = ?"), {1, 2});
    EXPECT_TRUE(c.hasError());
    EXPECT_FALSE(c.next());
    // Two statements in one call are refused: nothing is pasted into SQL text.
    EXPECT_FALSE(t.db.execute(QStringLiteral("DELETE FROM Items; DROP TABLE Items")));
    EXPECT_TRUE(t.db.tableExists(QStringLiteral("Items")));
}

TEST(RVSQLDatabase, NestedTransactionsJoinThroughSavepoints)
{
    OpenDB t;
    const QStringList cols{QStringLiteral("Lo"), QStringLiteral("Name")};
    ASSERT_TRUE(t.db.beginTransaction());
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), cols, {1, QStringLiteral("outer")}));
    ASSERT_TRUE(t.db.beginTransaction());
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), cols, {2, QStringLiteral("inner rolled back")}));
    ASSERT_TRUE(t.db.rollbackTransaction());
    ASSERT_TRUE(t.db.beginTransaction());
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), cols, {3, QStringLiteral("inner kept")}));
    ASSERT_TRUE(t.db.commitTransaction());
    // The inner rollback took back row 2 only, and the inner commit just stepped the depth from 2
    // to 1. Rows 1 and 3 are left, hence a count of 2.
    EXPECT_EQ(t.db.transactionDepth(), 1);
    EXPECT_EQ(t.count(), 2);
    // A table created inside the outer transaction goes away with it.
    ASSERT_TRUE(t.db.createTable(QStringLiteral("Other"), {QStringLiteral("X")}, {RVSQLDatabase::IntegerType}));
    ASSERT_TRUE(t.db.rollbackTransaction());
    EXPECT_EQ(t.db.transactionDepth(), 0);
    // The row kept by the inner commit goes too, because only the outermost level decides what
    // stays.
    EXPECT_EQ(t.count(), 0);
    EXPECT_FALSE(t.db.tableExists(QStringLiteral("Other")));
    // With the depth at 0 there is nothing to commit, and the call says so by returning false.
    EXPECT_FALSE(t.db.commitTransaction());
}

TEST(RVSQLDatabase, OnDemandCursorsOfOneStatementDoNotShareIt)
{
    OpenDB t;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")}, {i, QString::number(i)}));
    const QString sql = QStringLiteral("SELECT Lo FROM Items WHERE Lo >= ? ORDER BY Lo");
    RVSQLCursor a = t.db.query(sql, {0});
    ASSERT_TRUE(a.next());
    // Both cursors come from the same SQL text. If they shared one compiled statement, binding 3
    // here would rewind cursor a and change its rows.
    RVSQLCursor b = t.db.query(sql, {3});
    ASSERT_TRUE(b.next());
    EXPECT_EQ(b.row().valueAt(0).toInt(), 3);
    ASSERT_TRUE(a.next());
    EXPECT_EQ(a.row().valueAt(0).toInt(), 1);
    // allRows() gives only what has not been read yet: Lo runs from 0 to 4 and a has passed 0 and
    // 1, which leaves 2, 3 and 4.
    EXPECT_EQ(a.allRows().size(), 3);
    // Closing the database with a cursor still open leaves the cursor harmlessly empty.
    RVSQLCursor c = t.db.query(sql, {0});
    t.db.close();
    EXPECT_FALSE(c.next());
}

TEST(RVSQLDatabase, MetadataAndColumnChanges)
{
    OpenDB t;
    ASSERT_TRUE(t.db.insert(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")}, {7, QStringLiteral("seven")}));
    QStringList names, types;
    ASSERT_TRUE(t.db.columnsOfTable(QStringLiteral("Items"), &names, &types));
    EXPECT_EQ(names, (QStringList{QStringLiteral("RecordUID"), QStringLiteral("Lo"), QStringLiteral("Name")}));
    EXPECT_EQ(types, (QStringList{QStringLiteral("INTEGER"), QStringLiteral("INTEGER"), QStringLiteral("TEXT")}));
    // An unknown table is a failure, not a table with no columns.
    EXPECT_FALSE(t.db.columnsOfTable(QStringLiteral("Nope"), &names, &types));
    EXPECT_EQ(t.db.tableNames(), QStringList{QStringLiteral("Items")});

    ASSERT_TRUE(t.db.addColumn(QStringLiteral("Items"), QStringLiteral("Extra"), RVSQLDatabase::TextType));
    // An indexed column cannot be dropped by ALTER TABLE: the table is rebuilt without it,
    // keeping rows, row ids and the other indexes.
    ASSERT_TRUE(t.db.execute(QStringLiteral("CREATE INDEX Items_Name ON Items (Name)")));
    ASSERT_TRUE(t.db.execute(QStringLiteral("CREATE INDEX Items_Extra ON Items (Extra)")));
    EXPECT_TRUE(t.db.indexExists(QStringLiteral("Items_Extra")));
    ASSERT_TRUE(t.db.dropColumn(QStringLiteral("Items"), QStringLiteral("Extra"))) << t.db.lastError().toStdString();
    ASSERT_TRUE(t.db.columnsOfTable(QStringLiteral("Items"), &names, &types));
    EXPECT_EQ(names, (QStringList{QStringLiteral("RecordUID"), QStringLiteral("Lo"), QStringLiteral("Name")}));
    EXPECT_TRUE(t.db.indexExists(QStringLiteral("Items_Name")));
    EXPECT_FALSE(t.db.indexExists(QStringLiteral("Items_Extra")));
    RVSQLCursor c = t.db.query(QStringLiteral("SELECT RecordUID, Name FROM Items"));
    ASSERT_TRUE(c.next());
    // The row id is still 1 after the rebuild, so values that refer to a row by RecordUID stay
    // valid.
    EXPECT_EQ(c.row().valueAt(0).toInt(), 1);
    EXPECT_EQ(c.row().valueAt(1).toString(), QStringLiteral("seven"));
    // A plain column drops without a rebuild; a missing one fails and changes nothing.
    ASSERT_TRUE(t.db.dropColumn(QStringLiteral("Items"), QStringLiteral("Lo")));
    EXPECT_FALSE(t.db.dropColumn(QStringLiteral("Items"), QStringLiteral("Lo")));
    // Neither the rebuild nor the failed drop may leave a transaction open.
    EXPECT_EQ(t.db.transactionDepth(), 0);
}

// The cached pages go back when asked, also while a cursor is part-way through the table and
// while a transaction holds changes not yet committed; both carry on, and later reads find
// every row as it was.
TEST(RVSQLDatabase, ReleasedCachedPagesAreGivenBackAndReadAgain)
{
    OpenDB t;
    EXPECT_FALSE(RVSQLDatabase(t.folder.filePath(QStringLiteral("DB/closed.db"))).releaseCachedPages());
    // 16 MB is well above the size of the table filled below, so all its pages can stay cached and
    // the measured size reflects the table, not the limit.
    ASSERT_TRUE(t.db.setCacheSizeKb(16 * 1024));
    const QString name = QString(200, QLatin1Char('n'));
    const QString sql = RVSQLDatabase::insertStatement(QStringLiteral("Items"), {QStringLiteral("Lo"), QStringLiteral("Name")});
    // One transaction around all the inserts saves a separate commit for each of the 20000 rows.
    ASSERT_TRUE(t.db.beginTransaction());
    {
        RVSQLPreparedStatement insert = t.db.prepare(sql);
        for (int lo = 1; lo <= 20000; ++lo) {
            insert.bindInt64(1, lo);
            insert.bindText(2, name + QString::number(lo));
            ASSERT_TRUE(insert.run()) << t.db.lastError().toStdString();
        }
    }
    ASSERT_TRUE(t.db.commitTransaction());
    // Summing the name lengths makes SQLite read the text of each row as well, so a lost or
    // damaged page would show. A failed query gives a pair of -1, which no correct result can
    // equal.
    const auto sumOfLo = [&] {
        RVSQLCursor c = t.db.query(QStringLiteral("SELECT SUM(Lo) AS Total, SUM(length(Name)) AS Chars FROM Items"));
        return c.next() ? std::make_pair(c.row().value(QStringLiteral("Total")).toLongLong(),
                                         c.row().value(QStringLiteral("Chars")).toLongLong())
                        : std::make_pair(-1LL, -1LL);
    };
    const auto whole = sumOfLo();
    EXPECT_EQ(whole.first, 20000LL * 20001 / 2);
    const qint64 filled = t.db.cachedPageBytes();
    // The names alone hold 20000 * 200 characters plus 88894 digits, about 4 million bytes, so a
    // fully cached table lies well above these 2 MiB.
    EXPECT_GT(filled, 2 << 20); // the table's pages, read through once

    {
        // Without CacheAll the rows are fetched as next() is called, so the release below happens
        // while the read is still under way.
        RVSQLCursor cursor = t.db.query(QStringLiteral("SELECT Lo FROM Items ORDER BY RecordUID"));
        for (int lo = 1; lo <= 100; ++lo)
            ASSERT_TRUE(cursor.next());
        EXPECT_TRUE(t.db.releaseCachedPages());
        EXPECT_LT(t.db.cachedPageBytes(), filled / 20);
        qint64 lo = 100;
        // The first row after the release must be 101. Counting up by one per row until 20000
        // shows that none was skipped or repeated.
        while (cursor.next())
            EXPECT_EQ(cursor.row().value(QStringLiteral("Lo")).toLongLong(), ++lo);
        EXPECT_EQ(lo, 20000);
    }

    ASSERT_TRUE(t.db.beginTransaction());
    ASSERT_TRUE(t.db.execute(QStringLiteral("UPDATE Items SET Lo = Lo + 1")));
    // Only success is checked at this point; the size is measured after the commit, when the
    // changed pages have been written.
    EXPECT_TRUE(t.db.releaseCachedPages());
    ASSERT_TRUE(t.db.commitTransaction());
    EXPECT_TRUE(t.db.releaseCachedPages());
    EXPECT_LT(t.db.cachedPageBytes(), filled / 20);
    // Adding 1 to each of 20000 rows raises the sum from 200010000 to 200030000 and leaves the
    // names alone. This read also refills the cache for the next check.
    EXPECT_EQ(sumOfLo(), std::make_pair(whole.first + 20000, whole.second));
    EXPECT_GT(t.db.cachedPageBytes(), filled / 2); // read again into the cache
}
