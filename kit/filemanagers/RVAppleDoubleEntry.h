#pragma once
// One entry of an AppleDouble side file: its descriptor (id, offset, length) and its data in the
// file's (big-endian) form. The kinds this system writes or reads have makers of their own.

#include "kit/filemanagers/RVAppleDoubleConversions.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

class RVAppleDoubleEntry {
public:
    enum EntryID : uint32_t {
        RVResourceForkEntry = 2,
        RVFileCommentEntry = 4,
        RVCompleteFileDatesEntry = 8,
        RVCompleteFinderInfoEntry = 9,
        RVMacintoshFileInfoEntry = 10,
    };
    // Bits of the Macintosh file information.
    static constexpr uint32_t kLockedBit = 0x1;
    static constexpr uint32_t kProtectedBit = 0x2;

    explicit RVAppleDoubleEntry(uint32_t entryID = 0) { m_descriptor.entryID = entryID; }

    static std::shared_ptr<RVAppleDoubleEntry> resourceForkEntry(const QByteArray &fork);
    static std::shared_ptr<RVAppleDoubleEntry> completeFinderInfoEntry(const CompleteFinderInfo &info);
    static std::shared_ptr<RVAppleDoubleEntry> completeFileDatesEntry(const CompleteFileDates &dates);
    static std::shared_ptr<RVAppleDoubleEntry> macintoshFileInfoEntry(uint32_t info);

    // True for the ids whose data this system understands.
    static bool isKnownEntryID(uint32_t entryID);
    // The exact data length of the fixed-size kinds; -1 for the others.
    static int fixedLength(uint32_t entryID);

    uint32_t getEntryID() const { return m_descriptor.entryID; }
    void setEntryID(uint32_t entryID) { m_descriptor.entryID = entryID; }
    uint32_t getOffset() const { return m_descriptor.offset; }
    void setOffset(uint32_t offset) { m_descriptor.offset = offset; }
    uint32_t getLength() const { return m_descriptor.length; }
    const ADEntryDescriptor &getEntryDescriptor() const { return m_descriptor; }
    void setEntryDescriptor(const ADEntryDescriptor &descriptor) { m_descriptor = descriptor; }

    // The data as stored in the side file; setting it sets the length.
    const QByteArray &data() const { return m_data; }
    void setData(const QByteArray &data);

    // The data read as the entry's record; false when the entry is of another kind or damaged.
    bool completeFinderInfo(CompleteFinderInfo *info) const;
    bool completeFileDates(CompleteFileDates *dates) const;
    bool macintoshFileInfo(uint32_t *info) const;

private:
    ADEntryDescriptor m_descriptor;
    QByteArray m_data;
};
