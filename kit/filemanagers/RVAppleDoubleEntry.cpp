/*
 * Wraps one record of a side file as an entry: an ID, the record's big-endian bytes and a
 * descriptor. The factory methods encode a struct through RVAppleDoubleConversions and store it
 * with setData; the typed getters go the other way and decode the stored bytes on each call.
 * Nothing here sets the descriptor's offset.
 */
#include "kit/filemanagers/RVAppleDoubleEntry.h"

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleEntry::resourceForkEntry(const QByteArray &fork)
{
    auto entry = std::make_shared<RVAppleDoubleEntry>(RVResourceForkEntry);
    entry->setData(fork);
    return entry;
}

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleEntry::completeFinderInfoEntry(const CompleteFinderInfo &info)
{
    auto entry = std::make_shared<RVAppleDoubleEntry>(RVCompleteFinderInfoEntry);
    entry->setData(RVAppleDoubleConversions::completeFinderInfoToBig(info));
    return entry;
}

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleEntry::completeFileDatesEntry(const CompleteFileDates &dates)
{
    auto entry = std::make_shared<RVAppleDoubleEntry>(RVCompleteFileDatesEntry);
    entry->setData(RVAppleDoubleConversions::completeFileDatesToBig(dates));
    return entry;
}

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleEntry::macintoshFileInfoEntry(uint32_t info)
{
    auto entry = std::make_shared<RVAppleDoubleEntry>(RVMacintoshFileInfoEntry);
    // Only the locked and protected bits survive; any other bit passed in is dropped.
    entry->setData(RVAppleDoubleConversions::macintoshFileInfoToBig(info & (kLockedBit | kProtectedBit)));
    return entry;
}

bool RVAppleDoubleEntry::isKnownEntryID(uint32_t entryID)
{
    return entryID == RVResourceForkEntry || entryID == RVFileCommentEntry || entryID == RVCompleteFileDatesEntry
           || entryID == RVCompleteFinderInfoEntry || entryID == RVMacintoshFileInfoEntry;
}

// The exact data length an entry of this ID must have, or -1 when the length is free, as for a
// resource fork or a comment; unknown IDs give -1 too.
int RVAppleDoubleEntry::fixedLength(uint32_t entryID)
{
    switch (entryID) {
    case RVCompleteFinderInfoEntry:
        return kCompleteFinderInfoSize;
    case RVCompleteFileDatesEntry:
        return kCompleteFileDatesSize;
    case RVMacintoshFileInfoEntry:
        return kMacintoshFileInfoSize;
    default:
        return -1;
    }
}

void RVAppleDoubleEntry::setData(const QByteArray &data)
{
    m_data = data;
    // Kept in step with the data here, so replacing the bytes must go through setData.
    m_descriptor.length = uint32_t(data.size());
}

bool RVAppleDoubleEntry::completeFinderInfo(CompleteFinderInfo *info) const
{
    // The ID is tested first, so an entry of another kind gives false and leaves info untouched
    // even if its data happens to be 32 bytes long.
    return getEntryID() == RVCompleteFinderInfoEntry && RVAppleDoubleConversions::completeFinderInfoFromBig(m_data, info);
}

bool RVAppleDoubleEntry::completeFileDates(CompleteFileDates *dates) const
{
    return getEntryID() == RVCompleteFileDatesEntry && RVAppleDoubleConversions::completeFileDatesFromBig(m_data, dates);
}

bool RVAppleDoubleEntry::macintoshFileInfo(uint32_t *info) const
{
    return getEntryID() == RVMacintoshFileInfoEntry && RVAppleDoubleConversions::macintoshFileInfoFromBig(m_data, info);
}
