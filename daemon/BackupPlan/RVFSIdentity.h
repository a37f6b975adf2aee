#pragma once
// The file-system identity of the calling thread. Linux keeps the identity used for file
// access (fsuid, fsgid and the supplementary groups) per thread, so a scan or restore thread
// can act as one account while the rest of the daemon keeps its own rights. Only a daemon
// running as root changes identities; in user mode every call leaves the thread as it is.
// The switch itself is the platform's (RVThreadFSIdentity); this adds the account's groups.

#include <sys/types.h>

#include <vector>

class RVFSIdentity {
public:
    // Takes uid/gid and the account's groups as the calling thread's file-system identity.
    // False when the thread could not take them (it then keeps the daemon's own identity).
    static bool become(uid_t uid, gid_t gid);
    // The same with exactly the groups given.
    static bool become(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);
    // Back to the daemon's own identity.
    static void restore();
    // The identity of the calling thread now.
    static uid_t currentUID();
    static gid_t currentGID();
    static std::vector<gid_t> currentGroups();

    // Restores the daemon's identity for a block (catalog writes during a scan) and takes the
    // previous one back at its end.
    class DaemonScope {
    public:
        DaemonScope();
        ~DaemonScope();
        DaemonScope(const DaemonScope &) = delete;
        DaemonScope &operator=(const DaemonScope &) = delete;

    private:
        uid_t m_uid;
        gid_t m_gid;
        std::vector<gid_t> m_groups;
        bool m_changed;
    };
};
