#include "daemon/RVThreadPriority.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int RVThreadPriority::niceValueForPriority(double priority)
{
    const double p = std::clamp(priority, 0.0, 1.0);
    if (p <= 0.5)
        return int(std::lround((0.5 - p) * 2.0 * 19.0));
    return -int(std::lround((p - 0.5) * 2.0 * 20.0));
}

bool RVThreadPriority::setCurrentThreadPriority(double priority)
{
    // On Linux the nice value of a thread is set through its thread id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    return ::setpriority(PRIO_PROCESS, tid, niceValueForPriority(priority)) == 0;
}
