/*
 * Converts the side file's records between host structs and fixed-size big-endian bytes. The
 * writers append field after field through put, so the order of calls is the layout, while the
 * readers fetch the same fields with get at explicit offsets; a change on one side needs the
 * matching change on the other. Each reader checks the size before it touches its output, so on
 * false the caller's struct keeps its former values.
 */
#include "kit/filemanagers/RVAppleDoubleConversions.h"

#include <QtEndian>

namespace {

// The number of bytes written is the size of the argument's type, so changing a struct field's
// type moves every field after it.
template <typename T>
void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// The bytes need no alignment, which lets the readers point at any offset. The caller has already
// checked that sizeof(T) bytes are there.
template <typename T>
T get(const char *bytes)
{
    return qFromBigEndian<T>(bytes);
}

} // namespace

namespace RVAppleDoubleConversions {

QByteArray fileHeaderToBig(const ADFileHeader &header)
{
    QByteArray out;
    out.reserve(kADFileHeaderSize);
    put(out, header.magicNumber);
    put(out, header.versionNumber);
    // Filler: 4 + 4 + 16 bytes put the entry count at offset 24, where fileHeaderFromBig reads it,
    // and the total at 26.
    out.append(16, '\0');
    put(out, header.numberOfEntries);
    return out;
}

bool fileHeaderFromBig(const QByteArray &bytes, ADFileHeader *header)
{
    if (bytes.size() < kADFileHeaderSize)
        return false;
    const char *p = bytes.constData();
    header->magicNumber = get<uint32_t>(p);
    header->versionNumber = get<uint32_t>(p + 4);
    header->numberOfEntries = get<uint16_t>(p + 24);
    return true;
}

QByteArray entryDescriptorToBig(const ADEntryDescriptor &descriptor)
{
    QByteArray out;
    out.reserve(kADEntryDescriptorSize);
    put(out, descriptor.entryID);
    put(out, descriptor.offset);
    put(out, descriptor.length);
    return out;
}

bool entryDescriptorFromBig(const char *bytes, qsizetype size, ADEntryDescriptor *descriptor)
{
    // The size is what remains from the pointer on, not the size of the whole file; more than 12
    // bytes is fine, as further descriptors or data may follow.
    if (size < kADEntryDescriptorSize)
        return false;
    descriptor->entryID = get<uint32_t>(bytes);
    descriptor->offset = get<uint32_t>(bytes + 4);
    descriptor->length = get<uint32_t>(bytes + 8);
    return true;
}

QByteArray completeFinderInfoToBig(const CompleteFinderInfo &info)
{
    QByteArray out;
    out.reserve(kCompleteFinderInfoSize);
    put(out, info.fdType);
    put(out, info.fdCreator);
    put(out, info.fdFlags);
    put(out, info.fdLocationV);
    put(out, info.fdLocationH);
    put(out, info.fdFldr);
    put(out, info.fdIconID);
    // The fields so far take 18 bytes; six zeros bring fdScript to offset 24.
    out.append(6, '\0');
    out.append(char(info.fdScript));
    out.append(char(info.fdXFlags));
    put(out, info.fdComment);
    put(out, info.fdPutAway);
    return out;
}

bool completeFinderInfoFromBig(const QByteArray &bytes, CompleteFinderInfo *info)
{
    // The size must match exactly, unlike for the file header, because an entry's data holds this
    // one record and nothing after it.
    if (bytes.size() != kCompleteFinderInfoSize)
        return false;
    const char *p = bytes.constData();
    info->fdType = get<uint32_t>(p);
    info->fdCreator = get<uint32_t>(p + 4);
    info->fdFlags = get<uint16_t>(p + 8);
    info->fdLocationV = get<int16_t>(p + 10);
    info->fdLocationH = get<int16_t>(p + 12);
    info->fdFldr = get<int16_t>(p + 14);
    info->fdIconID = get<int16_t>(p + 16);
    // Bytes 18 to 23 are skipped, so whatever they held is lost and becomes zero when the record
    // is written again.
    info->fdScript = int8_t(p[24]);
    info->fdXFlags = int8_t(p[25]);
    info->fdComment = get<int16_t>(p + 26);
    info->fdPutAway = get<int32_t>(p + 28);
    return true;
}

QByteArray completeFileDatesToBig(const CompleteFileDates &dates)
{
    QByteArray out;
    out.reserve(kCompleteFileDatesSize);
    put(out, dates.creationDate);
    put(out, dates.modificationDate);
    put(out, dates.backupDate);
    put(out, dates.accessDate);
    return out;
}

bool completeFileDatesFromBig(const QByteArray &bytes, CompleteFileDates *dates)
{
    if (bytes.size() != kCompleteFileDatesSize)
        return false;
    const char *p = bytes.constData();
    // The dates are signed: the bytes FF FF FF FF read as -1, not as a large positive number.
    dates->creationDate = get<int32_t>(p);
    dates->modificationDate = get<int32_t>(p + 4);
    dates->backupDate = get<int32_t>(p + 8);
    dates->accessDate = get<int32_t>(p + 12);
    return true;
}

QByteArray macintoshFileInfoToBig(uint32_t info)
{
    QByteArray out;
    put(out, info);
    return out;
}

bool macintoshFileInfoFromBig(const QByteArray &bytes, uint32_t *info)
{
    if (bytes.size() != kMacintoshFileInfoSize)
        return false;
    *info = get<uint32_t>(bytes.constData());
    return true;
}

} // namespace RVAppleDoubleConversions
