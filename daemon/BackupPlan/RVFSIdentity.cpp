#include "daemon/BackupPlan/RVFSIdentity.h"

#include "kit/Utils/RVUserAccounts.h"
#include "platform/logging/RVLogger.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// setfsuid answers the previous value; asking for an invalid id (-1) changes nothing.
uid_t queryFsUID() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t queryFsGID() { return gid_t(::setfsgid(gid_t(-1))); }
bool mayChange() { return ::geteuid() == 0; }

std::vector<gid_t> threadGroups();

// The raw calls change the calling thread only (the C library's wrappers change every thread).
// Changing the list is the costly part of a switch: a list that already is the one wanted
// is left alone.
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    if (threadGroups() == groups)
        return true;
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> threadGroups()
{
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count <= 0)
        return {};
    std::vector<gid_t> groups(size_t(count), 0);
    const long read = ::syscall(SYS_getgroups, count, groups.data());
    groups.resize(read < 0 ? 0 : size_t(read));
    return groups;
}

// The daemon's own groups, read on the main thread before any thread takes another identity.
const std::vector<gid_t> &daemonGroups()
{
    static const std::vector<gid_t> groups = threadGroups();
    return groups;
}
[[maybe_unused]] const bool daemonGroupsRead = (daemonGroups(), true);

} // namespace

bool RVFSIdentity::become(uid_t uid, gid_t gid)
{
    if (!mayChange())
        return uid == ::geteuid();
    const auto account = RVUserAccounts::accountWithUID(uid);
    return become(uid, gid, account ? RVUserAccounts::groupsOfAccount(*account) : std::vector<gid_t>{gid});
}

bool RVFSIdentity::become(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    if (!mayChange())
        return uid == ::geteuid();
    // Groups and group first: once the uid is no longer 0 they could not be changed any more.
    if (!setThreadGroups(groups)) {
        RVLOG_ERROR(QStringLiteral("Cannot take the groups of user %1").arg(uid));
        restore();
        return false;
    }
    ::setfsgid(gid);
    ::setfsuid(uid);
    if (queryFsUID() == uid && queryFsGID() == gid)
        return true;
    RVLOG_ERROR(QStringLiteral("Cannot take the file-system rights of user %1").arg(uid));
    restore();
    return false;
}

void RVFSIdentity::restore()
{
    if (!mayChange())
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    setThreadGroups(daemonGroups());
}

uid_t RVFSIdentity::currentUID()
{
    return queryFsUID();
}

gid_t RVFSIdentity::currentGID()
{
    return queryFsGID();
}

std::vector<gid_t> RVFSIdentity::currentGroups()
{
    return threadGroups();
}

RVFSIdentity::DaemonScope::DaemonScope() : m_uid(queryFsUID()), m_gid(queryFsGID()), m_groups(threadGroups())
{
    m_changed = mayChange() && (m_uid != ::geteuid() || m_gid != ::getegid() || m_groups != daemonGroups());
    if (m_changed)
        restore();
}

RVFSIdentity::DaemonScope::~DaemonScope()
{
    if (m_changed)
        become(m_uid, m_gid, m_groups);
}
