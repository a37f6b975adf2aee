#pragma once
// One SQLite file. Every value reaches SQL as a bound parameter; statements are prepared
// once and kept in a cache. Transactions nest: an inner begin becomes a savepoint, so a
// multi-statement operation of this class (create a table, add or drop a column, insert a
// row) joins the transaction its caller holds and commits or rolls back with it.
//
// The file is created 0600 and never through a symbolic link; it runs in WAL mode with
// synchronous NORMAL and a busy timeout. The object is not thread-safe: its users
// serialise their calls (each catalog holds its own lock).

#include "platform/sqlite/RVSQLCursor.h"
#include "platform/sqlite/RVSQLPreparedStatement.h"
#include "platform/sqlite/RVSQLStatementCache.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

struct sqlite3;

class RVSQLDatabase {
public:
    // The first column of every table made here: SQLite's row id, an integer primary key.
    static constexpr char RowIdColumn[] = "RecordUID";
    static constexpr char IntegerType[] = "INTEGER";
    static constexpr char TextType[] = "TEXT";
    static constexpr int BusyTimeoutMs = 10000;

    enum class OpenMode { CreateIfMissing, ExistingOnly };
    // Locking: by default SQLite serialises every call on the connection itself, a safety net
    // for users whose turns are not plain to see. A user that makes every call under a lock of
    // its own (statements and cursors included) opens it without, and saves a lock per call.
    enum class Locking { BySQLite, ByCaller };

    explicit RVSQLDatabase(const QString &path);
    ~RVSQLDatabase();
    RVSQLDatabase(const RVSQLDatabase &) = delete;
    RVSQLDatabase &operator=(const RVSQLDatabase &) = delete;

    bool open(OpenMode mode = OpenMode::CreateIfMissing, Locking locking = Locking::BySQLite);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }
    QString lastError() const { return m_lastError; }

    // Runs one statement to its end; false on failure.
    bool execute(const QString &sql, const QVariantList &values = {});
    RVSQLCursor query(const QString &sql, const QVariantList &values = {},
                      RVSQLCursor::Mode mode = RVSQLCursor::Mode::OnDemand);
    // The statement held for many runs with typed values; invalid (the reason in lastError)
    // when it does not compile.
    RVSQLPreparedStatement prepare(const QString &sql);
    qint64 lastInsertRowId() const;
    int changes() const;
    // The most memory the connection's page cache may take (SQLite's default is 2000 KiB).
    bool setCacheSizeKb(int kilobytes);
    // Frees every cached page no statement holds (the cache fills again as pages are read);
    // false when the database is not open.
    bool releaseCachedPages();
    // Bytes the connection's page cache holds now.
    qint64 cachedPageBytes() const;
    // Rows inserted, changed or deleted through this connection since it was opened.
    qint64 totalChanges() const;
    // Statements run (executed or queried) through this connection since it was opened.
    qint64 statementsRun() const { return m_statements; }

    bool beginTransaction();
    bool commitTransaction();
    bool rollbackTransaction();
    int transactionDepth() const { return m_depth; }

    QStringList tableNames();
    bool tableExists(const QString &table);
    // Names and declared types of the table's columns, the row id included; false on failure
    // or when the table does not exist.
    bool columnsOfTable(const QString &table, QStringList *names, QStringList *types);
    bool indexExists(const QString &index);
    // Creates the table with the row id column first, then the columns with their types.
    bool createTable(const QString &table, const QStringList &columns, const QStringList &types);
    bool addColumn(const QString &table, const QString &column, const QString &type);
    // Drops the column; rebuilds the table without it when SQLite refuses the plain drop.
    bool dropColumn(const QString &table, const QString &column);
    bool insert(const QString &table, const QStringList &columns, const QVariantList &values,
                qint64 *rowId = nullptr);
    // The statement `insert` runs, for callers that insert many rows into one table; with
    // `rows` > 1 it takes that many rows at once, their values one row after the other.
    static QString insertStatement(const QString &table, const QStringList &columns, int rows = 1);

    // Quotes an identifier for a statement (names are ours, never a user's).
    static QString quoted(const QString &identifier);
    // Creates the folder (and its missing parents) private to its owner: 0700, no symlink.
    static bool makePrivateFolder(const QString &path);

private:
    friend class RVSQLPreparedStatement;
    bool fail(const QString &text);
    void releasePrepared(const std::shared_ptr<RVSQLStatement> &statement);
    bool rebuildWithoutColumn(const QString &table, const QString &column);

    QString m_path;
    sqlite3 *m_db = nullptr;
    RVSQLStatementCache m_cache;
    QString m_lastError;
    int m_depth = 0;
    qint64 m_statements = 0;
};
