#pragma once
// Lists the entries of one folder, without asking the delegate and without entering
// subfolders.

#include "kit/DirScanner/RVDirectoryScanner.h"

class RVDirectoryShallowScanner : public RVDirectoryScanner {
public:
    RVDirectoryShallowScanner() = default;
    ~RVDirectoryShallowScanner() override;

    static std::unique_ptr<RVDirectoryShallowScanner> directoryScanner();

    // Raises an RVException named "RVDirectoryShallowScannerException" ("Shallow scan
    // failed") when the folder fails.
    void scan(const QString &path) override;

protected:
    void runScan() override;
};
