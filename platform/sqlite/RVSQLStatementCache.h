#pragma once
// Prepared statements of one connection, kept by their SQL text. A statement that is
// leased (a cursor still reads from it) is not handed out twice: a second user of the
// same text gets a fresh, uncached statement.

#include "platform/sqlite/RVSQLStatement.h"

#include <QHash>
#include <QString>

#include <list>
#include <memory>

struct sqlite3;

class RVSQLStatementCache {
public:
    explicit RVSQLStatementCache(int capacity = 128);
    ~RVSQLStatementCache();
    RVSQLStatementCache(const RVSQLStatementCache &) = delete;
    RVSQLStatementCache &operator=(const RVSQLStatementCache &) = delete;

    // A leased statement for the text on the connection, or nullptr with the error text.
    std::shared_ptr<RVSQLStatement> acquire(sqlite3 *db, const QString &sql, QString *error);
    // Gives a lease back: the statement is reset and may be handed out again.
    void release(const std::shared_ptr<RVSQLStatement> &statement);
    // Finalizes every statement, leased ones included (their cursors then read nothing).
    void clear();
    int size() const { return int(m_statements.size()); }

private:
    void evictIfFull();

    int m_capacity;
    QHash<QString, std::shared_ptr<RVSQLStatement>> m_statements;
    std::list<QString> m_order; // least recently used first
    std::list<std::weak_ptr<RVSQLStatement>> m_uncached;
};
