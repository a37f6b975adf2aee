#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"

#include "daemon/BackupPlan/RVFSIdentity.h"

#include <unistd.h>

RVFSCredentialsScope::RVFSCredentialsScope(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
    : m_savedUid(RVFSIdentity::currentUID())
    , m_savedGid(RVFSIdentity::currentGID())
    , m_savedGroups(RVFSIdentity::currentGroups())
{
    m_valid = RVFSIdentity::become(uid, gid, groups.empty() ? std::vector<gid_t>{gid} : groups);
}

RVFSCredentialsScope::~RVFSCredentialsScope()
{
    if (geteuid() == 0)
        RVFSIdentity::become(m_savedUid, m_savedGid, m_savedGroups);
}
