#pragma once
// Walks a folder and everything below it, asking the delegate before it lists any folder.
// The walk is iterative over a stack of subfolder-name lists, at most 1000 levels deep: a
// folder whose subfolders would need a 1001st level ends the scan with a failure.

#include "kit/DirScanner/RVDirectoryScanner.h"

#include <string>
#include <vector>

class RVDirectoryDeepScanner : public RVDirectoryScanner {
public:
    static constexpr size_t kMaxLevels = 1000;

    RVDirectoryDeepScanner() = default;
    ~RVDirectoryDeepScanner() override;

    static std::unique_ptr<RVDirectoryDeepScanner> directoryScanner();

    // Raises an RVException named "RVDirectoryDeepScannerException" ("Deep scan failed")
    // when a folder fails or the tree is too deep.
    void scan(const QString &path) override;
    bool stopScan() override;

protected:
    void runScan() override;

private:
    struct Level {
        std::vector<std::string> names;
        size_t index = 0;
    };

    int deepDirectoryScan();
    void advance(const std::string &name);
    void backtrack();
    void cleanupStack();
    void cleanupDeepScanInfo();

    std::vector<Level> m_stack;
};
