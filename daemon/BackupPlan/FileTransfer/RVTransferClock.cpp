/*
 * Implements the transfer clock on the standard library's real time, as one stateless instance
 * shared by its callers.
 */
#include "daemon/BackupPlan/FileTransfer/RVTransferClock.h"

#include <thread>

namespace {

class RVSystemTransferClock final : public RVTransferClock {
public:
    int64_t ticks() override
    {
        using namespace std::chrono;
        // Multiplied before dividing, so fractions of a second survive: 500000 µs gives 30 ticks.
        return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() * 60 / 1000000;
    }
    QDateTime now() override { return QDateTime::currentDateTimeUtc(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    void waitFor(std::chrono::milliseconds duration, std::condition_variable &wake, std::unique_lock<std::mutex> &lock,
                 const std::function<bool()> &woken) override
    {
        // Checks `woken` before sleeping too, so an earlier notification isn't lost.
        wake.wait_for(lock, duration, woken);
    }
};

} // namespace

std::shared_ptr<RVTransferClock> RVTransferClock::systemClock()
{
    static const std::shared_ptr<RVTransferClock> clock = std::make_shared<RVSystemTransferClock>();
    return clock;
}
