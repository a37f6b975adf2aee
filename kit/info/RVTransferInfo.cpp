/*
 * Holds the progress numbers of a transfer as QVariants, so that a number not yet known differs
 * from zero. The getters hide that difference by answering zero, while the dictionary and coder
 * conversions work on the raw members. These four conversions share one field list, fields(), and
 * differ only in the visitor they pass to it; copy() lists the members itself.
 */
#include "kit/info/RVTransferInfo.h"

#include "kit/info/RVInfoFields.h"

namespace {

// Only an absent value is replaced; a present one is returned unchanged, with whatever type it
// has. The zero is made as an unsigned 64-bit value so that its type suits the field.
QVariant orZero64(const QVariant &v)
{
    return PlistValue::isAbsent(v) ? PlistValue::fromUInt64(0) : v;
}

// The 32-bit counterpart, used for the stored and pending file counts. The transferred and
// transfer file counts use the 64-bit zero.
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

// Pairs each key with its member for all four conversions. Self is deduced as const for writing
// and non-const for reading, so one list serves both. A new field goes here once and also into
// copy(), which does not use this list.
template <class Self, class Visit>
void RVTransferInfo::fields(Self &self, Visit &&visit)
{
    visit(TRANSFERINFO_TRANSFERSPEEDBPS, self.m_transferSpeedBps);
    visit(TRANSFERINFO_TOTALBYTES, self.m_totalBytes);
    visit(TRANSFERINFO_TRANSFERREDBYTES, self.m_transferredBytes);
    visit(TRANSFERINFO_FILEPATH, self.m_filePath);
    visit(TRANSFERINFO_STOREDFILESCOUNT, self.m_storedFilesCount);
    visit(TRANSFERINFO_STOREDFILESBYTES, self.m_storedFilesBytes);
    visit(TRANSFERINFO_PENDINGFILESCOUNT, self.m_pendingFilesCount);
    visit(TRANSFERINFO_PENDINGFILESBYTES, self.m_pendingFilesBytes);
    visit(TRANSFERINFO_TRANSFERREDFILESCOUNT, self.m_transferredFilesCount);
    visit(TRANSFERINFO_TRANSFERREDFILESBYTES, self.m_transferredFilesBytes);
    visit(TRANSFERINFO_TRANSFERFILESCOUNT, self.m_transferFilesCount);
    visit(TRANSFERINFO_TRANSFERFILESBYTES, self.m_transferFilesBytes);
}

// The visitor holds the dictionary and fills the members through the references that fields()
// gives it.
void RVTransferInfo::initWithDictionary(const RVDictionary &dict)
{
    RVInfoObject::initWithDictionary(dict);
    fields(*this, RVInfoFields::FromDictionary{dict});
}

// The base's entries come first and the visitor adds to the same dictionary. The visitor is not
// told about masking, so the file path is treated alike in both modes.
RVDictionary RVTransferInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVInfoObject::toDictionary(masked);
    fields(*this, RVInfoFields::ToDictionary{dict});
    return dict;
}

std::shared_ptr<RVInfoObject> RVTransferInfo::copy() const
{
    // The copy holds every number as its getter answers it: absent numbers become zeros.
    auto other = std::make_shared<RVTransferInfo>();
    // The identifier is kept. If m_totalBytes is absent, totalBytes() answers 0 and the copy
    // stores that 0, so the copy can no longer tell "unknown" from "none".
    other->setId(id());
    other->m_transferSpeedBps = transferSpeedBps();
    other->m_totalBytes = totalBytes();
    other->m_transferredBytes = transferredBytes();
    // The path is taken raw, as no zero stands in for a missing one.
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

// The base reads before the fields, just as encodeWithCoder writes, and the shared list keeps the
// order of the fields the same on both sides.
void RVTransferInfo::initWithCoder(RVCoder &coder)
{
    RVInfoObject::initWithCoder(coder);
    fields(*this, RVInfoFields::Decode{coder});
}

void RVTransferInfo::encodeWithCoder(RVCoder &coder) const
{
    RVInfoObject::encodeWithCoder(coder);
    fields(*this, RVInfoFields::Encode{coder});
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
