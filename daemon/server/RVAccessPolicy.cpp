/*
 * Answers access questions from a uid: the plan and administrator checks both build on the
 * privileged one, and the latter also looks up the account's groups.
 */
#include "daemon/server/RVAccessPolicy.h"

#include "kit/Utils/RVUserAccounts.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

bool groupId(const char *name, gid_t *gid)
{
    struct group gr;
    struct group *result = nullptr;
    std::vector<char> buffer(16384);
    if (getgrnam_r(name, &gr, buffer.data(), buffer.size(), &result) != 0 || !result)
        return false;
    *gid = gr.gr_gid;
    return true;
}

} // namespace

namespace RVAccessPolicy {

bool isPrivileged(uid_t uid)
{
    // When the daemon runs as 1000, both 0 and 1000 pass; when it runs as root, only 0 does.
    return uid == 0 || uid == geteuid();
}

bool isAdministrator(uid_t uid)
{
    if (isPrivileged(uid))
        return true;
    // Root has already passed, so a missing account record refuses only unprivileged callers.
    const auto account = RVUserAccounts::accountWithUID(uid);
    if (!account)
        return false;
    const std::vector<gid_t> groups = RVUserAccounts::groupsOfAccount(*account);
    for (const char *name : {"sudo", "wheel"}) {
        gid_t admin = 0;
        // A group the machine does not have is skipped.
        if (groupId(name, &admin) && std::find(groups.begin(), groups.end(), admin) != groups.end())
            return true;
    }
    return false;
}

bool mayAccessPlan(uid_t caller, uid_t owner)
{
    return caller == owner || isPrivileged(caller);
}

gid_t primaryGid(uid_t uid)
{
    const auto account = RVUserAccounts::accountWithUID(uid);
    return account ? account->gid : gid_t(uid);
}

} // namespace RVAccessPolicy
