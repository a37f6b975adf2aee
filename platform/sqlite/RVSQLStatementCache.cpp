/*
 * Hands out prepared statements by SQL text, reusing a cached one when it is free and preparing a
 * new one otherwise. acquire() marks the statement leased, and release() resets it and makes it
 * available again. The map holds the statements and the order list their age, so both must change
 * together. Extra statements for a text already in use are tracked only by weak pointers, so that
 * clear() can reach them too.
 */
#include "platform/sqlite/RVSQLStatementCache.h"

#include <sqlite3.h>

RVSQLStatementCache::RVSQLStatementCache(int capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

RVSQLStatementCache::~RVSQLStatementCache()
{
    clear();
}

std::shared_ptr<RVSQLStatement> RVSQLStatementCache::acquire(sqlite3 *db, const QString &sql, QString *error)
{
    auto it = m_statements.find(sql);
    // A reused statement is returned without looking at db: the text alone is the key, so one
    // cache must serve one connection.
    if (it != m_statements.end() && (*it)->handle() && !(*it)->isLeased()) {
        auto statement = *it;
        statement->setLeased(true);
        // A statement run over and over (a batch of rows) is already the most recent one: the
        // walk of the whole order is kept for the others.
        if (m_order.empty() || m_order.back() != sql) {
            m_order.remove(sql);
            m_order.push_back(sql);
        }
        return statement;
    }
    if (!db) {
        if (error)
            *error = QStringLiteral("database is not open");
        return nullptr;
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    // SQLite reports success with a null statement for text that holds only blanks or comments, so
    // both results are tested.
    if (rc != SQLITE_OK || !stmt) {
        if (error)
            *error = stmt || rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("empty statement");
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (tail && *tail) {
        // Anything but blanks after the first statement is refused: one statement per call.
        for (const char *p = tail; *p; ++p) {
            // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused, as is a comment after
            // the semicolon.
            if (!(*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r' || *p == ';')) {
                sqlite3_finalize(stmt);
                if (error)
                    *error = QStringLiteral("more than one statement in one call");
                return nullptr;
            }
        }
    }
    // The iterator from the first lookup is still good, as nothing was inserted since. A text
    // already present keeps its entry, and this statement lives only as long as its holders.
    const bool cache = it == m_statements.end();
    auto statement = std::make_shared<RVSQLStatement>(stmt, sql, cache);
    statement->setLeased(true);
    if (cache) {
        // Room is made before the insert: at capacity 128 with 128 entries, one goes and the new
        // one brings the count back to 128.
        evictIfFull();
        m_statements.insert(sql, statement);
        m_order.push_back(sql);
    } else {
        m_uncached.remove_if([](const std::weak_ptr<RVSQLStatement> &w) { return w.expired(); });
        m_uncached.push_back(statement);
    }
    return statement;
}

void RVSQLStatementCache::release(const std::shared_ptr<RVSQLStatement> &statement)
{
    if (!statement)
        return;
    statement->reset();
    statement->setLeased(false);
}

void RVSQLStatementCache::evictIfFull()
{
    if (int(m_statements.size()) < m_capacity)
        return;
    // Leased statements are passed over. When all of them are leased nothing is dropped, and the
    // cache grows past its capacity.
    for (auto it = m_order.begin(); it != m_order.end(); ++it) {
        auto found = m_statements.find(*it);
        if (found != m_statements.end() && !(*found)->isLeased()) {
            m_statements.erase(found);
            m_order.erase(it);
            return;
        }
    }
}

void RVSQLStatementCache::clear()
{
    // Dropping the pointers would not be enough, since a cursor may hold a share; finalizing frees
    // the SQLite statement whoever still holds the object.
    for (auto &statement : m_statements)
        statement->finalize();
    for (auto &weak : m_uncached)
        if (auto s = weak.lock())
            s->finalize();
    m_statements.clear();
    m_order.clear();
    m_uncached.clear();
}
