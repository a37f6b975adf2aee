#pragma once
// Who may do what with the daemon. The caller's uid always comes from the bus.
//
// - Privileged: root, and the account the daemon itself runs as (in user mode the invoking
//   user is the machine's owner as far as the daemon is concerned).
// - Administrator: privileged, or a member of the group "sudo" or "wheel". Administrators may
//   act on the whole machine (pause, resume, log level).
// - A plan may be used by its owner and by privileged callers.

#include <QString>

#include <sys/types.h>

namespace RVAccessPolicy {

bool isPrivileged(uid_t uid);
bool isAdministrator(uid_t uid);
bool mayAccessPlan(uid_t caller, uid_t owner);
// The user's primary group, or the uid itself when the account is unknown.
gid_t primaryGid(uid_t uid);

} // namespace RVAccessPolicy
