#include "daemon/server/RVAccessPolicy.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

bool passwdEntry(uid_t uid, struct passwd *pw, std::vector<char> &buffer)
{
    struct passwd *result = nullptr;
    buffer.resize(16384);
    return getpwuid_r(uid, pw, buffer.data(), buffer.size(), &result) == 0 && result;
}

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
    return uid == 0 || uid == geteuid();
}

bool isAdministrator(uid_t uid)
{
    if (isPrivileged(uid))
        return true;
    struct passwd pw;
    std::vector<char> buffer;
    if (!passwdEntry(uid, &pw, buffer))
        return false;
    int count = 64;
    std::vector<gid_t> groups(count);
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(count);
    for (const char *name : {"sudo", "wheel"}) {
        gid_t admin = 0;
        if (!groupId(name, &admin))
            continue;
        for (gid_t g : groups)
            if (g == admin)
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
    struct passwd pw;
    std::vector<char> buffer;
    if (!passwdEntry(uid, &pw, buffer))
        return gid_t(uid);
    return pw.pw_gid;
}

} // namespace RVAccessPolicy
