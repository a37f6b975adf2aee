#pragma once
// How checking and unchecking acts on a tree of filters (a smart pick and its children), as
// the selection views share it. Only `isActive` flags change.

#include "kit/Filters/RVBackupFilter.h"

#include <functional>

class RVFilterTreeRules {
public:
    // The filter, everything below it and every filter above it become active. `touched` is
    // told of every filter whose flag was set, ancestors after the filter's own subtree.
    static void check(const RVBackupFilterPtr &filter, const std::function<void(const RVBackupFilterPtr &)> &touched = {});
    // Whether unchecking would leave the filter's parent without an active child.
    static bool isLastActiveChild(const RVBackupFilterPtr &filter);
    // The filter and everything below it become inactive; a parent left without an active child
    // becomes inactive too, and the filters above it active.
    static void uncheck(const RVBackupFilterPtr &filter, const std::function<void(const RVBackupFilterPtr &)> &touched = {});

    // Copies the active flags of `source`'s tree onto `destination`'s (equal filters, children
    // paired by equality). Answers false, changing nothing, when the trees differ.
    static bool copyActiveFlags(const RVBackupFilterPtr &destination, const RVBackupFilterPtr &source);
};
