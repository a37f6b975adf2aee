#pragma once
// The progress of one backup pass as a plan row shows it. The daemon's transfer events count
// the files of the set it is copying (and start again from 0 with each new set), while the plan
// may hold many more files waiting: the fraction here is the work done in the pass over that
// work plus all the plan's pending work, it never goes back while the pass lasts, and a time
// left is given only once something was copied at a known speed.

#include "platform/values/PlistValue.h"

#include <QString>

class RVTransferProgress {
public:
    struct Progress {
        double percent = 0; // 0..100
        QString text;       // "42% Completed (2 seconds remaining)"
    };

    // The pass ended (the plan is up to date, pending, disconnected): the next event starts a
    // new one at 0 %.
    void reset();
    // The progress after one transfer event. A negative speed counts files instead of bytes.
    Progress update(const RVDictionary &transferInfo);

private:
    bool m_countsFiles = false;
    quint64 m_doneBefore = 0; // done before the daemon's counters last started again
    quint64 m_lastDone = 0;
    double m_percent = 0;
};
