#pragma once
// The file-system identity of the calling thread. Linux keeps the identity used for file
// access (fsuid, fsgid) per thread, so a scan thread can read as a plan's owner while the rest
// of the daemon keeps its own rights. Only a daemon running as root changes identities; in
// user mode every call does nothing.

#include <sys/types.h>

class RVFSIdentity {
public:
    // Takes uid/gid as the calling thread's file-system identity (the supplementary groups stay
    // the daemon's).
    static void become(uid_t uid, gid_t gid);
    // Back to the daemon's own identity.
    static void restore();
    // The identity of the calling thread now.
    static uid_t currentUID();
    static gid_t currentGID();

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
        bool m_changed;
    };
};
