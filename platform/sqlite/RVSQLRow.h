#pragma once
// One result row of a query. Values are read by the column's prefixed name "Table.Column"
// (the table and column the value comes from) or, for computed columns, by the name the
// statement gives them. SQL NULL and a missing column both read as an invalid QVariant.

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

class RVSQLRow {
public:
    using ColumnIndex = QHash<QString, int>;

    RVSQLRow() = default;
    RVSQLRow(std::shared_ptr<const ColumnIndex> index, QVector<QVariant> values)
        : m_index(std::move(index)), m_values(std::move(values)) {}

    // The value under a column name, invalid when the row has no such column or holds NULL.
    QVariant value(const QString &column) const;
    QVariant valueAt(int i) const { return i >= 0 && i < m_values.size() ? m_values[i] : QVariant(); }
    bool contains(const QString &column) const { return m_index && m_index->contains(column); }
    int count() const { return int(m_values.size()); }

    // Integer forms of a value; text holding a number is read as that number, absent is 0.
    qint64 int64Value(const QString &column) const;
    quint32 uint32Value(const QString &column) const;
    double doubleValue(const QString &column) const;

private:
    std::shared_ptr<const ColumnIndex> m_index;
    QVector<QVariant> m_values;
};
