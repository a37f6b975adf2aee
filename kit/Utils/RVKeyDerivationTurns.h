#pragma once
// Turns for the derivations of plan keys (RVPlanKeys), each of which holds up to a quarter of a
// gigabyte for up to a second or two: one at a time for an account, and at most kMaxAtOnce at a
// time in the whole process, so that neither one account nor several together can make the
// daemon hold gigabytes. Turns are given in the order they were asked for, skipping those
// whose account has one under way.
//
// Whose derivation it is and how long it may wait come from the calling thread's Scope (a
// client's call, a plan's work); a thread with none derives as the process itself and waits
// as long as it takes. A derivation whose turn has not come by its scope's deadline is not
// made ("busy"), and one asked for while its account has one under way and another waiting
// is refused at once: the caller answers its client rather than keeping it, or a worker of
// the daemon, waiting.

#include <QDeadlineTimer>

#include <cstdint>
#include <optional>

class RVKeyDerivationTurns {
public:
    static constexpr int kMaxAtOnce = 2;
    // The account of derivations made outside every scope.
    static constexpr int64_t kProcess = -1;

    // Sets whose derivations the calling thread makes until it ends (scopes nest; the inner
    // one holds).
    class Scope {
    public:
        Scope(int64_t account, QDeadlineTimer deadline);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        // A derivation in this scope was refused because its turn did not come in time.
        bool wasBusy() const { return m_busy; }

    private:
        friend class RVKeyDerivationTurns;
        Scope *m_outer;
        int64_t m_account;
        QDeadlineTimer m_deadline;
        bool m_busy = false;
    };

    // A turn held: the derivation runs while it lives.
    class Turn {
    public:
        Turn(Turn &&other) noexcept : m_account(other.m_account), m_held(other.m_held) { other.m_held = false; }
        Turn &operator=(Turn &&) = delete;
        Turn(const Turn &) = delete;
        ~Turn();

    private:
        friend class RVKeyDerivationTurns;
        explicit Turn(int64_t account) : m_account(account) {}
        int64_t m_account;
        bool m_held = true;
    };

    // The calling thread's turn; empty, with the scope marked busy, when it did not come in time.
    static std::optional<Turn> take();
    // Derivations under way and waiting, for inspection.
    static int running();
    static int waiting();
};
