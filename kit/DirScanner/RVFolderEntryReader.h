#pragma once
// Turns the entries of one open folder into file and folder items: the entry's status taken
// relative to the folder's descriptor without following links, its extended attributes read
// when it has any. Used by the thread that scans and by the threads that read folders ahead
// of it; one reader per thread, one folder at a time.

#include "kit/info/RVFSItem.h"

#include <cstdint>
#include <string>

class RVFolderEntryReader {
public:
    // What became of one entry.
    enum Outcome {
        File,      // `item` is a file item (regular files and symbolic links)
        Folder,    // `item` is a folder item
        Skipped,   // gone meanwhile, or nothing to back up (FIFOs, sockets, device nodes, a file still being copied)
        Unreadable // its status could not be taken: `error` says why
    };
    struct Entry {
        Outcome outcome = Skipped;
        RVFSItemPtr item;
        int error = 0;
    };

    explicit RVFolderEntryReader(uint32_t bitmap) : m_bitmap(bitmap) {}

    // Starts a folder: its descriptor, its path (as bytes) and the id of its items' parent.
    void beginFolder(int folderFd, const std::string &folderPath, uint64_t parentId);
    // Reads the entry `name` (`length` bytes) of the folder begun last.
    Entry read(const char *name, size_t length);

private:
    uint32_t m_bitmap;
    int m_folderFd = -1;
    const std::string *m_folderPath = nullptr;
    uint64_t m_parentId = 0;
    bool m_readXattrs = true;
    std::string m_entryPath;
    std::string m_longPath;
};
