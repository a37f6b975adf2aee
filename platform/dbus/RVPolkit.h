#pragma once
// Asks the system's authorization authority (polkit, on the system bus) whether a process may
// do an action. Unless asked interactively, an action that needs a password counts as refused.
// An authority that is absent or does not answer in time refuses.

#include <QString>

#include <sys/types.h>

namespace RVPolkit {

bool checkAuthorization(pid_t pid, uid_t uid, const QString &actionId, int timeoutMs = 10000);

// The same, letting the authority ask the person at the subject's session for a password (the
// caller allowed that on its message) for up to `timeoutMs`. A check under way with
// `cancellationId` ends refused when cancel() is called with that id.
bool checkAuthorizationInteractively(pid_t pid, uid_t uid, const QString &actionId, const QString &cancellationId,
                                     int timeoutMs = 120000);
void cancel(const QString &cancellationId);

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); 0 when
// the process is gone.
quint64 processStartTime(pid_t pid);

} // namespace RVPolkit
