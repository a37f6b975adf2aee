#pragma once
// A file's Mac and POSIX metadata as kept with each stored version.

#include "kit/info/RVInfoObject.h"

class RVFileItem;

inline constexpr char FILEMETADATAINFO_POSIXPERMISSIONS[] = "POSIXPermissions";
inline constexpr char FILEMETADATAINFO_OWNERUID[] = "ownerUID";
inline constexpr char FILEMETADATAINFO_OWNERGID[] = "ownerGID";
inline constexpr char FILEMETADATAINFO_MACATTRIBUTES[] = "macAttributes";
inline constexpr char FILEMETADATAINFO_SPOTLIGHTCOMMENTS[] = "spotlightComments";
inline constexpr char FILEMETADATAINFO_FILETYPE[] = "fileType";
inline constexpr char FILEMETADATAINFO_CREATORCODE[] = "creatorCode";

// Every field is an optional object (numbers as number objects, the comment as a string);
// absent fields are left out of the dictionary and read back absent.
class RVFileMetadataInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVFileMetadataInfo"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    void addToPlistDict(PlistXmlDict &dict) const override;
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QVariant &POSIXPermissions() const { return m_POSIXPermissions; }
    void setPOSIXPermissions(const QVariant &v) { m_POSIXPermissions = v; }
    const QVariant &ownerUID() const { return m_ownerUID; }
    void setOwnerUID(const QVariant &v) { m_ownerUID = v; }
    const QVariant &ownerGID() const { return m_ownerGID; }
    void setOwnerGID(const QVariant &v) { m_ownerGID = v; }
    const QVariant &macAttributes() const { return m_macAttributes; }
    void setMacAttributes(const QVariant &v) { m_macAttributes = v; }
    const QString &spotlightComments() const { return m_spotlightComments; }
    void setSpotlightComments(const QString &v) { m_spotlightComments = v; }
    const QVariant &fileType() const { return m_fileType; }
    void setFileType(const QVariant &v) { m_fileType = v; }
    const QVariant &creatorCode() const { return m_creatorCode; }
    void setCreatorCode(const QVariant &v) { m_creatorCode = v; }

    // Fills every field from the item: mode bits, owner, group, Mac attribute byte, file type
    // and creator as unsigned numbers, the comment as it is.
    void setupWithFileItem(const RVFileItem &item);
    // Writes back the Mac attribute byte (the number's low 8 bits), the mode bits (16 bits),
    // owner, group, file type and creator; an absent field writes 0. The comment is not
    // written back.
    void setInFileItem(RVFileItem &item) const;

    static std::shared_ptr<RVFileMetadataInfo> fileMetadataInfo();
    static std::shared_ptr<RVFileMetadataInfo> fileMetadataInfoWithDictionary(const RVDictionary &dict);

private:
    // Every field with its key, in the order of the archive (see RVInfoFields).
    template <class Self, class Visit>
    static void fields(Self &self, Visit &&visit);

    QVariant m_POSIXPermissions;
    QVariant m_ownerUID;
    QVariant m_ownerGID;
    QVariant m_macAttributes;
    QString m_spotlightComments;
    QVariant m_fileType;
    QVariant m_creatorCode;
};
