/*
 * Wraps one SQLite statement handle from binding to finalization. A run starts with bind(), the
 * caller steps the raw handle, and reset() must come before the next bind(), since SQLite refuses
 * new bindings on a statement that is still being stepped. Once finalize() has cleared the handle,
 * bind() fails with a text and reset() does nothing.
 */
#include "platform/sqlite/RVSQLStatement.h"
#include "platform/files/RVFileName.h"

#include <sqlite3.h>

#include <limits>

RVSQLStatement::RVSQLStatement(sqlite3_stmt *stmt, QString sql, bool cached)
    : m_stmt(stmt), m_sql(std::move(sql)), m_cached(cached)
{
}

RVSQLStatement::~RVSQLStatement()
{
    finalize();
}

void RVSQLStatement::finalize()
{
    // Clearing the pointer makes a second call harmless, so the destructor may follow an explicit
    // finalize().
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

void RVSQLStatement::reset()
{
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        // sqlite3_reset() keeps the bound values, so they are dropped separately; large texts and
        // blobs would otherwise stay in memory until the next bind().
        sqlite3_clear_bindings(m_stmt);
    }
}

bool RVSQLStatement::bind(const QVariantList &values, QString *error)
{
    if (!m_stmt) {
        if (error)
            *error = QStringLiteral("statement is closed");
        return false;
    }
    // SQLite reads an unbound parameter as NULL, so a short list would run with wrong values
    // unless it is refused here.
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != values.size()) {
        if (error)
            *error = QStringLiteral("statement takes %1 values, %2 given").arg(expected).arg(values.size());
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        const int index = i + 1;
        int rc = SQLITE_OK;
        if (!v.isValid() || v.isNull() || v.typeId() == QMetaType::Nullptr) {
            rc = sqlite3_bind_null(m_stmt, index);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(m_stmt, index, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::Long:
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(m_stmt, index, v.toLongLong());
                break;
            case QMetaType::UInt:
            case QMetaType::UShort:
            case QMetaType::UChar:
            case QMetaType::ULong:
            case QMetaType::ULongLong: {
                const quint64 u = v.toULongLong();
                // SQLite integers are signed 64-bit. 9223372036854775807 is still bound exactly;
                // one more goes in as a double, which keeps the size but may lose low digits.
                if (u <= quint64(std::numeric_limits<qint64>::max()))
                    rc = sqlite3_bind_int64(m_stmt, index, qint64(u));
                else
                    rc = sqlite3_bind_double(m_stmt, index, double(u));
                break;
            }
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(m_stmt, index, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because the local array is gone
                // before the statement runs. An empty array still has a non-null pointer, so it is
                // bound as a zero-length blob and not as NULL.
                rc = sqlite3_bind_blob64(m_stmt, index, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray text = RVFileName::encode(v.toString());
                rc = sqlite3_bind_text64(m_stmt, index, text.constData(), sqlite3_uint64(text.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errstr(rc));
            // Values bound before the failing one stay bound until reset() or a later bind()
            // replaces them.
            return false;
        }
    }
    return true;
}
