/*
 * Moves a file's metadata between live file items, dictionaries, property lists and archives. The
 * five conversions share one field list and differ only in the visitor they apply to it, each
 * after the base class has handled its own part. The two transfers to and from a file item name
 * their fields by hand, so a new field has to be added there as well as to the list.
 */
#include "kit/info/RVFileMetadataInfo.h"

#include "kit/info/RVFileItem.h"
#include "kit/info/RVInfoFields.h"

// Self is deduced as const for the writing conversions and non-const for the reading ones, so one
// list serves both. Encoding and decoding visit the fields in the same order because both run
// through here.
template <class Self, class Visit>
void RVFileMetadataInfo::fields(Self &self, Visit &&visit)
{
    visit(FILEMETADATAINFO_POSIXPERMISSIONS, self.m_POSIXPermissions);
    visit(FILEMETADATAINFO_OWNERUID, self.m_ownerUID);
    visit(FILEMETADATAINFO_OWNERGID, self.m_ownerGID);
    visit(FILEMETADATAINFO_MACATTRIBUTES, self.m_macAttributes);
    visit(FILEMETADATAINFO_SPOTLIGHTCOMMENTS, self.m_spotlightComments);
    visit(FILEMETADATAINFO_FILETYPE, self.m_fileType);
    visit(FILEMETADATAINFO_CREATORCODE, self.m_creatorCode);
}

void RVFileMetadataInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    fields(*this, RVInfoFields::FromDictionary{dict});
}

RVDictionary RVFileMetadataInfo::toDictionary(bool masked) const
{
    // The masked choice reaches only the base class; the fields of this class are written the same
    // way in either case.
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    fields(*this, RVInfoFields::ToDictionary{dict});
    return dict;
}

void RVFileMetadataInfo::addToPlistDict(PlistXmlDict &dict) const
{
    RVInfoObject::addToPlistDict(dict);
    fields(*this, RVInfoFields::ToPlistDict{dict});
}

std::shared_ptr<RVInfoObject> RVFileMetadataInfo::copy() const
{
    return std::make_shared<RVFileMetadataInfo>(*this);
}

void RVFileMetadataInfo::initWithCoder(RVCoder &coder)
{
    // The base part is read first because encodeWithCoder writes it first; the two must keep the
    // same order.
    RVInfoObject::initWithCoder(coder);
    fields(*this, RVInfoFields::Decode{coder});
}

void RVFileMetadataInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    fields(*this, RVInfoFields::Encode{coder});
}

void RVFileMetadataInfo::setupWithFileItem(const RVFileItem &item)
{
    // Zeros are passed on like other values, so an item with file type 0 is not treated as lacking
    // one.
    m_POSIXPermissions = PlistValue::fromUInt32(item.POSIXPermissions());
    m_ownerUID = PlistValue::fromUInt32(item.ownerUID());
    m_ownerGID = PlistValue::fromUInt32(item.ownerGID());
    m_macAttributes = PlistValue::fromUInt32(item.macAttributes());
    m_spotlightComments = item.spotlightComments();
    m_fileType = PlistValue::fromUInt32(item.fileType());
    m_creatorCode = PlistValue::fromUInt32(item.creatorCode());
}

void RVFileMetadataInfo::setInFileItem(RVFileItem &item) const
{
    // Replaces the whole attribute byte, so lock, visibility and label change together. The masks
    // keep the low bits of an oversized number: 0x134 becomes 0x34 here, and 0x181A4 becomes
    // 0x81A4 for the permissions.
    item.setMacAttributes(uint8_t(PlistValue::toUInt32(m_macAttributes) & 0xFF));
    item.setPOSIXPermissions(uint16_t(PlistValue::toUInt32(m_POSIXPermissions) & 0xFFFF));
    item.setOwnerUID(PlistValue::toUInt32(m_ownerUID));
    item.setOwnerGID(PlistValue::toUInt32(m_ownerGID));
    item.setFileType(PlistValue::toUInt32(m_fileType));
    item.setCreatorCode(PlistValue::toUInt32(m_creatorCode));
}

std::shared_ptr<RVFileMetadataInfo> RVFileMetadataInfo::fileMetadataInfo()
{
    return std::make_shared<RVFileMetadataInfo>();
}

std::shared_ptr<RVFileMetadataInfo> RVFileMetadataInfo::fileMetadataInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVFileMetadataInfo>();
    info->initWithDictionary(dict);
    return info;
}
