#include "kit/info/RVVersionInfo.h"

#include "kit/AppleCategories/NSCatArray.h"
#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVFileItem.h"

namespace {

QVariant orZero64(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt64(0) : v;
}

} // namespace

QVariant RVVersionInfo::originalSize() const { return orZero64(m_originalSize); }
QVariant RVVersionInfo::actualSize() const { return orZero64(m_actualSize); }
QVariant RVVersionInfo::resForkActualSize() const { return orZero64(m_resForkActualSize); }
QVariant RVVersionInfo::resForkOriginalSize() const { return orZero64(m_resForkOriginalSize); }

void RVVersionInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_originalPath = PlistValue::toString(dict.value(VERSIONINFO_ORIGINALPATH));
    m_checksum = PlistValue::toString(dict.value(VERSIONINFO_CHECKSUM));
    m_resForkChecksum = PlistValue::toString(dict.value(VERSIONINFO_RESFORKCHECKSUM));
    m_versionType = dict.value(VERSIONINFO_VERSIONTYPE);
    m_encrypted = dict.value(VERSIONINFO_ENCRYPTED);
    m_originalSize = dict.value(VERSIONINFO_ORIGINALSIZE);
    m_actualSize = dict.value(VERSIONINFO_ACTUALSIZE);
    m_resForkActualSize = dict.value(VERSIONINFO_RESFORKACTUALSIZE);
    m_resForkOriginalSize = dict.value(VERSIONINFO_RESFORKORIGINALSIZE);
    m_lastModifiedDate = PlistValue::toDate(dict.value(VERSIONINFO_LASTMODIFIEDDATE));
    m_createDate = PlistValue::toDate(dict.value(VERSIONINFO_CREATEDATE));
    m_attributeModDate = PlistValue::toDate(dict.value(VERSIONINFO_ATTRIBUTEMODDATE));
    m_accessDate = PlistValue::toDate(dict.value(VERSIONINFO_ACCESSDATE));
    m_backupDate = PlistValue::toDate(dict.value(VERSIONINFO_BACKUPDATE));
    m_versionCreationDate = PlistValue::toDate(dict.value(VERSIONINFO_VERSIONCREATIONDATE));
    RVFileMetadataList list;
    for (const QVariant &element : PlistValue::toArray(dict.value(VERSIONINFO_METADATA)))
        list.append(RVFileMetadataInfo::fileMetadataInfoWithDictionary(PlistValue::toDictionary(element)));
    m_metadata = std::move(list);
}

RVDictionary RVVersionInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    auto put = [&dict](const char *key, const QVariant &value) {
        if (!PlistValue::isAbsent(value))
            dict.insert(key, value);
    };
    put(VERSIONINFO_ORIGINALPATH, PlistValue::fromString(m_originalPath));
    put(VERSIONINFO_CHECKSUM, PlistValue::fromString(m_checksum));
    put(VERSIONINFO_RESFORKCHECKSUM, PlistValue::fromString(m_resForkChecksum));
    put(VERSIONINFO_VERSIONTYPE, m_versionType);
    put(VERSIONINFO_ENCRYPTED, m_encrypted);
    put(VERSIONINFO_ORIGINALSIZE, m_originalSize);
    put(VERSIONINFO_ACTUALSIZE, m_actualSize);
    put(VERSIONINFO_RESFORKACTUALSIZE, m_resForkActualSize);
    put(VERSIONINFO_RESFORKORIGINALSIZE, m_resForkOriginalSize);
    put(VERSIONINFO_LASTMODIFIEDDATE, PlistValue::fromDate(m_lastModifiedDate));
    put(VERSIONINFO_CREATEDATE, PlistValue::fromDate(m_createDate));
    put(VERSIONINFO_ATTRIBUTEMODDATE, PlistValue::fromDate(m_attributeModDate));
    put(VERSIONINFO_ACCESSDATE, PlistValue::fromDate(m_accessDate));
    put(VERSIONINFO_BACKUPDATE, PlistValue::fromDate(m_backupDate));
    put(VERSIONINFO_VERSIONCREATIONDATE, PlistValue::fromDate(m_versionCreationDate));
    dict.insert(VERSIONINFO_METADATA, NSCatArray::toDictionary(m_metadata.value_or(RVFileMetadataList()), masked));
    return dict;
}

std::shared_ptr<RVInfoObject> RVVersionInfo::copy() const
{
    auto other = std::make_shared<RVVersionInfo>(*this);
    other->m_originalSize = originalSize();
    other->m_actualSize = actualSize();
    other->m_resForkActualSize = resForkActualSize();
    other->m_resForkOriginalSize = resForkOriginalSize();
    return other;
}

void RVVersionInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    auto next = [&coder](const char *key) { return NSCatCoder::decodeSafeObject(coder, key); };
    m_originalPath = PlistValue::toString(next(VERSIONINFO_ORIGINALPATH));
    m_checksum = PlistValue::toString(next(VERSIONINFO_CHECKSUM));
    m_resForkChecksum = PlistValue::toString(next(VERSIONINFO_RESFORKCHECKSUM));
    m_versionType = next(VERSIONINFO_VERSIONTYPE);
    m_encrypted = next(VERSIONINFO_ENCRYPTED);
    m_originalSize = next(VERSIONINFO_ORIGINALSIZE);
    m_actualSize = next(VERSIONINFO_ACTUALSIZE);
    m_resForkActualSize = next(VERSIONINFO_RESFORKACTUALSIZE);
    m_resForkOriginalSize = next(VERSIONINFO_RESFORKORIGINALSIZE);
    m_lastModifiedDate = PlistValue::toDate(next(VERSIONINFO_LASTMODIFIEDDATE));
    m_createDate = PlistValue::toDate(next(VERSIONINFO_CREATEDATE));
    m_attributeModDate = PlistValue::toDate(next(VERSIONINFO_ATTRIBUTEMODDATE));
    m_accessDate = PlistValue::toDate(next(VERSIONINFO_ACCESSDATE));
    m_backupDate = PlistValue::toDate(next(VERSIONINFO_BACKUPDATE));
    m_versionCreationDate = PlistValue::toDate(next(VERSIONINFO_VERSIONCREATIONDATE));
    const QVariant list = next(VERSIONINFO_METADATA);
    if (PlistValue::isAbsent(list)) {
        m_metadata.reset();
        return;
    }
    RVFileMetadataList records;
    for (const QVariant &archive : PlistValue::toArray(list)) {
        auto nested = coder.makeDecoder(archive);
        auto record = std::make_shared<RVFileMetadataInfo>();
        record->initWithCoder(*nested);
        records.append(record);
    }
    m_metadata = std::move(records);
}

void RVVersionInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    NSCatCoder::encode(coder, PlistValue::fromString(m_originalPath), VERSIONINFO_ORIGINALPATH);
    NSCatCoder::encode(coder, PlistValue::fromString(m_checksum), VERSIONINFO_CHECKSUM);
    NSCatCoder::encode(coder, PlistValue::fromString(m_resForkChecksum), VERSIONINFO_RESFORKCHECKSUM);
    NSCatCoder::encode(coder, m_versionType, VERSIONINFO_VERSIONTYPE);
    NSCatCoder::encode(coder, m_encrypted, VERSIONINFO_ENCRYPTED);
    NSCatCoder::encode(coder, m_originalSize, VERSIONINFO_ORIGINALSIZE);
    NSCatCoder::encode(coder, m_actualSize, VERSIONINFO_ACTUALSIZE);
    NSCatCoder::encode(coder, m_resForkActualSize, VERSIONINFO_RESFORKACTUALSIZE);
    NSCatCoder::encode(coder, m_resForkOriginalSize, VERSIONINFO_RESFORKORIGINALSIZE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_lastModifiedDate), VERSIONINFO_LASTMODIFIEDDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_createDate), VERSIONINFO_CREATEDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_attributeModDate), VERSIONINFO_ATTRIBUTEMODDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_accessDate), VERSIONINFO_ACCESSDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_backupDate), VERSIONINFO_BACKUPDATE);
    NSCatCoder::encode(coder, PlistValue::fromDate(m_versionCreationDate), VERSIONINFO_VERSIONCREATIONDATE);
    if (!m_metadata) {
        NSCatCoder::encode(coder, QVariant(), VERSIONINFO_METADATA);
        return;
    }
    RVArray archives;
    for (const auto &record : *m_metadata) {
        auto nested = coder.makeEncoder();
        if (record)
            record->encodeWithCoder(*nested);
        else
            RVFileMetadataInfo().encodeWithCoder(*nested);
        archives.append(nested->archive());
    }
    NSCatCoder::encode(coder, archives, VERSIONINFO_METADATA);
}

void RVVersionInfo::setInFileItem(RVFileItem &item) const
{
    const qsizetype slash = m_originalPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        item.setName(m_originalPath);
        item.setParentId(crc_64(QString()));
    } else {
        item.setName(m_originalPath.mid(slash + 1));
        const QString parent = slash == 0 ? QStringLiteral("/") : m_originalPath.left(slash);
        item.setParentId(crc_64(parent));
    }
    item.setSize(PlistValue::toUInt64(m_originalSize));
    item.setResForkSize(PlistValue::toUInt64(m_resForkOriginalSize));
    // Seconds from 1 January 2001 00:00 UTC, the reference date of catalog times.
    constexpr qint64 kReferenceDateMSecs = 978307200000;
    item.setLastModifiedDate(m_lastModifiedDate.isValid()
                                 ? double(m_lastModifiedDate.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0
                                 : 0.0);
}

std::shared_ptr<RVVersionInfo> RVVersionInfo::versionInfo()
{
    return std::make_shared<RVVersionInfo>();
}

std::shared_ptr<RVVersionInfo> RVVersionInfo::versionInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVVersionInfo>();
    info->initWithDictionary(dict);
    return info;
}
