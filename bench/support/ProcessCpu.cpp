/*
 * Adds up the CPU time of a process tree from /proc and samples it on a thread. treeSeconds()
 * reads all processes once and then follows parent links to decide which belong to the tree.
 * Sampler takes a baseline in start(), lets its thread record the growth per interval, and
 * computes the figures in stop() after joining that thread, so the samples need no lock.
 */
#include "bench/support/ProcessCpu.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include <chrono>

#include <unistd.h>

namespace ProcessCpu {

namespace {

struct Stat {
    qint64 parent = 0;
    double seconds = 0; // its own threads and the children it has waited for
};

bool readStat(qint64 pid, Stat *out)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // The fields after the command name (which may hold blanks and brackets), from the state on.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Counted from the state as field 0, the parent is field 1, and fields 11 to 14 are user and
    // system time, first its own and then that of its waited-for children.
    if (fields.size() < 15)
        return false;
    out->parent = fields.at(1).toLongLong();
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong() + fields.at(13).toLongLong() + fields.at(14).toLongLong();
    // At 100 ticks per second, 250 ticks are 2.5 s.
    out->seconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
    return true;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

double treeSeconds(qint64 pid)
{
    QHash<qint64, Stat> all;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 id = name.toLongLong(&number);
        Stat stat;
        // A process may end between the listing and the read; it is then left out.
        if (number && readStat(id, &stat))
            all.insert(id, stat);
    }
    double seconds = 0;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        // Counted when pid is the process itself or one of its ancestors.
        for (qint64 at = it.key(); at > 1;) {
            if (at == pid) {
                seconds += it->seconds;
                break;
            }
            // A parent missing from the table ends the climb, and the process is not counted.
            const auto up = all.constFind(at);
            if (up == all.cend())
                break;
            at = up->parent;
        }
    }
    return seconds;
}

void Sampler::start()
{
    // Joins a thread still running from an earlier start(); assigning to a joinable std::thread
    // would terminate the program.
    stop();
    m_samples.clear();
    m_startCpu = treeSeconds(m_pid);
    m_startNs = nowNs();
    // Set before the thread exists, or its loop could end at once.
    m_running = true;
    m_thread = std::thread([this] {
        double last = m_startCpu;
        while (m_running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double now = treeSeconds(m_pid);
            m_samples.push_back(now - last);
            last = now;
        }
    });
}

Sampler::Figures Sampler::stop()
{
    // The exchange lets one call do the work. Later ones, such as the destructor's, get the stored
    // figures.
    if (!m_running.exchange(false))
        return m_figures;
    m_thread.join();
    m_figures = {};
    m_figures.wallSeconds = double(nowNs() - m_startNs) / 1e9;
    m_figures.cpuSeconds = treeSeconds(m_pid) - m_startCpu;
    qsizetype saturated = 0;
    // 0.09 s of CPU in a 0.1 s interval is the 90 % mark.
    for (double seconds : m_samples)
        if (seconds >= 0.09)
            ++saturated;
    m_figures.saturatedShare = m_samples.empty() ? 0 : double(saturated) / double(m_samples.size());
    return m_figures;
}

} // namespace ProcessCpu
