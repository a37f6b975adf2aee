#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>
#include <vector>

// CPU use of a process and everything it started, for the benchmarks that run a server beside
// the program they measure: whether the server is the limit shows in how close it stays to one
// core (a server that handles every connection on one thread cannot use more).
namespace ProcessCpu {

// CPU seconds (user and system) used so far by `pid`, its live descendants and the children
// they have already waited for.
double treeSeconds(qint64 pid);

// Samples treeSeconds(pid) every 100 ms from start() to stop().
class Sampler {
public:
    struct Figures {
        double wallSeconds = 0;
        double cpuSeconds = 0;
        // CPU seconds per second of wall time: 1.0 is one core kept busy throughout.
        double cores() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
        // Share of the 100 ms samples in which the process used at least 90 % of one core.
        double saturatedShare = 0;
    };

    explicit Sampler(qint64 pid) : m_pid(pid) {}
    ~Sampler() { stop(); }
    Sampler(const Sampler &) = delete;
    Sampler &operator=(const Sampler &) = delete;

    void start();
    Figures stop();

private:
    qint64 m_pid;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::vector<double> m_samples; // CPU seconds in each interval
    double m_startCpu = 0;
    qint64 m_startNs = 0;
    Figures m_figures;
};

} // namespace ProcessCpu
