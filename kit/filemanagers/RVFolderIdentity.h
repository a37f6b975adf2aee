#pragma once
// What tells a folder apart from another that later takes its name: the file system it lives on
// and its node there, with the path it was seen at. A disk plugged in again may come back under
// another device number; its file system's id (from statfs) stays, so either one names the same
// file system.

#include <QString>

#include <cstdint>

struct RVFolderIdentity {
    QString path;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t fileSystem = 0; // 0 when the file system tells none

    // The same folder, wherever it was seen.
    bool sameFolder(const RVFolderIdentity &other) const
    {
        return inode == other.inode && (device == other.device || (fileSystem != 0 && fileSystem == other.fileSystem));
    }
    bool operator==(const RVFolderIdentity &) const = default;
};
