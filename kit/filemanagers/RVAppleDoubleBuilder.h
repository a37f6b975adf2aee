#pragma once
// Makes the AppleDouble side file of a local file: its Finder information (always), its
// locked flag (when set) and its resource fork (when it has one), read from the file's extended
// attributes through a descriptor the caller opened with the rights it reads the file with.

#include <QByteArray>
#include <QString>

class RVAppleDoubleBuilder {
public:
    // The side file of the open file. Raises "AppleDouble Exception" when the metadata cannot
    // be read or a resource fork is larger than a side file may carry.
    static QByteArray buildForDescriptor(int fd);
    // The side file of a symbolic link stored as a small file: the link's Finder type and
    // creator only.
    static QByteArray buildForSymbolicLink();
    // What buildForDescriptor gives for a file without any Mac metadata (a restore sets nothing
    // from it).
    static QByteArray buildEmpty();
    // Advice for callers that build into memory: true when the file's resource fork is larger
    // than 2 MiB.
    static bool shouldUseFileStreamForFile(int fd);
};
