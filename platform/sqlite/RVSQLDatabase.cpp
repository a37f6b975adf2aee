/*
 * Wraps one SQLite connection: opening its file, running SQL through a statement cache, nesting
 * transactions and changing the schema. execute() and query() lease a statement from m_cache and
 * bind the values; execute() gives the lease back at once, query() passes it to the cursor.
 * Failures are kept in m_lastError, which a later success does not clear. m_depth counts the open
 * transaction levels and decides between BEGIN or COMMIT and the savepoint statements, so it is
 * right only while transactions go through the three transaction methods.
 */
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RVSQLDatabase::RVSQLDatabase(const QString &path) : m_path(path) {}

RVSQLDatabase::~RVSQLDatabase()
{
    close();
}

// Returns false so that a caller can record the reason and leave in one statement.
bool RVSQLDatabase::fail(const QString &text)
{
    m_lastError = text;
    return false;
}

// A quote inside the name is doubled, so a"b becomes "a""b".
QString RVSQLDatabase::quoted(const QString &identifier)
{
    QString q = identifier;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Walks the path from its top and makes each missing folder: for a/b it handles ./a, then ./a/b.
// Parents are asked for with mode 0755 and only the last folder with 0700. A name that already
// exists is not an error in itself; lstat then checks what stands there.
bool RVSQLDatabase::makePrivateFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = clean.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (int i = 0; i < parts.size(); ++i) {
        current += QLatin1Char('/') + parts[i];
        const QByteArray p = RVFileName::encode(current);
        const bool last = i == parts.size() - 1;
        if (::mkdir(p.constData(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
        struct stat st;
        if (::lstat(p.constData(), &st) != 0)
            return false;
        // The last folder must be a directory itself, not a link to one, and its mode is set to
        // 0700 if this user owns it. A parent may be a link as long as it leads to a directory.
        if (last) {
            if (!S_ISDIR(st.st_mode))
                return false;
            if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid())
                ::chmod(p.constData(), 0700);
        } else if (!S_ISDIR(st.st_mode) && !(S_ISLNK(st.st_mode) && QFileInfo(current).isDir())) {
            return false;
        }
    }
    return true;
}

bool RVSQLDatabase::open(OpenMode mode, Locking locking)
{
    // An open connection is kept as it is; mode and locking then have no effect.
    if (m_db)
        return true;
    const QByteArray file = RVFileName::encode(m_path);
    // SQLITE_OPEN_CREATE is left out because the file exists by the time SQLite opens it: the
    // branches below either create it or demand that it is there. SQLite takes an empty file as a
    // new database.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW
                | (locking == Locking::ByCaller ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
    if (mode == OpenMode::CreateIfMissing) {
        // Create the file ourselves so it is private from its first byte and no link planted
        // at its name is followed.
        const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(QStringLiteral("cannot create %1: %2").arg(m_path, QString::fromUtf8(std::strerror(errno))));
        struct stat st;
        // A file that was already there with bits for group or others, such as 0644, is narrowed
        // to 0600 if this user owns it.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) && st.st_uid == ::geteuid())
            ::fchmod(fd, 0600);
        ::close(fd);
    } else {
        struct stat st;
        // lstat looks at the link and not at its target, so a symbolic link fails the regular-file
        // test.
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(QStringLiteral("no database file at %1").arg(m_path));
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a connection even when the open fails. Its message has to be read
        // before that connection is closed.
        m_lastError = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    m_db = db;
    m_depth = 0;
    // A file that is not a database fails here, at its first read.
    char *err = nullptr;
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, &err) != SQLITE_OK) {
        m_lastError = QString::fromUtf8(err ? err : sqlite3_errmsg(db));
        sqlite3_free(err);
        // m_db is already set here, so close() gives the connection back and isOpen() is false
        // again.
        close();
        return false;
    }
    return true;
}

void RVSQLDatabase::close()
{
    if (!m_db)
        return;
    // The cached statements go before the connection. sqlite3_close_v2 puts off the real close
    // while a statement is still unfinalized, where plain sqlite3_close would refuse.
    m_cache.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_depth = 0;
}

bool RVSQLDatabase::execute(const QString &sql, const QVariantList &values)
{
    if (!m_db)
        return fail(QStringLiteral("database is not open"));
    ++m_statements;
    QString error;
    auto statement = m_cache.acquire(m_db, sql, &error);
    if (!statement)
        return fail(error);
    bool ok = statement->bind(values, &error);
    if (ok) {
        int rc;
        while ((rc = sqlite3_step(statement->handle())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            error = QString::fromUtf8(sqlite3_errmsg(m_db));
            ok = false;
        }
    }
    // Reached after success and failure alike, so that the lease ends either way. The error text
    // was taken before this, as later calls on the connection can replace it.
    m_cache.release(statement);
    if (!ok)
        return fail(error);
    return true;
}

// The lease passes to the returned object, whose destructor gives it back through
// releasePrepared(). Preparing does not add to m_statements; each run does.
RVSQLPreparedStatement RVSQLDatabase::prepare(const QString &sql)
{
    if (!m_db) {
        fail(QStringLiteral("database is not open"));
        return {};
    }
    QString error;
    auto statement = m_cache.acquire(m_db, sql, &error);
    if (!statement) {
        fail(error);
        return {};
    }
    return RVSQLPreparedStatement(this, std::move(statement));
}

void RVSQLDatabase::releasePrepared(const std::shared_ptr<RVSQLStatement> &statement)
{
    m_cache.release(statement);
}

RVSQLCursor RVSQLDatabase::query(const QString &sql, const QVariantList &values, RVSQLCursor::Mode mode)
{
    if (!m_db) {
        m_lastError = QStringLiteral("database is not open");
        return RVSQLCursor::failed(m_lastError);
    }
    ++m_statements;
    QString error;
    auto statement = m_cache.acquire(m_db, sql, &error);
    if (!statement) {
        m_lastError = error;
        return RVSQLCursor::failed(error);
    }
    if (!statement->bind(values, &error)) {
        // There is no cursor yet to end the lease, so it ends here.
        m_cache.release(statement);
        m_lastError = error;
        return RVSQLCursor::failed(error);
    }
    RVSQLCursor cursor = RVSQLCursor::started(std::move(statement), &m_cache, mode, m_db);
    // Only a CacheAll cursor can have an error by now. An on-demand cursor steps later and keeps
    // its error to itself, so callers must ask the cursor and not lastError().
    if (cursor.hasError())
        m_lastError = cursor.error();
    return cursor;
}

qint64 RVSQLDatabase::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int RVSQLDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool RVSQLDatabase::setCacheSizeKb(int kilobytes)
{
    // SQLite reads a negative cache_size as KiB and a positive one as pages, so 2000 is sent as
    // -2000. Zero or less is sent as -1.
    return execute(QStringLiteral("PRAGMA cache_size = %1").arg(-qMax(kilobytes, 1)));
}

bool RVSQLDatabase::releaseCachedPages()
{
    return m_db && sqlite3_db_release_memory(m_db) == SQLITE_OK;
}

qint64 RVSQLDatabase::cachedPageBytes() const
{
    int current = 0;
    int highest = 0;
    if (!m_db || sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
        return 0;
    return current;
}

qint64 RVSQLDatabase::totalChanges() const
{
    return m_db ? qint64(sqlite3_total_changes64(m_db)) : 0;
}

// The depth before the call names the savepoint: the first call sends BEGIN DEFERRED, the second
// SAVEPOINT rv_sp_1, the third SAVEPOINT rv_sp_2. DEFERRED takes no lock until the first read or
// write. m_depth rises only on success, so a failed begin must not be paired with a commit or a
// rollback.
bool RVSQLDatabase::beginTransaction()
{
    if (!m_db)
        return fail(QStringLiteral("database is not open"));
    const QString sql = m_depth == 0 ? QStringLiteral("BEGIN DEFERRED")
                                     : QStringLiteral("SAVEPOINT rv_sp_%1").arg(m_depth);
    if (!execute(sql))
        return false;
    ++m_depth;
    return true;
}

bool RVSQLDatabase::commitTransaction()
{
    if (!m_db)
        return fail(QStringLiteral("database is not open"));
    if (m_depth <= 0)
        return fail(QStringLiteral("no transaction is active"));
    // Mirrors the naming in beginTransaction(): at depth 3 this releases rv_sp_2, at depth 1 it
    // commits.
    const int level = m_depth - 1;
    const QString sql = level == 0 ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE rv_sp_%1").arg(level);
    if (!execute(sql))
        return false; // still inside the transaction: the caller rolls back
    m_depth = level;
    return true;
}

// Unlike a commit, this lowers m_depth before the SQL runs. The level is gone even if the SQL
// fails, so callers further out can still roll back their own.
bool RVSQLDatabase::rollbackTransaction()
{
    if (!m_db)
        return fail(QStringLiteral("database is not open"));
    if (m_depth <= 0) {
        // Autocommit is off although m_depth is 0: SQLite has a transaction that is not counted
        // here, for example one begun through execute().
        if (!sqlite3_get_autocommit(m_db))
            return execute(QStringLiteral("ROLLBACK"));
        return fail(QStringLiteral("no transaction is active"));
    }
    const int level = m_depth - 1;
    m_depth = level;
    if (level == 0) {
        if (sqlite3_get_autocommit(m_db))
            return true; // SQLite already rolled it back (a failed statement can do so)
        return execute(QStringLiteral("ROLLBACK"));
    }
    // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow. If
    // SQLite has already ended the whole transaction, both fail and this returns false; the
    // outermost rollback then finds autocommit on and returns true.
    const bool back = execute(QStringLiteral("ROLLBACK TO rv_sp_%1").arg(level));
    const bool release = execute(QStringLiteral("RELEASE rv_sp_%1").arg(level));
    return back && release;
}

QStringList RVSQLDatabase::tableNames()
{
    QStringList names;
    RVSQLCursor cursor = query(QStringLiteral("SELECT name FROM sqlite_schema WHERE type = ?"), {QStringLiteral("table")});
    while (cursor.next()) {
        const QString name = cursor.row().valueAt(0).toString();
        // SQLite keeps this prefix for its own tables, such as sqlite_sequence.
        if (!name.startsWith(QLatin1String("sqlite_")))
            names.append(name);
    }
    return names;
}

bool RVSQLDatabase::tableExists(const QString &table)
{
    RVSQLCursor cursor = query(QStringLiteral("SELECT COUNT(*) FROM sqlite_schema WHERE type = ? AND name = ?"),
                               {QStringLiteral("table"), table});
    // COUNT(*) gives one row even when nothing matches, so a missing row means the query failed;
    // that also reads as false.
    return cursor.next() && cursor.row().valueAt(0).toLongLong() > 0;
}

bool RVSQLDatabase::columnsOfTable(const QString &table, QStringList *names, QStringList *types)
{
    RVSQLCursor cursor = query(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table});
    QStringList n, t;
    while (cursor.next()) {
        n.append(cursor.row().valueAt(0).toString());
        t.append(cursor.row().valueAt(1).toString());
    }
    if (cursor.hasError())
        return fail(cursor.error());
    if (n.isEmpty())
        return fail(QStringLiteral("no table named %1").arg(table));
    if (names)
        *names = n;
    if (types)
        *types = t;
    return true;
}

// Adds up the matches in the main and the temporary schema, so an index found only in the first
// counts 1 + 0. A failed query adds nothing. A name with SQLite's own prefix is reported as absent
// whatever the count.
bool RVSQLDatabase::indexExists(const QString &index)
{
    qint64 count = 0;
    for (const char *schema : {"sqlite_schema", "sqlite_temp_schema"}) {
        RVSQLCursor cursor = query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE type = ? AND name = ?")
                                       .arg(QLatin1String(schema)),
                                   {QStringLiteral("index"), index});
        if (cursor.next())
            count += cursor.row().valueAt(0).toLongLong();
    }
    return count != 0 && !index.startsWith(QLatin1String("sqlite_"));
}

// Names are quoted, but types go into the SQL as given. Table T with the column Name of type TEXT
// becomes CREATE TABLE "T" ("RecordUID" INTEGER PRIMARY KEY, "Name" TEXT).
bool RVSQLDatabase::createTable(const QString &table, const QStringList &columns, const QStringList &types)
{
    if (columns.size() != types.size())
        return fail(QStringLiteral("%1 columns and %2 types").arg(columns.size()).arg(types.size()));
    QStringList defs{quoted(QLatin1String(RowIdColumn)) + QStringLiteral(" INTEGER PRIMARY KEY")};
    for (int i = 0; i < columns.size(); ++i)
        defs.append(quoted(columns[i]) + QLatin1Char(' ') + types[i]);
    return execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(table), defs.join(QStringLiteral(", "))));
}

bool RVSQLDatabase::addColumn(const QString &table, const QString &column, const QString &type)
{
    return execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(table), quoted(column), type));
}

// The rebuild runs only if the plain ALTER TABLE fails. One transaction, or a savepoint inside the
// caller's, spans both attempts and the commit, so a rebuild that stops half way is undone.
bool RVSQLDatabase::dropColumn(const QString &table, const QString &column)
{
    if (!beginTransaction())
        return false;
    if (execute(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoted(table), quoted(column)))
        || rebuildWithoutColumn(table, column)) {
        if (commitTransaction())
            return true;
    }
    // The rollback can set m_lastError itself, so the reason for the failure is saved first and
    // put back afterwards.
    const QString error = m_lastError;
    rollbackTransaction();
    return fail(error);
}

// Copies the table without the column and gives the copy the old name. It must run inside a
// transaction, because the original is dropped before the copy is renamed.
bool RVSQLDatabase::rebuildWithoutColumn(const QString &table, const QString &column)
{
    QStringList names, types;
    if (!columnsOfTable(table, &names, &types))
        return false;
    const int drop = int(names.indexOf(column));
    if (drop < 0)
        return fail(QStringLiteral("no column %1 in table %2").arg(column, table));
    names.removeAt(drop);
    types.removeAt(drop);
    // Indexes that survive the rebuild: those not naming the dropped column.
    QStringList indexSql;
    {
        // Read now, because DROP TABLE also removes the table's indexes. Those without SQL text
        // are made by SQLite itself for constraints and cannot be replayed. The block ends the
        // cursor, and with it the lease, before the table is changed.
        RVSQLCursor cursor = query(QStringLiteral("SELECT sql FROM sqlite_schema WHERE type = ? AND tbl_name = ? AND sql IS NOT NULL"),
                                   {QStringLiteral("index"), table});
        while (cursor.next()) {
            const QString sql = cursor.row().valueAt(0).toString();
            if (!sql.contains(column))
                indexSql.append(sql);
        }
    }
    const QString temp = table + QStringLiteral("_rebuild");
    QStringList defs, quotedNames;
    for (int i = 0; i < names.size(); ++i) {
        // The reported type of the row id column is just INTEGER, so its primary key has to be
        // written out again.
        const bool rowId = names[i] == QLatin1String(RowIdColumn);
        defs.append(quoted(names[i]) + QLatin1Char(' ') + (rowId ? QStringLiteral("INTEGER PRIMARY KEY") : types[i]));
        quotedNames.append(quoted(names[i]));
    }
    const QString list = quotedNames.join(QStringLiteral(", "));
    // The order matters: a leftover copy goes first, then the new one is made and filled, and the
    // old table must be gone before its name is free. The same column list stands on both sides of
    // the INSERT, so values land in their own columns and row ids are kept. The first failure
    // stops the chain.
    if (!execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(temp)))
        || !execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(temp), defs.join(QStringLiteral(", "))))
        || !execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(quoted(temp), list, quoted(table)))
        || !execute(QStringLiteral("DROP TABLE %1").arg(quoted(table)))
        || !execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoted(temp), quoted(table))))
        return false;
    // The statements name the original table, so they can run only after the rename.
    for (const QString &sql : indexSql)
        if (!execute(sql))
            return false;
    return true;
}

// For table T, columns A and B and two rows this gives INSERT INTO "T" ("A", "B") VALUES (?, ?),
// (?, ?), which takes four values in the order A, B, A, B. A row count below 1 is treated as 1.
QString RVSQLDatabase::insertStatement(const QString &table, const QStringList &columns, int rows)
{
    QStringList names, marks;
    for (const QString &c : columns) {
        names.append(quoted(c));
        marks.append(QStringLiteral("?"));
    }
    const QString row = QStringLiteral("(%1)").arg(marks.join(QStringLiteral(", ")));
    QStringList values;
    for (int i = 0; i < qMax(rows, 1); ++i)
        values.append(row);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(quoted(table), names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

bool RVSQLDatabase::insert(const QString &table, const QStringList &columns, const QVariantList &values, qint64 *rowId)
{
    if (columns.size() != values.size())
        return fail(QStringLiteral("%1 columns and %2 values").arg(columns.size()).arg(values.size()));
    if (!execute(insertStatement(table, columns), values))
        return false;
    // Read straight after the insert, as another insert on this connection would change it. On
    // failure the caller's variable is not touched.
    if (rowId)
        *rowId = lastInsertRowId();
    return true;
}
