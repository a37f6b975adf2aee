#pragma once
// When a plan writes its settings file on the destination again.
//
// The file is written whole, and its renaming table can make it large (on a server each write
// is an upload and a rename), so it is not written again for every batch of uploads. What a
// reader needs the moment it changes (the renaming table, a new backup day, the limits, the
// plan's definition) is written at once by its own caller; the figures that change with every
// batch (stored files, their bytes, the last update) are written at most once per spacing, and
// whatever is left owed at the end of each pass of uploads, at a pause and at a stop. So the
// destination lags the plan by at most the spacing, even after a crash.
//
// Any write of the file carries all that is owed: each one is told here when it begins.

#include <chrono>
#include <mutex>
#include <optional>

class RVSettingsWriteSchedule {
public:
    using Clock = std::chrono::steady_clock;
    // Half a minute: within the minute the last backup is shown to, and one write (a few
    // hundred milliseconds for a large file over a slow uplink) every 30 s costs about 1 % of
    // the link at worst.
    static constexpr std::chrono::seconds kSpacing{30};

    explicit RVSettingsWriteSchedule(Clock::duration spacing = kSpacing) : m_spacing(spacing) {}

    // The figures changed: answers whether the file is due now (something a reader needs at
    // once changed with them, or the spacing has passed since the last write); if not, they are
    // owed.
    bool figuresChanged(Clock::time_point now = Clock::now());
    // Something a reader needs at once changed: the next figuresChanged answers true.
    void needsWriteNow();
    // A write of the whole file begins: it carries all that is owed.
    void writing(Clock::time_point now = Clock::now());
    // That write failed: what it carried is owed again.
    void writeFailed();
    // Whether the file on the destination lags the plan.
    bool owed() const;

private:
    mutable std::mutex m_lock;
    const Clock::duration m_spacing;
    std::optional<Clock::time_point> m_lastWrite;
    bool m_owed = false;
    bool m_writeNow = false;
};
