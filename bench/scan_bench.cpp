// Deep-scan rate: scans a folder tree several times with a delegate that accepts every
// folder and counts what it receives, and prints the median time and rate.
//
//     scan_bench DIR [RUNS]

#include "kit/DirScanner/RVDirectoryDeepScanner.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Tallies what one scan reports and keeps none of the items; the plain counters let main copy a
// finished run's totals out before the delegate goes away.
class CountingDelegate : public RVScannerCallbacks {
public:
    bool scanner_shouldScanDirectory(RVDirectoryScanner *, const QString &) override { return true; }
    // Files arrive in batches, so each call adds the batch size; `this->` is needed because the
    // parameter hides the counter of the same name.
    void scanner_hasScannedFiles(RVDirectoryScanner *, const RVFSItemArray &files) override { this->files += files.size(); }
    void scanner_hasScannedDirectories(RVDirectoryScanner *, const RVFSItemArray &directories) override
    {
        folders += directories.size();
    }
    void scanner_failedToScanDirectory(RVDirectoryScanner *, const QString &, int) override { ++failures; }

    size_t files = 0;
    size_t folders = 0;
    size_t failures = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number gives 0, which is raised to 1 like any negative count, so at least
    // one timing exists for the median.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<double> seconds;
    CountingDelegate last;
    for (int run = 0; run <= runs; ++run) { // run 0 warms the cache
        // A new delegate and scanner for each pass keep counts from adding up across runs.
        CountingDelegate delegate;
        RVDirectoryDeepScanner scanner;
        scanner.setDelegate(&delegate);
        const auto start = std::chrono::steady_clock::now();
        scanner.scan(root);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (run > 0)
            seconds.push_back(elapsed.count());
        last = delegate;
    }
    std::sort(seconds.begin(), seconds.end());
    // An even number of runs takes the upper middle value: 4 runs give index 2, the third fastest.
    const double median = seconds[seconds.size() / 2];
    std::printf("files %zu folders %zu failures %zu\n", last.files, last.folders, last.failures);
    // The rates divide the last run's counts by the median time; entries are files plus folders,
    // without failures.
    std::printf("median %.3f s  %.0f files/s  %.0f entries/s\n", median, double(last.files) / median,
                double(last.files + last.folders) / median);
    return 0;
}
