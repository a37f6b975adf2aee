/*
 * Every environment read here depends on one process-wide flag that starts off.
 */
#include "daemon/RVTestSeams.h"

#include <atomic>

namespace RVTestSeams {

namespace {

std::atomic<bool> gEnabled{false};

} // namespace

void enable() { gEnabled = true; }

bool enabled() { return gEnabled.load(); }

std::optional<int> number(const char *name)
{
    if (!enabled())
        return std::nullopt;
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // A variable that is unset or holds text such as "12x" gives nullopt, never 0.
    return ok ? std::optional<int>(value) : std::nullopt;
}

QString text(const char *name) { return enabled() ? qEnvironmentVariable(name) : QString(); }

} // namespace RVTestSeams
