#pragma once
// The records of an AppleDouble side file and their big-endian form. Filler and the reserved
// words of the extended Finder information are always zero, written or read.

#include <QByteArray>

#include <cstdint>

inline constexpr uint32_t kAppleDoubleMagic = 0x00051607u;
inline constexpr uint32_t kAppleDoubleVersion = 0x00020000u;
inline constexpr int kADFileHeaderSize = 26;
inline constexpr int kADEntryDescriptorSize = 12;
inline constexpr int kCompleteFinderInfoSize = 32;
inline constexpr int kCompleteFileDatesSize = 16;
inline constexpr int kMacintoshFileInfoSize = 4;

struct ADFileHeader {
    uint32_t magicNumber = 0;
    uint32_t versionNumber = 0;
    uint16_t numberOfEntries = 0;
};

struct ADEntryDescriptor {
    uint32_t entryID = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct CompleteFinderInfo {
    // FInfo
    uint32_t fdType = 0;
    uint32_t fdCreator = 0;
    uint16_t fdFlags = 0;
    int16_t fdLocationV = 0;
    int16_t fdLocationH = 0;
    int16_t fdFldr = 0;
    // FXInfo
    int16_t fdIconID = 0;
    int8_t fdScript = 0;
    int8_t fdXFlags = 0;
    int16_t fdComment = 0;
    int32_t fdPutAway = 0;
};

struct CompleteFileDates {
    int32_t creationDate = 0;
    int32_t modificationDate = 0;
    int32_t backupDate = 0;
    int32_t accessDate = 0;
};

namespace RVAppleDoubleConversions {

QByteArray fileHeaderToBig(const ADFileHeader &header);
// The first 26 bytes of `bytes`; false when there are fewer.
bool fileHeaderFromBig(const QByteArray &bytes, ADFileHeader *header);
QByteArray entryDescriptorToBig(const ADEntryDescriptor &descriptor);
bool entryDescriptorFromBig(const char *bytes, qsizetype size, ADEntryDescriptor *descriptor);
QByteArray completeFinderInfoToBig(const CompleteFinderInfo &info);
bool completeFinderInfoFromBig(const QByteArray &bytes, CompleteFinderInfo *info);
QByteArray completeFileDatesToBig(const CompleteFileDates &dates);
bool completeFileDatesFromBig(const QByteArray &bytes, CompleteFileDates *dates);
QByteArray macintoshFileInfoToBig(uint32_t info);
bool macintoshFileInfoFromBig(const QByteArray &bytes, uint32_t *info);

} // namespace RVAppleDoubleConversions
