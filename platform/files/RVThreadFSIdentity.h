#pragma once
// The identity the calling thread uses for file access: file-system user and group ids and the
// supplementary groups. Linux keeps all three per thread (the raw system calls change the
// calling thread only), so one thread can act with an account's rights while every other
// thread of the process keeps the process's own. Only a process whose effective user is root
// changes identities; elsewhere a thread can only "take" the identity it already has.

#include <sys/types.h>

#include <vector>

class RVThreadFSIdentity {
public:
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
        bool operator==(const Identity &other) const = default;
    };

    // True when the two give the same rights: the same ids, and the same groups counting the
    // group id as one of them (the kernel does) in whatever order.
    static bool sameRights(const Identity &a, const Identity &b);
    // True when this process may take other identities (its effective user is root).
    static bool mayChange();
    // The calling thread's identity now, whole or in parts.
    static Identity current();
    static uid_t currentUID();
    static gid_t currentGID();
    static std::vector<gid_t> currentGroups();
    // The identity the process had when it started (effective ids and their groups).
    static const Identity &processOwn();
    // Takes `identity` for the calling thread. False when it could not (the thread then has the
    // process's own identity again); without the right to change, true only when the identity
    // is the process's own.
    static bool take(const Identity &identity);
    // Gives the calling thread the process's own identity back.
    static void takeProcessOwn();

    // Lends the calling thread an identity until the scope ends, then gives it back the one it
    // had before (whatever that was).
    class Lend {
    public:
        explicit Lend(const Identity &identity);
        ~Lend();
        Lend(const Lend &) = delete;
        Lend &operator=(const Lend &) = delete;

        // False when the identity could not be taken: nothing may then be done on its behalf.
        bool isValid() const { return m_valid; }

    private:
        Identity m_previous;
        bool m_changed = false;
        bool m_valid = false;
    };
};
