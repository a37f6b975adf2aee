/*
 * Holds three byte counts as variant numbers so that a missing value can be told from zero. The
 * getters and copies turn an absent number into zero, while the dictionary and archive forms work
 * on the raw fields and keep the difference.
 */
#include "kit/info/RVDiskSpaceInfo.h"

#include "kit/AppleCategories/NSCatCoder.h"

namespace {

// Replaces only an absent value; anything else passes through unchecked and unconverted.
QVariant orZero64(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt64(0) : v;
}

} // namespace

RVDiskSpaceInfo::RVDiskSpaceInfo()
    : m_totalDiskSpace(PlistValue::fromUInt64(0))
    , m_freeDiskSpace(PlistValue::fromUInt64(0))
    , m_usedDiskSpace(PlistValue::fromUInt64(0))
{
}

QVariant RVDiskSpaceInfo::totalDiskSpace() const { return orZero64(m_totalDiskSpace); }
QVariant RVDiskSpaceInfo::freeDiskSpace() const { return orZero64(m_freeDiskSpace); }
QVariant RVDiskSpaceInfo::usedDiskSpace() const { return orZero64(m_usedDiskSpace); }

void RVDiskSpaceInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    // The zeros set by the constructor are overwritten here, with an absent value where the key is
    // missing.
    m_totalDiskSpace = dict.value(DISKSPACEINFO_TOTAL_DISK_SPACE);
    m_freeDiskSpace = dict.value(DISKSPACEINFO_FREE_DISK_SPACE);
    m_usedDiskSpace = dict.value(DISKSPACEINFO_USED_DISK_SPACE);
}

RVDictionary RVDiskSpaceInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    // Tests the field and not the getter: a record rebuilt from a total of 100 alone writes back
    // just that key, although freeDiskSpace() answers 0.
    if (!PlistValue::isAbsent(m_totalDiskSpace))
        dict.insert(DISKSPACEINFO_TOTAL_DISK_SPACE, m_totalDiskSpace);
    if (!PlistValue::isAbsent(m_freeDiskSpace))
        dict.insert(DISKSPACEINFO_FREE_DISK_SPACE, m_freeDiskSpace);
    if (!PlistValue::isAbsent(m_usedDiskSpace))
        dict.insert(DISKSPACEINFO_USED_DISK_SPACE, m_usedDiskSpace);
    return dict;
}

std::shared_ptr<RVInfoObject> RVDiskSpaceInfo::copy() const
{
    auto other = std::make_shared<RVDiskSpaceInfo>();
    // Going through the getters makes absent fields real zeros, so the copy's dictionary has all
    // three keys even where the source's has fewer.
    other->m_totalDiskSpace = totalDiskSpace();
    other->m_freeDiskSpace = freeDiskSpace();
    other->m_usedDiskSpace = usedDiskSpace();
    return other;
}

void RVDiskSpaceInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    // No keys are passed, so these three reads must keep the order of the writes in
    // encodeWithCoder.
    m_totalDiskSpace = NSCatCoder::decodeSafeObject(coder);
    m_freeDiskSpace = NSCatCoder::decodeSafeObject(coder);
    m_usedDiskSpace = NSCatCoder::decodeSafeObject(coder);
}

void RVDiskSpaceInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    // Absent fields are encoded too, which keeps three values in the sequence.
    coder.encodeObject(m_totalDiskSpace);
    coder.encodeObject(m_freeDiskSpace);
    coder.encodeObject(m_usedDiskSpace);
}

std::shared_ptr<RVDiskSpaceInfo> RVDiskSpaceInfo::diskSpaceInfo()
{
    return std::make_shared<RVDiskSpaceInfo>();
}

std::shared_ptr<RVDiskSpaceInfo> RVDiskSpaceInfo::diskSpaceInfoWithDictionary(const RVDictionary &dict)
{
    auto info = std::make_shared<RVDiskSpaceInfo>();
    info->initWithDictionary(dict);
    return info;
}
