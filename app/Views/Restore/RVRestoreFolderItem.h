#pragma once
// A folder, file or stored version of a file in a plan's backup (or on a registered
// destination). While deleted items are hidden its lists leave them out, so the check-mark
// walks neither set, clear nor count hidden items.

#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QDateTime>
#include <QVariantMap>

#include <memory>

class RVBackupFilter;

class RVRestoreFolderItem : public RVTreeFolderItem {
public:
    RVRestoreFolderItem(const QString &path, RVTreeFolderItem *parent, const QString &backupPlanId, bool isRootItem,
                        std::shared_ptr<RVBackupFilter> filter);
    // A root "/" without parent.
    static RVRestoreFolderItem *rootItemForBackupPlanWithId(const QString &backupPlanId,
                                                           std::shared_ptr<RVBackupFilter> filter);

    // Hidden: deleted items while deleted items are not shown, and filter groups below a folder.
    bool showsNode(const RVTreeFolderItem *node, bool asChild) const override;
    // A root: its path; a dated older version: the version's own stored name beside the file;
    // the newest version: the file's path; else the parent's path with the name appended.
    QString fullPath() const override;

    const QString &backupPlanId() const { return m_backupPlanId; }
    const std::shared_ptr<RVBackupFilter> &backupFilter() const { return m_filter; }
    bool isRootItem() const { return m_isRootItem; }
    bool isFile() const { return m_isFile; }
    void setIsFile(bool v) { m_isFile = v; }
    bool isVersion() const { return m_isVersion; }
    bool isLastVersion() const { return m_isLastVersion; }
    void setIsVersion(bool isVersion, bool isLastVersion)
    {
        m_isVersion = isVersion;
        m_isLastVersion = isLastVersion;
    }
    bool hasMultipleVersions() const { return m_hasMultipleVersions; }
    void setHasMultipleVersions(bool v) { m_hasMultipleVersions = v; }
    const QString &versionId() const { return m_versionId; }
    void setVersionId(const QString &v) { m_versionId = v; }
    const QString &versionName() const { return m_versionName; }
    void setVersionName(const QString &v) { m_versionName = v; }
    const QDateTime &versionCreationDate() const { return m_versionCreationDate; }
    void setVersionCreationDate(const QDateTime &v) { m_versionCreationDate = v; }
    quint64 sizeInBytes() const { return m_sizeInBytes; }
    void setSizeInBytes(quint64 v) { m_sizeInBytes = v; }
    const QDateTime &lastModifiedDate() const { return m_lastModifiedDate; }
    void setLastModifiedDate(const QDateTime &v) { m_lastModifiedDate = v; }
    bool isLoaded() const { return m_isLoaded; }
    void setIsLoaded(bool v) { m_isLoaded = v; }

    QString sizeDescription() const;
    QString lastModifiedDateDescription() const;
    // The modification column's text for `date` seen at `now`: "--" without a date, "today" or
    // "yesterday" by calendar day (also across the turn of a year), else the long date; then
    // " at " and the short time.
    static QString dateDescription(const QDateTime &date, const QDateTime &now);
    // The stored name of an older version: "report.txt" made at 2008-03-04 09:15:07 (local
    // time) is "report@2008-03-04T09;15;07.txt"; only the last extension moves behind the date.
    static QString versionFileName(const QString &name, const QDateTime &created);

    // The item dictionaries of the daemon's browse answers.
    enum Property : quint32 { SeveralVersions = 0x1, Deleted = 0x2, IsFile = 0x4 };
    // A node from a browse answer's item dictionary (name, properties, size, date).
    static RVRestoreFolderItem *fromBrowseItem(const QVariantMap &item, RVTreeFolderItem *parent,
                                               const QString &backupPlanId,
                                               const std::shared_ptr<RVBackupFilter> &filter, bool isFile);

protected:
    quint64 sortSize() const override { return m_sizeInBytes; }
    qint64 sortDate() const override { return m_lastModifiedDate.toMSecsSinceEpoch(); }
    // A file's children are its versions.
    bool childrenAreAlternatives() const override { return m_isFile; }

private:
    QString m_backupPlanId;
    std::shared_ptr<RVBackupFilter> m_filter;
    bool m_isRootItem = false;
    bool m_isFile = false;
    bool m_isVersion = false;
    bool m_isLastVersion = false;
    bool m_hasMultipleVersions = false;
    bool m_isLoaded = false;
    QString m_versionId;
    QString m_versionName;
    QDateTime m_versionCreationDate;
    quint64 m_sizeInBytes = 0;
    QDateTime m_lastModifiedDate;
};
