#pragma once
// The catalog information of one file or folder: what a scan reads from the volume for each
// entry, and what is written back onto restored items. Which parts were read or are to be
// written is told by a bitmap of the RVCatInfo bits below.

#include <cstdint>

// A 1904-based date: seconds since 1904-01-01 00:00:00 +0000 as a 48-bit count (a 16-bit
// high part and a 32-bit low part) and a fraction in units of 1/65536 second. All zero
// means no date.
struct RVUTCDateTime {
    uint16_t highSeconds = 0;
    uint32_t lowSeconds = 0;
    uint16_t fraction = 0;

    bool isZero() const { return highSeconds == 0 && lowSeconds == 0 && fraction == 0; }
};

enum RVCatInfoBitmap : uint32_t {
    kRVCatInfoNodeFlags = 0x2,
    kRVCatInfoCreateDate = 0x20,
    kRVCatInfoContentMod = 0x40,
    kRVCatInfoAttrMod = 0x80,
    kRVCatInfoAccessDate = 0x100,
    kRVCatInfoBackupDate = 0x200,
    kRVCatInfoPermissions = 0x400,
    kRVCatInfoFinderInfo = 0x800,
    kRVCatInfoDataSizes = 0x4000,
    kRVCatInfoRsrcSizes = 0x8000,
    kRVCatInfoUserAccess = 0x80000,
    kRVCatInfoAllDates = 0x3E0,
};

enum RVNodeFlags : uint16_t {
    kRVNodeLockedMask = 0x0001,
    kRVNodeIsDirectoryMask = 0x0010,
};

// Finder flag bits.
enum RVFinderFlags : uint16_t {
    kRVFinderColorMask = 0x000E,
    kRVFinderHasCustomIcon = 0x0400,
    kRVFinderIsStationery = 0x0800,
    kRVFinderIsInvisible = 0x4000,
    kRVFinderIsAlias = 0x8000,
};

struct RVCatalogInfo {
    uint16_t nodeFlags = 0;
    RVUTCDateTime createDate;
    RVUTCDateTime contentModDate;
    RVUTCDateTime attributeModDate;
    RVUTCDateTime accessDate;
    RVUTCDateTime backupDate;
    uint32_t userID = 0;
    uint32_t groupID = 0;
    uint16_t mode = 0;
    uint32_t fileType = 0;
    uint32_t fileCreator = 0;
    uint16_t finderFlags = 0;
    uint64_t dataLogicalSize = 0;
    uint64_t rsrcLogicalSize = 0;
};
