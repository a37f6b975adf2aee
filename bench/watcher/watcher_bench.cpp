// How fast a write shows up in the watcher's pass, and what the watching costs.
//
//   watcher_bench [writes=1000] [files=100000]
//
// Latency: one file written at a time in one of 100 folders; the time until its folder is
// in a pass (passes taken back to back). CPU: another process changes `files` files in 100
// folders while this one collects them with passes once a second, as the daemon does; the
// CPU time of this process is the watcher's. Each with fanotify (when root) and inotify.
#include "platform/fsevents/RVFSEventCollector.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using Mode = RVFSEventCollector::Mode;

namespace {

constexpr int kFolders = 100;

// Errors are not reported. In latency() a file that could not be created shows up as a missed
// write.
void writeFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "data\n", 5);
        ::close(fd);
    }
}

// Covers all threads of this process, so a collector's reader thread is included. Child processes
// have their own clock, which keeps the forked writer of cpuCost() out of the figure.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QStringList makeFolders(const QString &root)
{
    QStringList folders;
    for (int i = 0; i < kFolders; ++i) {
        folders.append(root + QStringLiteral("/d%1").arg(i));
        QDir().mkpath(folders.last());
    }
    return folders;
}

void latency(Mode mode, const char *name, int writes)
{
    QTemporaryDir temp;
    const QStringList folders = makeFolders(temp.path());
    RVFSEventCollector collector(mode);
    collector.setRoots({temp.path()});
    // Automatic mode does not guarantee fanotify. Skipping here avoids printing another
    // mechanism's times under its name.
    if (mode == Mode::Automatic && !collector.isServedByFanotify(temp.path())) {
        std::printf("%-8s latency: skipped (fanotify not available here)\n", name);
        return;
    }
    collector.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Throws away what has been collected since the start, so that the first writes are not taken
    // as seen because of older changes.
    collector.takeChanges();
    std::vector<double> micros;
    micros.reserve(writes);
    int missed = 0;
    for (int i = 0; i < writes; ++i) {
        // Goes round the folders: writes 0 and 100 both land in d0, each under a new file name.
        const QString folder = folders.at(i % kFolders);
        const QByteArray file = QFile::encodeName(folder + QStringLiteral("/f%1").arg(i));
        // Taken before the write, so the latency includes creating, writing and closing the file.
        const auto start = Clock::now();
        writeFile(file);
        bool seen = false;
        // Asks again at once for up to 2 seconds. The yield lets other threads run between two
        // empty passes.
        while (!seen && Clock::now() - start < std::chrono::seconds(2)) {
            seen = collector.takeChangedFolders().contains(folder);
            if (!seen)
                std::this_thread::yield();
        }
        if (!seen) {
            // Missed writes stay out of the percentiles and the printed number: 3 missed of 1,000
            // show as 997 writes.
            ++missed;
            continue;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    collector.stop();
    std::sort(micros.begin(), micros.end());
    if (micros.empty()) {
        std::printf("%-8s latency: nothing seen\n", name);
        return;
    }
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    std::printf("%-8s latency over %zu writes: median %.1f us, p95 %.1f us, max %.1f us, missed %d\n", name, micros.size(),
                at(0.5), at(0.95), micros.back(), missed);
}

void cpuCost(Mode mode, const char *name, int files)
{
    QTemporaryDir temp;
    const QStringList folders = makeFolders(temp.path());
    RVFSEventCollector collector(mode);
    collector.setRoots({temp.path()});
    if (mode == Mode::Automatic && !collector.isServedByFanotify(temp.path())) {
        std::printf("%-8s cpu: skipped (fanotify not available here)\n", name);
        return;
    }
    collector.start();
    // The paths are built before the CPU clock is read and before the fork. Their cost is not
    // charged to the watcher, and the child only has to walk a finished list.
    std::vector<QByteArray> paths;
    paths.reserve(files);
    for (int i = 0; i < files; ++i)
        paths.push_back(QFile::encodeName(folders.at(i % kFolders) + QStringLiteral("/f%1").arg(i)));

    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    // After a fork the child has only the calling thread, and a lock held by another thread would
    // stay held. The loop there therefore does little beyond open, write and close.
    const pid_t child = fork();
    if (child == 0) {
        for (const QByteArray &path : paths)
            writeFile(path);
        // Leaves without destructors or exit handlers; otherwise the child would remove the
        // temporary folder the parent still watches and could print buffered output twice.
        _exit(0);
    }
    int passes = 0;
    size_t folderEntries = 0;
    int status = 0;
    bool done = false;
    while (!done) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // With WNOHANG waitpid() answers 0 while the child runs, so the passes go on. A child that
        // ends after 2.4 s is noticed at the third pass, which still collects the last changes.
        done = waitpid(child, &status, WNOHANG) == child;
        if (done)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));   // let the reader finish
        folderEntries += collector.takeChanges().size();
        ++passes;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before stop(), so shutting the collector down is not counted. It does include the
    // once-a-second passes.
    const double cpu = cpuSeconds() - cpuBefore;
    collector.stop();
    // CPU seconds are turned into microseconds per file: 0.5 s for 100,000 files is 5.00 us.
    std::printf("%-8s cpu while %d files change: %.3f s cpu (%.2f us per file) over %.2f s wall, %d passes, %zu folder "
                "entries, dropped events: %s\n",
                name, files, cpu, cpu * 1e6 / files, wall, passes, folderEntries, collector.droppedEvents() ? "yes" : "no");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int writes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    for (const auto &[mode, name] : {std::pair{Mode::Automatic, "fanotify"}, std::pair{Mode::InotifyOnly, "inotify"}}) {
        // Only the fanotify round needs root; without it the loop goes on to inotify.
        if (mode == Mode::Automatic && geteuid() != 0) {
            std::printf("%-8s skipped: needs root\n", name);
            continue;
        }
        latency(mode, name, writes);
        cpuCost(mode, name, files);
    }
    return 0;
}
