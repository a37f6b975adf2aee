#pragma once
// Holds a plan's uploads for a restore request from its first file that goes back until the
// request ends (or gives its turn away while it waits), rather than once per step: each hold
// waits for the plan's transfer thread to take the pause, and a low-priority thread on a busy
// machine is slow to answer.

#include "daemon/restore/RVRestorePlanSource.h"

#include <memory>

class RVRestorePlanHold {
public:
    RVRestorePlanHold() = default;
    ~RVRestorePlanHold() { release(); }
    RVRestorePlanHold(const RVRestorePlanHold &) = delete;
    RVRestorePlanHold &operator=(const RVRestorePlanHold &) = delete;

    // Holds `plan` (a plan already held stays held once); another plan held before is let go.
    void hold(const std::shared_ptr<RVRestorePlan> &plan)
    {
        if (!plan || plan == m_plan)
            return;
        release();
        plan->restoreWillBegin();
        m_plan = plan;
    }
    void release()
    {
        if (const std::shared_ptr<RVRestorePlan> plan = std::move(m_plan)) {
            m_plan.reset();
            plan->restoreCompleted();
        }
    }
    bool isHolding() const { return m_plan != nullptr; }

private:
    std::shared_ptr<RVRestorePlan> m_plan;
};
