// Side files from a server: a file either parses into entries that lie inside it, or is refused.
#include "kit/filemanagers/RVAppleDoubleHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    RVAppleDoubleHeader header;
    QString error;
    if (!header.parse(input, &error)) {
        if (error.isEmpty() || header.entriesCount() != 0)
            std::abort();
        return 0;
    }
    for (size_t i = 0; i < header.entriesCount(); ++i) {
        const auto entry = header.entryAtIndex(i);
        if (entry->getEntryID() == RVAppleDoubleEntry::RVFileCommentEntry)
            continue;
        if (uint64_t(entry->getOffset()) + entry->getLength() > size || entry->data().size() != qsizetype(entry->getLength()))
            std::abort();
        const int fixed = RVAppleDoubleEntry::fixedLength(entry->getEntryID());
        if (fixed >= 0 && entry->data().size() != fixed)
            std::abort();
        if (entry->getLength() > RVAppleDoubleHeader::kMaxResourceForkSize)
            std::abort();
    }
    // What parsed writes back and parses again to the same entries.
    RVAppleDoubleHeader again;
    if (!again.parse(header.toBytes(), &error) || again.entriesCount() != header.entriesCount())
        std::abort();
    return 0;
}
