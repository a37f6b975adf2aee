#pragma once
// One stored copy of a file on a destination: where it came from, its sizes and dates and
// its metadata records. The unmasked dictionary form is the element of a file's version list.

#include "kit/info/RVFileMetadataInfo.h"

#include <QDateTime>
#include <QList>

#include <optional>

inline constexpr char VERSIONINFO_ORIGINALPATH[] = "originalPath";
inline constexpr char VERSIONINFO_CHECKSUM[] = "checksum";
inline constexpr char VERSIONINFO_RESFORKCHECKSUM[] = "resForkChecksum";
inline constexpr char VERSIONINFO_VERSIONTYPE[] = "versionType";
inline constexpr char VERSIONINFO_ENCRYPTED[] = "encrypted";
inline constexpr char VERSIONINFO_ORIGINALSIZE[] = "originalSize";
inline constexpr char VERSIONINFO_ACTUALSIZE[] = "actualSize";
inline constexpr char VERSIONINFO_RESFORKACTUALSIZE[] = "resForkActualSize";
inline constexpr char VERSIONINFO_RESFORKORIGINALSIZE[] = "resForkOriginalSize";
inline constexpr char VERSIONINFO_LASTMODIFIEDDATE[] = "lastModifiedDate";
inline constexpr char VERSIONINFO_CREATEDATE[] = "createDate";
inline constexpr char VERSIONINFO_ATTRIBUTEMODDATE[] = "attributeModDate";
inline constexpr char VERSIONINFO_ACCESSDATE[] = "accessDate";
inline constexpr char VERSIONINFO_BACKUPDATE[] = "backupDate";
// The key of versionCreationDate is "creationDate", lower-case c.
inline constexpr char VERSIONINFO_VERSIONCREATIONDATE[] = "creationDate";
inline constexpr char VERSIONINFO_METADATA[] = "versionMetadataList";

class RVFileItem;

using RVFileMetadataList = QList<std::shared_ptr<RVFileMetadataInfo>>;

class RVVersionInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVVersionInfo"); }

    // Rebuilding always yields a metadata list (empty when the key is missing).
    void initWithDictionary(const RVDictionary &dict) override;
    // "versionMetadataList" is always written, an empty list when there is no metadata.
    RVDictionary toDictionary(bool masked) const override;
    void addToPlistDict(PlistXmlDict &dict) const override;
    // The copy holds the sizes as their getters answer them and its own metadata list that
    // shares the metadata records.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &originalPath() const { return m_originalPath; }
    void setOriginalPath(const QString &v) { m_originalPath = v; }
    const QString &checksum() const { return m_checksum; }
    void setChecksum(const QString &v) { m_checksum = v; }
    const QString &resForkChecksum() const { return m_resForkChecksum; }
    void setResForkChecksum(const QString &v) { m_resForkChecksum = v; }
    const QVariant &versionType() const { return m_versionType; }
    void setVersionType(const QVariant &v) { m_versionType = v; }
    const QVariant &encrypted() const { return m_encrypted; }
    void setEncrypted(const QVariant &v) { m_encrypted = v; }
    // The four sizes answer an unsigned 64-bit zero number while absent.
    QVariant originalSize() const;
    void setOriginalSize(const QVariant &v) { m_originalSize = v; }
    QVariant actualSize() const;
    // Whether the record holds a size of its own: older lists may not, and read as 0.
    bool hasActualSize() const { return m_actualSize.isValid(); }
    void setActualSize(const QVariant &v) { m_actualSize = v; }
    QVariant resForkActualSize() const;
    void setResForkActualSize(const QVariant &v) { m_resForkActualSize = v; }
    QVariant resForkOriginalSize() const;
    void setResForkOriginalSize(const QVariant &v) { m_resForkOriginalSize = v; }
    const QDateTime &lastModifiedDate() const { return m_lastModifiedDate; }
    void setLastModifiedDate(const QDateTime &v) { m_lastModifiedDate = v; }
    const QDateTime &createDate() const { return m_createDate; }
    void setCreateDate(const QDateTime &v) { m_createDate = v; }
    const QDateTime &attributeModDate() const { return m_attributeModDate; }
    void setAttributeModDate(const QDateTime &v) { m_attributeModDate = v; }
    const QDateTime &accessDate() const { return m_accessDate; }
    void setAccessDate(const QDateTime &v) { m_accessDate = v; }
    const QDateTime &backupDate() const { return m_backupDate; }
    void setBackupDate(const QDateTime &v) { m_backupDate = v; }
    const QDateTime &versionCreationDate() const { return m_versionCreationDate; }
    void setVersionCreationDate(const QDateTime &v) { m_versionCreationDate = v; }
    // Absent for a version made empty until a list is set.
    const std::optional<RVFileMetadataList> &metadata() const { return m_metadata; }
    void setMetadata(const std::optional<RVFileMetadataList> &v) { m_metadata = v; }

    // Writes the version into a catalog item: the name is the last component of the
    // original path, the parent id the directory id of the path above it ("/" for a file
    // directly under the root folder), the sizes the original data and resource-fork sizes
    // (absent: 0), the modification date seconds since 1 January 2001 UTC (absent: 0).
    void setInFileItem(RVFileItem &item) const;

    static std::shared_ptr<RVVersionInfo> versionInfo();
    static std::shared_ptr<RVVersionInfo> versionInfoWithDictionary(const RVDictionary &dict);

private:
    // Every field with its key, in the order of the archive (see RVInfoFields).
    template <class Self, class Visit>
    static void fields(Self &self, Visit &&visit);

    QString m_originalPath;
    QString m_checksum;
    QString m_resForkChecksum;
    QVariant m_versionType;
    QVariant m_encrypted;
    QVariant m_originalSize;
    QVariant m_actualSize;
    QVariant m_resForkActualSize;
    QVariant m_resForkOriginalSize;
    QDateTime m_lastModifiedDate;
    QDateTime m_createDate;
    QDateTime m_attributeModDate;
    QDateTime m_accessDate;
    QDateTime m_backupDate;
    QDateTime m_versionCreationDate;
    std::optional<RVFileMetadataList> m_metadata;
};
