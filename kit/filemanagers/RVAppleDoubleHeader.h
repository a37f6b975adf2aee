#pragma once
// The header of an AppleDouble side file (version 2) with its ordered entries: written from the
// entries, or read back from bytes that came from elsewhere and are checked before any use.

#include "kit/filemanagers/RVAppleDoubleEntry.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class RVAppleDoubleHeader {
public:
    // The largest resource fork a side file may carry: what an extended attribute can hold here.
    static constexpr uint32_t kMaxResourceForkSize = 65536;

    void addEntry(const std::shared_ptr<RVAppleDoubleEntry> &entry);
    std::shared_ptr<RVAppleDoubleEntry> entryAtIndex(size_t index) const;
    size_t entriesCount() const { return m_entries.size(); }
    // The first entry of that id, or null.
    std::shared_ptr<RVAppleDoubleEntry> entryWithID(uint32_t entryID) const;

    // Sets each entry's offset: the data follow the descriptors back to back.
    void computeOffsets();
    // The whole side file.
    QByteArray toBytes();

    // Reads a side file: header, descriptors and the data of the entries this system knows
    // (others are passed over). Every descriptor is checked against the file before its data is
    // touched. False with the reason in `error` when the bytes are not a usable side file.
    bool parse(const QByteArray &bytes, QString *error);

    QString description() const;

private:
    std::vector<std::shared_ptr<RVAppleDoubleEntry>> m_entries;
};
