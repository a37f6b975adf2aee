/*
 * Sets the active flags of a filter tree when one of its filters is checked or unchecked, and
 * copies flags between two equal trees. A change runs down through the subtree first and then up
 * the parent chain, reporting each filter it sets to the optional callback, even if the flag
 * already had that value. Copying compares the whole trees before it writes, so a mismatch leaves
 * the destination as it was.
 */
#include "app/Views/Setup/RVFilterTreeRules.h"

namespace {

void setSubtree(const RVBackupFilterPtr &filter, bool active, const std::function<void(const RVBackupFilterPtr &)> &touched)
{
    filter->setIsActive(active);
    if (touched)
        touched(filter);
    for (const auto &child : filter->children())
        if (child)
            setSubtree(child, active, touched);
}

void activateAncestors(RVBackupFilterPtr filter, const std::function<void(const RVBackupFilterPtr &)> &touched)
{
    for (RVBackupFilterPtr p = filter->parent(); p; p = p->parent()) {
        p->setIsActive(true);
        if (touched)
            touched(p);
    }
}

// The order of children does not matter: {x, y} matches {y, x}. A null child in `a` finds no twin,
// so the trees count as different.
bool sameTree(const RVBackupFilterPtr &a, const RVBackupFilterPtr &b)
{
    if (!a || !b || !a->isEqual(*b) || a->children().size() != b->children().size())
        return false;
    for (const auto &child : a->children()) {
        RVBackupFilterPtr twin;
        for (const auto &other : b->children())
            if (child && other && child->isEqual(*other))
                twin = other;
        if (!twin || !sameTree(child, twin))
            return false;
    }
    return true;
}

// Call this only after sameTree() has accepted the pair: the children are dereferenced here
// without a null check.
void copyFlags(const RVBackupFilterPtr &destination, const RVBackupFilterPtr &source)
{
    destination->setIsActive(source->isActive());
    for (const auto &child : destination->children())
        for (const auto &other : source->children())
            if (child->isEqual(*other)) {
                copyFlags(child, other);
                break;
            }
}

} // namespace

void RVFilterTreeRules::check(const RVBackupFilterPtr &filter, const std::function<void(const RVBackupFilterPtr &)> &touched)
{
    if (!filter)
        return;
    setSubtree(filter, true, touched);
    activateAncestors(filter, touched);
}

bool RVFilterTreeRules::isLastActiveChild(const RVBackupFilterPtr &filter)
{
    const RVBackupFilterPtr parent = filter ? filter->parent() : nullptr;
    if (!parent)
        return false;
    int active = 0;
    for (const auto &child : parent->children())
        if (child && child->isActive())
            ++active;
    // With exactly one active child under the parent and this filter active, that child is this
    // filter. A null filter has already returned above, since its parent is null.
    return active == 1 && filter->isActive();
}

void RVFilterTreeRules::uncheck(const RVBackupFilterPtr &filter, const std::function<void(const RVBackupFilterPtr &)> &touched)
{
    if (!filter)
        return;
    setSubtree(filter, false, touched);
    const RVBackupFilterPtr parent = filter->parent();
    if (!parent)
        return;
    // Another active child keeps the parent as it is, and nothing above it is touched. Otherwise,
    // in a tree A > B > {c, d} with d already inactive, unchecking c turns c off, then B off, then
    // sets A active.
    for (const auto &child : parent->children())
        if (child && child->isActive())
            return;
    parent->setIsActive(false);
    if (touched)
        touched(parent);
    activateAncestors(parent, touched);
}

bool RVFilterTreeRules::copyActiveFlags(const RVBackupFilterPtr &destination, const RVBackupFilterPtr &source)
{
    if (!sameTree(destination, source))
        return false;
    copyFlags(destination, source);
    return true;
}
