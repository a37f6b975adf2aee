#pragma once
// The rows of one query. A caching cursor has read every row when it is made; an
// on-demand cursor steps its statement as rows are asked for and must be finished or
// dropped before its database is closed. Rows name their columns "Table.Column".

#include "platform/sqlite/RVSQLRow.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class RVSQLStatement;
class RVSQLStatementCache;

class RVSQLCursor {
public:
    enum class Mode { OnDemand, CacheAll };

    RVSQLCursor() = default;
    ~RVSQLCursor();
    RVSQLCursor(RVSQLCursor &&other) noexcept;
    RVSQLCursor &operator=(RVSQLCursor &&other) noexcept;
    RVSQLCursor(const RVSQLCursor &) = delete;
    RVSQLCursor &operator=(const RVSQLCursor &) = delete;

    // Made by RVSQLDatabase::query.
    static RVSQLCursor failed(const QString &error);
    static RVSQLCursor started(std::shared_ptr<RVSQLStatement> statement, RVSQLStatementCache *cache, Mode mode,
                               struct sqlite3 *db);

    // Moves to the next row; false at the end or after an error (see hasError).
    bool next();
    const RVSQLRow &row() const { return m_row; }
    // Every row not read yet.
    QVector<RVSQLRow> allRows();

    bool hasError() const { return !m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const QStringList &columnNames() const { return m_names; }

private:
    bool step();
    void finish();

    std::shared_ptr<RVSQLStatement> m_statement;
    RVSQLStatementCache *m_cache = nullptr;
    struct sqlite3 *m_db = nullptr;
    std::shared_ptr<RVSQLRow::ColumnIndex> m_index;
    QStringList m_names;
    QVector<RVSQLRow> m_cached;
    int m_cachedNext = 0;
    bool m_caching = false;
    bool m_done = false;
    RVSQLRow m_row;
    QString m_error;
};
