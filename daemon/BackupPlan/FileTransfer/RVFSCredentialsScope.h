#pragma once
// Lends the calling thread the file-system rights of one account (file-system user and group
// ids and the account's groups) until the scope ends, then gives the thread back the identity
// it had. Only the calling thread is affected.
//
// A process that is not privileged can only "lend" itself its own ids: the scope is then
// valid only when the account is the process's own user.

#include "platform/files/RVThreadFSIdentity.h"

#include <sys/types.h>

#include <vector>

class RVFSCredentialsScope {
public:
    RVFSCredentialsScope(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);
    ~RVFSCredentialsScope();
    RVFSCredentialsScope(const RVFSCredentialsScope &) = delete;
    RVFSCredentialsScope &operator=(const RVFSCredentialsScope &) = delete;

    // False when the thread could not take the account's rights; the caller must then not
    // touch the file system on the account's behalf.
    bool isValid() const { return m_lend.isValid(); }

private:
    RVThreadFSIdentity::Lend m_lend;
};
