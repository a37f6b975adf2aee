#pragma once
// A prepared statement owned by a statement cache. While a cursor reads from it the
// statement is leased; giving the lease back resets it and clears its bindings.

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

class RVSQLStatement {
public:
    RVSQLStatement(sqlite3_stmt *stmt, QString sql, bool cached);
    ~RVSQLStatement();
    RVSQLStatement(const RVSQLStatement &) = delete;
    RVSQLStatement &operator=(const RVSQLStatement &) = delete;

    sqlite3_stmt *handle() const { return m_stmt; }
    const QString &sql() const { return m_sql; }
    bool isCached() const { return m_cached; }
    bool isLeased() const { return m_leased; }
    void setLeased(bool leased) { m_leased = leased; }

    // Binds the values to the parameters 1..n; false (with the text in *error) on failure.
    bool bind(const QVariantList &values, QString *error);
    // Resets the statement and clears its bindings so it may run again.
    void reset();
    // Finalizes the statement; later calls find no handle.
    void finalize();

private:
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    bool m_cached = false;
    bool m_leased = false;
};
