#pragma once
// The check made before anything else at start: on a system the product does not run on (a
// Debian release older than the oldest the package supports, or a system that cannot be told)
// the application says so and quits.

#include "kit/Utils/RVSystemRelease.h"

class RVSystemVersionCheck {
public:
    // True on a supported system. Otherwise shows the alert, modal, and answers false once the
    // user dismissed it: the program then ends.
    static bool checkSystemVersion(const RVSystemRelease &system = RVSystemRelease::read());
};
