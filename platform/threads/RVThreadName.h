#pragma once
// Names the calling thread the way `ps -L`, `top -H` and a debugger show it (at most 15
// bytes; longer names are cut), so that the daemon's threads can be told apart from outside:
// "rv-transfer", "rv-scan", "rv-timer"…

#include <pthread.h>

#include <cstring>

namespace RVThreadName {

inline void set(const char *name)
{
    char shortened[16] = {};
    std::strncpy(shortened, name, sizeof(shortened) - 1);
    ::pthread_setname_np(::pthread_self(), shortened);
}

} // namespace RVThreadName
