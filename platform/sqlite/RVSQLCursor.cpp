/*
 * Turns a leased SQLite statement into a forward-only run of rows. started() names the columns,
 * then either leaves the stepping to next() or reads everything at once into m_cached. Both ways
 * go through step(), which builds one RVSQLRow at a time and calls finish() at the end or on an
 * error. finish() resets the statement and ends its lease, so a cursor holds its statement only
 * while rows may still come.
 */
#include "platform/sqlite/RVSQLCursor.h"

#include "platform/sqlite/RVSQLStatement.h"
#include "platform/sqlite/RVSQLStatementCache.h"
#include "platform/files/RVFileName.h"

#include <sqlite3.h>

RVSQLCursor::~RVSQLCursor()
{
    finish();
}

RVSQLCursor::RVSQLCursor(RVSQLCursor &&other) noexcept
{
    *this = std::move(other);
}

// The target first gives up its own statement. The source is left without one and marked done, so
// its destructor cannot reset a statement that now belongs here.
RVSQLCursor &RVSQLCursor::operator=(RVSQLCursor &&other) noexcept
{
    if (this != &other) {
        finish();
        m_statement = std::move(other.m_statement);
        m_cache = other.m_cache;
        m_db = other.m_db;
        m_index = std::move(other.m_index);
        m_names = std::move(other.m_names);
        m_cached = std::move(other.m_cached);
        m_cachedNext = other.m_cachedNext;
        m_caching = other.m_caching;
        m_done = other.m_done;
        m_row = std::move(other.m_row);
        m_error = std::move(other.m_error);
        other.m_statement.reset();
        other.m_done = true;
    }
    return *this;
}

RVSQLCursor RVSQLCursor::failed(const QString &error)
{
    RVSQLCursor cursor;
    // hasError() tests for an empty text, so an empty reason is replaced to keep the failure
    // visible.
    cursor.m_error = error.isEmpty() ? QStringLiteral("unknown error") : error;
    cursor.m_done = true;
    return cursor;
}

RVSQLCursor RVSQLCursor::started(std::shared_ptr<RVSQLStatement> statement, RVSQLStatementCache *cache, Mode mode,
                                 sqlite3 *db)
{
    RVSQLCursor cursor;
    cursor.m_statement = std::move(statement);
    cursor.m_cache = cache;
    cursor.m_db = db;
    auto index = std::make_shared<RVSQLRow::ColumnIndex>();
    sqlite3_stmt *stmt = cursor.m_statement->handle();
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char *table = sqlite3_column_table_name(stmt, i);
        const char *origin = sqlite3_column_origin_name(stmt, i);
        const char *given = sqlite3_column_name(stmt, i);
        QString name;
        // Table and origin are null for an expression, which then goes by its given name. T.Name
        // AS N is found as "T.Name" and as "N". When two columns share a name, the first one keeps
        // it.
        if (table && origin)
            name = QString::fromUtf8(table) + QLatin1Char('.') + QString::fromUtf8(origin);
        else
            name = QString::fromUtf8(given ? given : "");
        cursor.m_names.append(name);
        if (!index->contains(name))
            index->insert(name, i);
        // The name the statement gives a column also finds it ("COUNT(*) AS Total").
        const QString alias = QString::fromUtf8(given ? given : "");
        if (!alias.isEmpty() && !index->contains(alias))
            index->insert(alias, i);
    }
    cursor.m_index = index;
    // step() ends the lease after the last row, so the cached rows do not need the statement any
    // more. An error part way leaves the rows read before it in the cache and its text in m_error.
    // The current row is cleared so that row() is empty until next() is called.
    if (mode == Mode::CacheAll) {
        while (cursor.step())
            cursor.m_cached.append(cursor.m_row);
        cursor.m_row = RVSQLRow();
        cursor.m_caching = true;
        cursor.m_done = false;
    }
    return cursor;
}

bool RVSQLCursor::step()
{
    if (m_done || !m_statement)
        return false;
    sqlite3_stmt *stmt = m_statement->handle();
    if (!stmt) {
        m_error = QStringLiteral("statement was closed");
        finish();
        return false;
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const int n = sqlite3_column_count(stmt);
        QVector<QVariant> values(n);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                values[i] = QVariant(qint64(sqlite3_column_int64(stmt, i)));
                break;
            case SQLITE_FLOAT:
                values[i] = QVariant(sqlite3_column_double(stmt, i));
                break;
            case SQLITE_TEXT: {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                values[i] = QVariant(RVFileName::decode(QByteArrayView(text, sqlite3_column_bytes(stmt, i))));
                break;
            }
            case SQLITE_BLOB: {
                const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, i));
                // SQLite's pointer holds only until the next step, so the bytes are copied.
                values[i] = QVariant(QByteArray(blob, sqlite3_column_bytes(stmt, i)));
                break;
            }
            // An SQL NULL stays an invalid QVariant.
            default:
                break;
            }
        }
        m_row = RVSQLRow(m_index, std::move(values));
        return true;
    }
    // The message is read before finish(), since later calls on the connection can replace it.
    if (rc != SQLITE_DONE)
        m_error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
    finish();
    return false;
}

bool RVSQLCursor::next()
{
    if (m_caching) {
        if (m_cachedNext < m_cached.size()) {
            m_row = m_cached[m_cachedNext++];
            return true;
        }
        m_row = RVSQLRow();
        return false;
    }
    return step();
}

QVector<RVSQLRow> RVSQLCursor::allRows()
{
    // Goes through next(), so after two calls of next() on five rows it returns the last three.
    QVector<RVSQLRow> rows;
    while (next())
        rows.append(m_row);
    return rows;
}

// A second call finds no statement to give back. The reset comes before the lease ends, so the
// statement is at its start again when others may take it.
void RVSQLCursor::finish()
{
    if (m_statement) {
        // Resetting gives the statement back to its cache (a finalized one ignores it).
        m_statement->reset();
        m_statement->setLeased(false);
        m_statement.reset();
    }
    m_done = true;
}
