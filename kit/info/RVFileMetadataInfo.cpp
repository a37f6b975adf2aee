#include "kit/info/RVFileMetadataInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/info/RVFileItem.h"

void RVFileMetadataInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_POSIXPermissions = dict.value(FILEMETADATAINFO_POSIXPERMISSIONS);
    m_ownerUID = dict.value(FILEMETADATAINFO_OWNERUID);
    m_ownerGID = dict.value(FILEMETADATAINFO_OWNERGID);
    m_macAttributes = dict.value(FILEMETADATAINFO_MACATTRIBUTES);
    m_spotlightComments = PlistValue::toString(dict.value(FILEMETADATAINFO_SPOTLIGHTCOMMENTS));
    m_fileType = dict.value(FILEMETADATAINFO_FILETYPE);
    m_creatorCode = dict.value(FILEMETADATAINFO_CREATORCODE);
}

RVDictionary RVFileMetadataInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    auto put = [&dict](const char *key, const QVariant &value) {
        if (!PlistValue::isAbsent(value))
            dict.insert(key, value);
    };
    put(FILEMETADATAINFO_POSIXPERMISSIONS, m_POSIXPermissions);
    put(FILEMETADATAINFO_OWNERUID, m_ownerUID);
    put(FILEMETADATAINFO_OWNERGID, m_ownerGID);
    put(FILEMETADATAINFO_MACATTRIBUTES, m_macAttributes);
    put(FILEMETADATAINFO_SPOTLIGHTCOMMENTS, PlistValue::fromString(m_spotlightComments));
    put(FILEMETADATAINFO_FILETYPE, m_fileType);
    put(FILEMETADATAINFO_CREATORCODE, m_creatorCode);
    return dict;
}

std::shared_ptr<RVInfoObject> RVFileMetadataInfo::copy() const
{
    return std::make_shared<RVFileMetadataInfo>(*this);
}

void RVFileMetadataInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    m_POSIXPermissions = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_POSIXPERMISSIONS);
    m_ownerUID = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_OWNERUID);
    m_ownerGID = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_OWNERGID);
    m_macAttributes = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_MACATTRIBUTES);
    m_spotlightComments = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_SPOTLIGHTCOMMENTS));
    m_fileType = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_FILETYPE);
    m_creatorCode = NSCatCoder::decodeSafeObject(coder, FILEMETADATAINFO_CREATORCODE);
}

void RVFileMetadataInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    NSCatCoder::encode(coder, m_POSIXPermissions, FILEMETADATAINFO_POSIXPERMISSIONS);
    NSCatCoder::encode(coder, m_ownerUID, FILEMETADATAINFO_OWNERUID);
    NSCatCoder::encode(coder, m_ownerGID, FILEMETADATAINFO_OWNERGID);
    NSCatCoder::encode(coder, m_macAttributes, FILEMETADATAINFO_MACATTRIBUTES);
    NSCatCoder::encode(coder, PlistValue::fromString(m_spotlightComments), FILEMETADATAINFO_SPOTLIGHTCOMMENTS);
    NSCatCoder::encode(coder, m_fileType, FILEMETADATAINFO_FILETYPE);
    NSCatCoder::encode(coder, m_creatorCode, FILEMETADATAINFO_CREATORCODE);
}

void RVFileMetadataInfo::setupWithFileItem(const RVFileItem &item)
{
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
