#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"

#include "platform/logging/RVLogger.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The raw calls change the calling thread only (the C library's wrappers change them all).
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

bool threadGroups(std::vector<gid_t> &groups)
{
    const long count = syscall(SYS_getgroups, 0, nullptr);
    if (count < 0)
        return false;
    groups.resize(size_t(count));
    return syscall(SYS_getgroups, count, groups.data()) == count;
}

} // namespace

RVFSCredentialsScope::RVFSCredentialsScope(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    if (geteuid() != 0) {
        // Nothing to lend: valid only for our own account.
        m_valid = uid == geteuid();
        return;
    }
    m_savedUid = uid_t(setfsuid(uid_t(-1)));
    m_savedGid = gid_t(setfsgid(gid_t(-1)));
    if (!threadGroups(m_savedGroups))
        return;
    m_switched = true;
    if (!setThreadGroups(groups.empty() ? std::vector<gid_t>{gid} : groups))
        return;
    setfsgid(gid);
    setfsuid(uid);
    // setfsuid answers the previous value; read back to see whether the change took.
    m_valid = uid_t(setfsuid(uid_t(-1))) == uid && gid_t(setfsgid(gid_t(-1))) == gid;
    if (!m_valid)
        RVLOG_ERROR(QStringLiteral("Cannot take the file-system rights of user %1").arg(uid));
}

RVFSCredentialsScope::~RVFSCredentialsScope()
{
    if (!m_switched)
        return;
    setfsuid(m_savedUid);
    setfsgid(m_savedGid);
    setThreadGroups(m_savedGroups);
}
