#include "kit/info/RVTransferInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"

namespace {

QVariant orZero64(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt64(0) : v;
}

QVariant orZero32(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt32(0) : v;
}

} // namespace

QVariant RVTransferInfo::transferSpeedBps() const { return orZero64(m_transferSpeedBps); }
QVariant RVTransferInfo::totalBytes() const { return orZero64(m_totalBytes); }
QVariant RVTransferInfo::transferredBytes() const { return orZero64(m_transferredBytes); }
QVariant RVTransferInfo::storedFilesCount() const { return orZero32(m_storedFilesCount); }
QVariant RVTransferInfo::storedFilesBytes() const { return orZero64(m_storedFilesBytes); }
QVariant RVTransferInfo::pendingFilesCount() const { return orZero32(m_pendingFilesCount); }
QVariant RVTransferInfo::pendingFilesBytes() const { return orZero64(m_pendingFilesBytes); }
QVariant RVTransferInfo::transferredFilesCount() const { return orZero64(m_transferredFilesCount); }
QVariant RVTransferInfo::transferredFilesBytes() const { return orZero64(m_transferredFilesBytes); }
QVariant RVTransferInfo::transferFilesCount() const { return orZero64(m_transferFilesCount); }
QVariant RVTransferInfo::transferFilesBytes() const { return orZero64(m_transferFilesBytes); }

void RVTransferInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    m_transferSpeedBps = dict.value(TRANSFERINFO_TRANSFERSPEEDBPS);
    m_totalBytes = dict.value(TRANSFERINFO_TOTALBYTES);
    m_transferredBytes = dict.value(TRANSFERINFO_TRANSFERREDBYTES);
    m_filePath = PlistValue::toString(dict.value(TRANSFERINFO_FILEPATH));
    m_storedFilesCount = dict.value(TRANSFERINFO_STOREDFILESCOUNT);
    m_storedFilesBytes = dict.value(TRANSFERINFO_STOREDFILESBYTES);
    m_pendingFilesCount = dict.value(TRANSFERINFO_PENDINGFILESCOUNT);
    m_pendingFilesBytes = dict.value(TRANSFERINFO_PENDINGFILESBYTES);
    m_transferredFilesCount = dict.value(TRANSFERINFO_TRANSFERREDFILESCOUNT);
    m_transferredFilesBytes = dict.value(TRANSFERINFO_TRANSFERREDFILESBYTES);
    m_transferFilesCount = dict.value(TRANSFERINFO_TRANSFERFILESCOUNT);
    m_transferFilesBytes = dict.value(TRANSFERINFO_TRANSFERFILESBYTES);
}

RVDictionary RVTransferInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    auto put = [&dict](const char *key, const QVariant &value) {
        if (!PlistValue::isAbsent(value))
            dict.insert(key, value);
    };
    put(TRANSFERINFO_TRANSFERSPEEDBPS, m_transferSpeedBps);
    put(TRANSFERINFO_TOTALBYTES, m_totalBytes);
    put(TRANSFERINFO_TRANSFERREDBYTES, m_transferredBytes);
    put(TRANSFERINFO_FILEPATH, PlistValue::fromString(m_filePath));
    put(TRANSFERINFO_STOREDFILESCOUNT, m_storedFilesCount);
    put(TRANSFERINFO_STOREDFILESBYTES, m_storedFilesBytes);
    put(TRANSFERINFO_PENDINGFILESCOUNT, m_pendingFilesCount);
    put(TRANSFERINFO_PENDINGFILESBYTES, m_pendingFilesBytes);
    put(TRANSFERINFO_TRANSFERREDFILESCOUNT, m_transferredFilesCount);
    put(TRANSFERINFO_TRANSFERREDFILESBYTES, m_transferredFilesBytes);
    put(TRANSFERINFO_TRANSFERFILESCOUNT, m_transferFilesCount);
    put(TRANSFERINFO_TRANSFERFILESBYTES, m_transferFilesBytes);
    return dict;
}

std::shared_ptr<RVInfoObject> RVTransferInfo::copy() const
{
    // The copy holds every number as its getter answers it: absent numbers become zeros.
    auto other = std::make_shared<RVTransferInfo>();
    other->setId(id());
    other->m_transferSpeedBps = transferSpeedBps();
    other->m_totalBytes = totalBytes();
    other->m_transferredBytes = transferredBytes();
    other->m_filePath = m_filePath;
    other->m_storedFilesCount = storedFilesCount();
    other->m_storedFilesBytes = storedFilesBytes();
    other->m_pendingFilesCount = pendingFilesCount();
    other->m_pendingFilesBytes = pendingFilesBytes();
    other->m_transferredFilesCount = transferredFilesCount();
    other->m_transferredFilesBytes = transferredFilesBytes();
    other->m_transferFilesCount = transferFilesCount();
    other->m_transferFilesBytes = transferFilesBytes();
    return other;
}

void RVTransferInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    m_transferSpeedBps = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERSPEEDBPS);
    m_totalBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TOTALBYTES);
    m_transferredBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERREDBYTES);
    m_filePath = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_FILEPATH));
    m_storedFilesCount = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_STOREDFILESCOUNT);
    m_storedFilesBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_STOREDFILESBYTES);
    m_pendingFilesCount = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_PENDINGFILESCOUNT);
    m_pendingFilesBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_PENDINGFILESBYTES);
    m_transferredFilesCount = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERREDFILESCOUNT);
    m_transferredFilesBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERREDFILESBYTES);
    m_transferFilesCount = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERFILESCOUNT);
    m_transferFilesBytes = NSCatCoder::decodeSafeObject(coder, TRANSFERINFO_TRANSFERFILESBYTES);
}

void RVTransferInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    NSCatCoder::encode(coder, m_transferSpeedBps, TRANSFERINFO_TRANSFERSPEEDBPS);
    NSCatCoder::encode(coder, m_totalBytes, TRANSFERINFO_TOTALBYTES);
    NSCatCoder::encode(coder, m_transferredBytes, TRANSFERINFO_TRANSFERREDBYTES);
    NSCatCoder::encode(coder, PlistValue::fromString(m_filePath), TRANSFERINFO_FILEPATH);
    NSCatCoder::encode(coder, m_storedFilesCount, TRANSFERINFO_STOREDFILESCOUNT);
    NSCatCoder::encode(coder, m_storedFilesBytes, TRANSFERINFO_STOREDFILESBYTES);
    NSCatCoder::encode(coder, m_pendingFilesCount, TRANSFERINFO_PENDINGFILESCOUNT);
    NSCatCoder::encode(coder, m_pendingFilesBytes, TRANSFERINFO_PENDINGFILESBYTES);
    NSCatCoder::encode(coder, m_transferredFilesCount, TRANSFERINFO_TRANSFERREDFILESCOUNT);
    NSCatCoder::encode(coder, m_transferredFilesBytes, TRANSFERINFO_TRANSFERREDFILESBYTES);
    NSCatCoder::encode(coder, m_transferFilesCount, TRANSFERINFO_TRANSFERFILESCOUNT);
    NSCatCoder::encode(coder, m_transferFilesBytes, TRANSFERINFO_TRANSFERFILESBYTES);
}

std::shared_ptr<RVTransferInfo> RVTransferInfo::transferInfo()
{
    return std::make_shared<RVTransferInfo>();
}

std::shared_ptr<RVTransferInfo> RVTransferInfo::transferInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVTransferInfo>();
    info->initWithDictionary(dict);
    return info;
}
