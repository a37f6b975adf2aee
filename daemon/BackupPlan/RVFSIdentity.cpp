/*
 * Switches the calling thread's file-system identity through RVThreadFSIdentity, looking up the
 * account's groups when the caller gives none, and logs a refused switch if the process may change
 * identities at all. DaemonScope saves the present identity and goes back to the process's own;
 * its destructor takes the saved one again.
 */
#include "daemon/BackupPlan/RVFSIdentity.h"

#include "kit/Utils/RVUserAccounts.h"
#include "platform/files/RVThreadFSIdentity.h"
#include "platform/logging/RVLogger.h"

#include <unistd.h>

using Identity = RVThreadFSIdentity::Identity;

bool RVFSIdentity::become(uid_t uid, gid_t gid)
{
    // Without the right to change, this succeeds only when the user asked for is the one the
    // process runs as: for a process of user 1000, uid 1000 gives true and uid 0 false.
    if (!RVThreadFSIdentity::mayChange())
        return uid == ::geteuid();
    const auto account = RVUserAccounts::accountWithUID(uid);
    return become(uid, gid, account ? RVUserAccounts::groupsOfAccount(*account) : std::vector<gid_t>{gid});
}

bool RVFSIdentity::become(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    if (RVThreadFSIdentity::take(Identity{uid, gid, groups}))
        return true;
    if (RVThreadFSIdentity::mayChange())
        RVLOG_ERROR(QStringLiteral("Cannot take the file-system rights of user %1").arg(uid));
    return false;
}

void RVFSIdentity::restore()
{
    RVThreadFSIdentity::takeProcessOwn();
}

uid_t RVFSIdentity::currentUID()
{
    return RVThreadFSIdentity::currentUID();
}

gid_t RVFSIdentity::currentGID()
{
    return RVThreadFSIdentity::currentGID();
}

std::vector<gid_t> RVFSIdentity::currentGroups()
{
    return RVThreadFSIdentity::currentGroups();
}

RVFSIdentity::DaemonScope::DaemonScope()
{
    const Identity now = RVThreadFSIdentity::current();
    m_uid = now.uid;
    m_gid = now.gid;
    m_groups = now.groups;
    m_changed = RVThreadFSIdentity::mayChange() && !(now == RVThreadFSIdentity::processOwn());
    if (m_changed)
        restore();
}

RVFSIdentity::DaemonScope::~DaemonScope()
{
    if (m_changed)
        become(m_uid, m_gid, m_groups);
}
