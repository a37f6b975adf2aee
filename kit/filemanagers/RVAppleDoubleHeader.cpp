/*
 * Keeps an ordered list of shared entries and turns it into the bytes of a side file, or rebuilds
 * it from such bytes. Writing first lays out the offsets, then emits header, descriptors and data
 * in list order, so that the descriptors match where the data lands. Reading replaces the list and
 * leaves it empty on failure. The entries are shared, so offsets set while writing are seen by
 * whoever else holds them.
 */
#include "kit/filemanagers/RVAppleDoubleHeader.h"

void RVAppleDoubleHeader::addEntry(const std::shared_ptr<RVAppleDoubleEntry> &entry)
{
    // Null is dropped here because the loops below dereference the entries without a test.
    if (entry)
        m_entries.push_back(entry);
}

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleHeader::entryAtIndex(size_t index) const
{
    return index < m_entries.size() ? m_entries[index] : nullptr;
}

std::shared_ptr<RVAppleDoubleEntry> RVAppleDoubleHeader::entryWithID(uint32_t entryID) const
{
    for (const auto &entry : m_entries) {
        if (entry->getEntryID() == entryID)
            return entry;
    }
    return nullptr;
}

void RVAppleDoubleHeader::computeOffsets()
{
    // With the format's 26-byte header and 12-byte descriptors, two entries of 32 and 100 bytes
    // start at 26 + 24 = 50 and 50 + 32 = 82.
    uint32_t offset = uint32_t(kADFileHeaderSize + kADEntryDescriptorSize * m_entries.size());
    for (const auto &entry : m_entries) {
        entry->setOffset(offset);
        offset += entry->getLength();
    }
}

QByteArray RVAppleDoubleHeader::toBytes()
{
    // Has to come before the descriptors are written, since they carry the offsets set here.
    computeOffsets();
    ADFileHeader header;
    header.magicNumber = kAppleDoubleMagic;
    header.versionNumber = kAppleDoubleVersion;
    header.numberOfEntries = uint16_t(m_entries.size());
    QByteArray out = RVAppleDoubleConversions::fileHeaderToBig(header);
    for (const auto &entry : m_entries)
        out += RVAppleDoubleConversions::entryDescriptorToBig(entry->getEntryDescriptor());
    for (const auto &entry : m_entries)
        out += entry->data();
    return out;
}

bool RVAppleDoubleHeader::parse(const QByteArray &bytes, QString *error)
{
    m_entries.clear();
    // Drops entries already accepted, so a failure halfway leaves no partial list.
    auto fail = [&](const char *reason) {
        m_entries.clear();
        if (error)
            *error = QString::fromLatin1(reason);
        return false;
    };
    ADFileHeader header;
    if (!RVAppleDoubleConversions::fileHeaderFromBig(bytes, &header))
        return fail("Failed to read Apple Double Header");
    if (header.magicNumber != kAppleDoubleMagic || header.versionNumber != kAppleDoubleVersion)
        return fail("Invalid Apple Double Header");
    // Sums are done in 64 bits: an offset of 0xFFFFFFFF plus a length of 2 would wrap to 1 in 32
    // bits and pass the range check.
    const int64_t size = bytes.size();
    const int64_t count = header.numberOfEntries;
    const int64_t dataStart = kADFileHeaderSize + kADEntryDescriptorSize * count;
    // Once the whole descriptor table is known to fit, the loop can read each descriptor by
    // pointer.
    if (dataStart > size)
        return fail("Unable to read AppleDouble Entry");
    for (int64_t i = 0; i < count; ++i) {
        ADEntryDescriptor descriptor;
        RVAppleDoubleConversions::entryDescriptorFromBig(bytes.constData() + kADFileHeaderSize + kADEntryDescriptorSize * i,
                                                         kADEntryDescriptorSize, &descriptor);
        // Skipped entries make entriesCount() smaller than the file's count, and shift the indexes
        // after them.
        if (!RVAppleDoubleEntry::isKnownEntryID(descriptor.entryID))
            continue;
        if (descriptor.entryID == RVAppleDoubleEntry::RVFileCommentEntry) {
            // Recognised; its text is never read.
            m_entries.push_back(std::make_shared<RVAppleDoubleEntry>(descriptor.entryID));
            continue;
        }
        const int64_t offset = descriptor.offset;
        const int64_t length = descriptor.length;
        if (offset < dataStart || offset + length > size)
            return fail("Unable to read AppleDouble Entry");
        // A negative value marks a kind of variable length, which is limited by the file's size
        // alone or by the fork limit below.
        const int fixed = RVAppleDoubleEntry::fixedLength(descriptor.entryID);
        if (fixed >= 0 && length != fixed)
            return fail("Unable to read AppleDouble Entry");
        if (descriptor.entryID == RVAppleDoubleEntry::RVResourceForkEntry && length > kMaxResourceForkSize)
            return fail("The resource fork in the AppleDouble file is too large");
        auto entry = std::make_shared<RVAppleDoubleEntry>(descriptor.entryID);
        // setData also sets the length; the offset is kept as found in the file until
        // computeOffsets() replaces it.
        entry->setData(bytes.mid(qsizetype(offset), qsizetype(length)));
        entry->setOffset(descriptor.offset);
        m_entries.push_back(entry);
    }
    return true;
}

QString RVAppleDoubleHeader::description() const
{
    QString text = QString::asprintf("magicNumber = 0x%08X\nversionNumber = 0x%08X\nnumberOfEntries = %d\n", kAppleDoubleMagic,
                                     kAppleDoubleVersion, int(m_entries.size()));
    for (const auto &entry : m_entries)
        text += QString::asprintf("entryID = %u\noffset = %u\nlength = %u\n", entry->getEntryID(), entry->getOffset(),
                                  entry->getLength());
    return text;
}
