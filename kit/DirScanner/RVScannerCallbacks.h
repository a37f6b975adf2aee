#pragma once
// What a directory scanner tells the object that drives it. Every call runs on the scanning
// thread, inside the scan; arrays are lent for the call only (keep the items, not the array).

#include "kit/info/RVFSItem.h"

#include <QByteArray>
#include <QString>

class RVDirectoryScanner;

class RVScannerCallbacks {
public:
    virtual ~RVScannerCallbacks() = default;

    // Asked by the deep scanner before it lists any folder, the scan root included: true lists
    // the folder and walks into its subfolders; false skips it and everything below it.
    virtual bool scanner_shouldScanDirectory(RVDirectoryScanner *scanner, const QString &path) = 0;
    // Never sent by the scanners of this library.
    virtual void scanner_didScanDirectory(RVDirectoryScanner *, const QString &) {}
    // File items, up to 500 at a time, and the rest at the end of a completed scan.
    virtual void scanner_hasScannedFiles(RVDirectoryScanner *scanner, const RVFSItemArray &files) = 0;
    // Folder items, one per call, as soon as each is read.
    virtual void scanner_hasScannedDirectories(RVDirectoryScanner *scanner, const RVFSItemArray &directories) = 0;
    // The folder at `path` could not be listed, or not completely (`errorCode` is the
    // system's error number): what was delivered from it is not the whole of it, so nothing
    // below it may be taken for deleted.
    virtual void scanner_failedToScanDirectory(RVDirectoryScanner *scanner, const QString &path, int errorCode) = 0;
};
