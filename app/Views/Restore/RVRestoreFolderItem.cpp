/*
 * Gives the rows of a restore tree their content: the path under which an item is found in the
 * backup, the texts for size and date, and the rule for hiding deleted items. Nodes come from the
 * daemon's item dictionaries through fromBrowseItem, and the version fields set on them later
 * decide which path fullPath builds.
 */
#include "app/Views/Restore/RVRestoreFolderItem.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "platform/values/PlistValue.h"

#include <QLocale>

// The date starts as the present moment; fromBrowseItem replaces it for files only, so folders
// keep it.
RVRestoreFolderItem::RVRestoreFolderItem(const QString &path, RVTreeFolderItem *parent, const QString &backupPlanId,
                                         bool isRootItem, std::shared_ptr<RVBackupFilter> filter)
    : RVTreeFolderItem(path, parent), m_backupPlanId(backupPlanId), m_filter(std::move(filter)),
      m_isRootItem(isRootItem), m_lastModifiedDate(QDateTime::currentDateTimeUtc())
{
}

RVRestoreFolderItem *RVRestoreFolderItem::rootItemForBackupPlanWithId(const QString &backupPlanId,
                                                                      std::shared_ptr<RVBackupFilter> filter)
{
    return new RVRestoreFolderItem(QStringLiteral("/"), nullptr, backupPlanId, true, std::move(filter));
}

bool RVRestoreFolderItem::showsNode(const RVTreeFolderItem *node, bool asChild) const
{
    if (showDeletedFiles())
        return true;
    // The cast fails for filter groups, which are thus left out as children but pass when asked
    // about in another role.
    return !node->isDeleted() && (!asChild || dynamic_cast<const RVRestoreFolderItem *>(node));
}

QString RVRestoreFolderItem::versionFileName(const QString &name, const QDateTime &created)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading or a trailing dot starts no extension: ".profile" and "notes." stay whole, while
    // "a.tar.gz" splits into "a.tar" and ".gz".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    QString result = base + QLatin1Char('@') + created.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH;mm;ss"));
    if (hasExtension)
        result += name.mid(dot);
    return result;
}

QString RVRestoreFolderItem::fullPath() const
{
    if (m_isRootItem || !parent())
        return relativePath();
    // A version's parent is its file, so the dated name replaces the last part of the parent's
    // path: for "/docs/report.txt" the slash is at 5, left(6) gives "/docs/" and the rest goes to
    // versionFileName.
    if (!m_versionName.isEmpty() && m_versionCreationDate.isValid() && !m_isLastVersion) {
        const QString filePath = parent()->fullPath();
        const int slash = filePath.lastIndexOf(QLatin1Char('/'));
        return filePath.left(slash + 1) + versionFileName(filePath.mid(slash + 1), m_versionCreationDate);
    }
    if (!m_versionName.isEmpty() && m_isLastVersion)
        return parent()->fullPath();
    return RVTreeFolderItem::fullPath();
}

QString RVRestoreFolderItem::sizeDescription() const
{
    return RVConversionUtilities::dataSizeToString(double(m_sizeInBytes));
}

QString RVRestoreFolderItem::lastModifiedDateDescription() const
{
    return dateDescription(m_lastModifiedDate, QDateTime::currentDateTime());
}

QString RVRestoreFolderItem::dateDescription(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid())
        return QStringLiteral("--");
    const QDateTime local = date.toLocalTime();
    // Counts calendar days, not hours: 23:50 seen at 00:10 gives 1, "yesterday". A date in the
    // future gives a negative count and so the long form.
    const qint64 days = local.date().daysTo(now.toLocalTime().date());
    const QLocale locale;
    QString day = locale.toString(local.date(), QLocale::LongFormat);
    if (days == 0)
        day = RVAppStrings::text("today");
    else if (days == 1)
        day = RVAppStrings::text("yesterday");
    return day + RVAppStrings::text(" at ") + locale.toString(local.time(), QLocale::ShortFormat);
}

RVRestoreFolderItem *RVRestoreFolderItem::fromBrowseItem(const QVariantMap &item, RVTreeFolderItem *parent,
                                                         const QString &backupPlanId,
                                                         const std::shared_ptr<RVBackupFilter> &filter, bool isFile)
{
    const QString name = PlistValue::toString(item.value(QStringLiteral("Name")));
    auto *node = new RVRestoreFolderItem(name, parent, backupPlanId, false, filter);
    const quint32 properties = PlistValue::toUInt32(item.value(QStringLiteral("Properties")));
    // Properties is a set of bits: 0x3 marks an item both deleted and with several versions. The
    // deleted bit is read for folders too.
    node->setIsDeleted(properties & Deleted);
    if (isFile) {
        node->setIsFile(true);
        node->setHasMultipleVersions(properties & SeveralVersions);
        node->setSizeInBytes(PlistValue::toUInt64(item.value(QStringLiteral("Size"))));
        node->setLastModifiedDate(PlistValue::toDate(item.value(QStringLiteral("LastModifiedDate"))));
    }
    return node;
}
