#include "daemon/BackupPlan/RVFSIdentity.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace {
// setfsuid answers the previous value; asking for an invalid id (-1) changes nothing.
uid_t queryFsUID() { return uid_t(::setfsuid(uid_t(-1))); }
gid_t queryFsGID() { return gid_t(::setfsgid(gid_t(-1))); }
bool mayChange() { return ::geteuid() == 0; }
} // namespace

void RVFSIdentity::become(uid_t uid, gid_t gid)
{
    if (!mayChange())
        return;
    // The group first: once the uid is no longer 0 the group could not be changed any more.
    ::setfsgid(gid);
    ::setfsuid(uid);
}

void RVFSIdentity::restore()
{
    if (!mayChange())
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
}

uid_t RVFSIdentity::currentUID()
{
    return queryFsUID();
}

gid_t RVFSIdentity::currentGID()
{
    return queryFsGID();
}

RVFSIdentity::DaemonScope::DaemonScope() : m_uid(queryFsUID()), m_gid(queryFsGID())
{
    m_changed = mayChange() && (m_uid != ::geteuid() || m_gid != ::getegid());
    if (m_changed)
        restore();
}

RVFSIdentity::DaemonScope::~DaemonScope()
{
    if (m_changed)
        become(m_uid, m_gid);
}
