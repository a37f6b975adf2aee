#pragma once
// Asks the system's authorization authority (polkit, on the system bus) whether a process may
// do an action. No interaction is asked for: an action that needs a password counts as refused.
// An authority that is absent or does not answer in time refuses.

#include <QString>

#include <sys/types.h>

namespace RVPolkit {

bool checkAuthorization(pid_t pid, uid_t uid, const QString &actionId, int timeoutMs = 10000);

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); 0 when
// the process is gone.
quint64 processStartTime(pid_t pid);

} // namespace RVPolkit
