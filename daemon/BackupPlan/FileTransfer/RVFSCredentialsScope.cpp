#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"

#include "platform/logging/RVLogger.h"

RVFSCredentialsScope::RVFSCredentialsScope(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
    : m_lend(RVThreadFSIdentity::Identity{uid, gid, groups.empty() ? std::vector<gid_t>{gid} : groups})
{
    // A thread that already acts as the account (a restore by the daemon's own user, a second
    // scope inside a first) changes nothing and gives nothing back.
    if (!m_lend.isValid() && RVThreadFSIdentity::mayChange())
        RVLOG_ERROR(QStringLiteral("Cannot take the file-system rights of user %1").arg(uid));
}

RVFSCredentialsScope::~RVFSCredentialsScope() = default;
