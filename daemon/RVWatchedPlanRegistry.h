#pragma once
// The registered plans as the file-system event fan-out sees them (the backup manager).

#include "daemon/RVWatchedPlan.h"

#include <functional>

class RVWatchedPlanRegistry {
public:
    virtual ~RVWatchedPlanRegistry() = default;
    // Calls `body` with every registered plan while holding the registry's plans lock.
    virtual void withPlans(const std::function<void(RVWatchedPlan &)> &body) = 0;
};
