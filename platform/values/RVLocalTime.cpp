#include "platform/values/RVLocalTime.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Reads the zone again when TZ is not what it was at the last reading, or a minute after it
// (the system's zone file may have been replaced meanwhile).
void refreshZone()
{
    static std::mutex lock;
    static std::optional<std::string> lastTZ;
    static bool read = false;
    static std::chrono::steady_clock::time_point readAt;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock);
    const char *tz = std::getenv("TZ");
    const std::optional<std::string> current = tz ? std::optional<std::string>(tz) : std::nullopt;
    if (read && current == lastTZ && now - readAt < std::chrono::minutes(1))
        return;
    ::tzset();
    lastTZ = current;
    readAt = now;
    read = true;
}

} // namespace

bool RVLocalTime::breakDown(qint64 secondsSinceEpoch, struct tm &out)
{
    if (secondsSinceEpoch < qint64(std::numeric_limits<time_t>::min()) || secondsSinceEpoch > qint64(std::numeric_limits<time_t>::max()))
        return false;
    refreshZone();
    const time_t when = time_t(secondsSinceEpoch);
    return ::localtime_r(&when, &out) != nullptr;
}
