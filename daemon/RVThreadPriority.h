#pragma once
// Thread priorities on a scale of 0.0 (lowest) to 1.0 (highest), 0.5 being the normal one,
// applied to the calling thread as its nice value (an unprivileged process can only lower it).

class RVThreadPriority {
public:
    RVThreadPriority() = delete;
    // Answers whether the priority was applied.
    static bool setCurrentThreadPriority(double priority);
    // The nice value that stands for `priority`: 0 for 0.5, 19 for 0.0, -20 for 1.0.
    static int niceValueForPriority(double priority);
};
