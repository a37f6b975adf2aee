/*
 * Converts the error record of a failed transfer to the two column values of a row and back.
 * Writing escapes the record's dictionary and stores it as property list text; reading parses and
 * unescapes that text, then takes the path from its own column. Both directions log and raise when
 * the property list step fails.
 */
#include "daemon/BackupPlan/BackupDB/RVFailedTransfersTable.h"

#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PropertyList.h"
#include "platform/sqlite/RVSQLDatabase.h"
#include "platform/sqlite/RVSQLRow.h"

QStringList RVFailedTransfersTable::columns()
{
    return {QStringLiteral("Path"), QStringLiteral("ErrInfo")};
}

QStringList RVFailedTransfersTable::dataTypes()
{
    const QString t = QLatin1String(RVSQLDatabase::TextType);
    return {t, t};
}

QVariantList RVFailedTransfersTable::valuesForRow(const RVErrorInfo &info) const
{
    // The caller's record is const, so the path is cleared on a copy.
    RVErrorInfo copy(info);
    copy.setPath(QString());
    RVDictionary dict = copy.toDictionary(false);
    dict.remove(QLatin1String(ERRORINFO_PATH));
    QString error;
    // Messages name files: control characters and bytes that are not UTF-8 travel escaped.
    const QByteArray xml = PropertyList::toXml(PlistTextEscape::escaped(dict), &error);
    if (xml.isEmpty() || !error.isEmpty()) {
        const QString text = QStringLiteral("Property list serialization failed. Reason: %1").arg(error);
        RVLOG_ERROR(text);
        RVException::raise(QLatin1String(RVFailedTransfersTableException), text);
    }
    // A null path becomes an invalid variant, which keeps it distinct from an empty path.
    return {info.path().isNull() ? QVariant() : QVariant(info.path()), QVariant(QString::fromUtf8(xml))};
}

std::shared_ptr<RVErrorInfo> RVFailedTransfersTable::errInfoWithRow(const RVSQLRow &row) const
{
    // Values are looked up by table and column, so the query has to name its columns that way.
    const QByteArray bytes = row.value(m_name + QStringLiteral(".ErrInfo")).toString().toUtf8();
    QString error;
    const QVariant value = PlistTextEscape::unescaped(PropertyList::readData(bytes, &error));
    // Text that parses to another type leaves error empty, hence the fallback reason.
    if (!value.isValid() || value.typeId() != QMetaType::QVariantMap) {
        const QString text = QStringLiteral("Property list deserialization failed. Reason: %1")
                                 .arg(error.isEmpty() ? QStringLiteral("not a dictionary") : error);
        RVLOG_ERROR(text);
        RVException::raise(QLatin1String(RVFailedTransfersTableException), text);
    }
    auto info = RVErrorInfo::errorInfoWithDictionary(value.toMap());
    info->setPath(row.value(m_name + QStringLiteral(".Path")).toString());
    return info;
}
