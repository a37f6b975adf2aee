#pragma once
// "FailedTransfers": one row per file whose transfer failed, its path and the error record
// as the text of an XML property list (without the path, which has its own column).

#include "kit/info/RVErrorInfo.h"

#include <QStringList>
#include <QVariantList>

#include <memory>

class RVSQLRow;

inline constexpr char RVFailedTransfersTableException[] = "RVFailedTransfersTableException";

class RVFailedTransfersTable {
public:
    explicit RVFailedTransfersTable(const QString &name) : m_name(name) {}

    const QString &name() const { return m_name; }
    static QStringList columns();
    static QStringList dataTypes();
    static QString pathColumnName() { return QStringLiteral("Path"); }
    // Path and ErrInfo values of a record; raises RVFailedTransfersTableException when the
    // record cannot be serialised.
    QVariantList valuesForRow(const RVErrorInfo &info) const;
    // A record from a row; raises RVFailedTransfersTableException on damaged text.
    std::shared_ptr<RVErrorInfo> errInfoWithRow(const RVSQLRow &row) const;

private:
    QString m_name;
};
