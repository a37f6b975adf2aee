#pragma once

#include <QtGlobal>

#include <ctime>

// The local wall-clock time of an instant, for threads that convert many of them at once.
// QDateTime's own conversion takes one process-wide lock and reads the zone again for each
// call; this one reads the zone only when the TZ setting changed or a minute went by, and
// converts without a lock of ours.
class RVLocalTime {
public:
    // The local time of `secondsSinceEpoch`; false when the C library cannot represent it.
    static bool breakDown(qint64 secondsSinceEpoch, struct tm &out);
};
