#pragma once
// One statement leased from a connection's cache for many runs: values are bound by type,
// straight from the caller's data, and each run resets the statement for the next. For
// loops that insert thousands of rows, where a cache look-up and a list of variants per row
// would cost more than the row itself. The connection must outlive the object.

#include "platform/sqlite/RVSQLStatement.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class RVSQLDatabase;

class RVSQLPreparedStatement {
public:
    RVSQLPreparedStatement() = default;
    ~RVSQLPreparedStatement();
    RVSQLPreparedStatement(const RVSQLPreparedStatement &) = delete;
    RVSQLPreparedStatement &operator=(const RVSQLPreparedStatement &) = delete;
    RVSQLPreparedStatement(RVSQLPreparedStatement &&other) noexcept;
    RVSQLPreparedStatement &operator=(RVSQLPreparedStatement &&) = delete;

    bool isValid() const { return m_statement && m_statement->handle(); }
    int parameterCount() const { return int(m_texts.size()); }

    // Parameters count from 1, as in SQL. A failed bind is reported by the next run.
    void bindNull(int index);
    void bindInt64(int index, qint64 value);
    void bindDouble(int index, double value);
    // A null text binds NULL; the encoded bytes are kept here until the next run.
    void bindText(int index, const QString &text);

    // Runs the statement to its end and resets it; false (with the connection's last
    // error set) on failure.
    bool run();

private:
    friend class RVSQLDatabase;
    RVSQLPreparedStatement(RVSQLDatabase *db, std::shared_ptr<RVSQLStatement> statement);
    void note(int rc);

    RVSQLDatabase *m_db = nullptr;
    std::shared_ptr<RVSQLStatement> m_statement;
    std::vector<QByteArray> m_texts;
    int m_bindError = 0;
};
