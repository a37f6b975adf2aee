/*
 * Runs one leased statement many times with values bound by type. Each round binds parameters by
 * index and then calls run(), which steps, resets and reports. The bind methods return nothing, so
 * m_bindError carries their first failure to that run. m_texts owns the encoded text, because
 * SQLite is given pointers into it and makes no copy. The destructor hands the lease back to the
 * database.
 */
#include "platform/sqlite/RVSQLPreparedStatement.h"

#include "platform/files/RVFileName.h"
#include "platform/sqlite/RVSQLDatabase.h"

#include <sqlite3.h>

RVSQLPreparedStatement::RVSQLPreparedStatement(RVSQLDatabase *db, std::shared_ptr<RVSQLStatement> statement)
    : m_db(db), m_statement(std::move(statement))
{
    // One slot per parameter: the text of parameter 1 lives in slot 0.
    if (isValid())
        m_texts.resize(size_t(sqlite3_bind_parameter_count(m_statement->handle())));
}

// Moving the vector leaves its byte arrays where they are, so text already bound stays valid. The
// source loses its database and so releases nothing.
RVSQLPreparedStatement::RVSQLPreparedStatement(RVSQLPreparedStatement &&other) noexcept
    : m_db(other.m_db), m_statement(std::move(other.m_statement)), m_texts(std::move(other.m_texts)),
      m_bindError(other.m_bindError)
{
    other.m_db = nullptr;
}

RVSQLPreparedStatement::~RVSQLPreparedStatement()
{
    if (m_db && m_statement)
        m_db->releasePrepared(m_statement);
}

void RVSQLPreparedStatement::note(int rc)
{
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
}

void RVSQLPreparedStatement::bindNull(int index)
{
    if (isValid())
        note(sqlite3_bind_null(m_statement->handle(), index));
}

void RVSQLPreparedStatement::bindInt64(int index, qint64 value)
{
    if (isValid())
        note(sqlite3_bind_int64(m_statement->handle(), index, value));
}

void RVSQLPreparedStatement::bindDouble(int index, double value)
{
    if (isValid())
        note(sqlite3_bind_double(m_statement->handle(), index, value));
}

void RVSQLPreparedStatement::bindText(int index, const QString &text)
{
    if (!isValid())
        return;
    // An index out of range is passed to SQLite as well, so that its range error reaches note():
    // with two parameters, index 3 makes the next run fail.
    if (text.isNull() || index < 1 || index > int(m_texts.size())) {
        note(sqlite3_bind_null(m_statement->handle(), index));
        return;
    }
    QByteArray &bytes = m_texts[size_t(index - 1)];
    bytes = RVFileName::encode(text);
    // The bytes stay put until this parameter is bound again, after the run.
    note(sqlite3_bind_text64(m_statement->handle(), index, bytes.constData(), sqlite3_uint64(bytes.size()),
                             SQLITE_STATIC, SQLITE_UTF8));
}

bool RVSQLPreparedStatement::run()
{
    if (!m_db)
        return false;
    if (!isValid())
        return m_db->fail(QStringLiteral("statement is closed"));
    ++m_db->m_statements;
    sqlite3_stmt *stmt = m_statement->handle();
    // After a failed bind the statement is not stepped, so nothing is written with a wrong or
    // missing value.
    bool ok = m_bindError == 0;
    QString error = ok ? QString() : QString::fromUtf8(sqlite3_errstr(m_bindError));
    if (ok) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt)));
            ok = false;
        }
    }
    // The reset keeps the bound values, so a parameter that is not bound again runs with its last
    // one. Clearing m_bindError keeps this failure out of the next run.
    sqlite3_reset(stmt);
    m_bindError = 0;
    return ok || m_db->fail(error);
}
