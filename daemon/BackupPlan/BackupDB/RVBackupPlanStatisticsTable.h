#pragma once
// The one-row table "Statistics": the plan's last update time and stored files and bytes.

#include "kit/info/RVBackupPlanProperties.h"

#include <QStringList>
#include <QVariantList>

class RVSQLRow;

class RVBackupPlanStatisticsTable {
public:
    explicit RVBackupPlanStatisticsTable(const QString &name) : m_name(name) {}

    const QString &name() const { return m_name; }
    static QStringList columns();
    static QStringList dataTypes();
    QVariantList valuesForRow(const RVBackupPlanProperties &properties) const;
    void setupStatistics(RVBackupPlanProperties &properties, const RVSQLRow &row) const;

private:
    QString m_name;
};
