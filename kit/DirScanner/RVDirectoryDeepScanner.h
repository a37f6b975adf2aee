#pragma once
// Walks a folder and everything below it, asking the delegate before it lists any folder.
// The walk is iterative over a stack of subfolder-name lists, at most 1000 levels deep: a
// folder whose subfolders would need a 1001st level ends the scan with a failure. A few threads
// read the folders the walk will enter next (see RVFolderReadAhead); the walk hands out what
// they read, in its own order, and asks the delegate about every folder as before.

#include "kit/DirScanner/RVDirectoryScanner.h"

#include <string>
#include <vector>

class RVDirectoryDeepScanner : public RVDirectoryScanner {
public:
    static constexpr size_t kMaxLevels = 1000;

    RVDirectoryDeepScanner();
    ~RVDirectoryDeepScanner() override;

    // How many threads read folders ahead of the walk (none: the walk lists every folder
    // itself); by default a few, after the machine's processors. Takes effect with the next scan.
    void setReadAheadThreads(int threads);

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
    RVFolderReadAhead::Place currentPlace() const;
    void requestSubfolders(const RVFolderReadAhead::Place &place, const std::vector<std::string> &names);
    void advance(const std::string &name);
    void backtrack();
    void cleanupStack();
    void cleanupDeepScanInfo();

    std::vector<Level> m_stack;
};
