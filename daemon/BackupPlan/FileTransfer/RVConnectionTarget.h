#pragma once
// What a destination connection monitor asks of and tells its plan.

#include "kit/filemanagers/RVFolderIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>

class RVGenericDevice;

class RVConnectionTarget {
public:
    virtual ~RVConnectionTarget() = default;

    virtual std::shared_ptr<RVGenericDevice> device() const = 0;
    // The plan was just made and has never reached its destination (its folder may not exist yet).
    virtual bool newBackupPlan() const = 0;
    // Answer true on success.
    virtual bool fetchPassword() = 0;
    virtual bool storePassword() = 0;

    // The destination is usable for browsing and restoring (uploads may still be held, see
    // uploadsAllowedChanged) / is gone.
    virtual void deviceConnected() = 0;
    virtual void deviceDisconnected() = 0;
    // Uploads may go on (no error bit holds) or must wait; `errors` are the plan's error bits.
    virtual void uploadsAllowedChanged(bool allowed, uint32_t errors) = 0;

    // The plan folder the plan's records describe (kept with its catalog); none when not known
    // yet, or while the plan rebuilds its records from the destination (whatever folder is
    // there is the plan's then).
    virtual std::optional<RVFolderIdentity> rememberedPlanFolder() { return std::nullopt; }
    virtual void rememberPlanFolder(const RVFolderIdentity &) {}
    // Whether the folder now at the plan folder's name holds this plan's backup (its settings
    // file names the plan): a copy of the plan's folder, not a stranger.
    virtual bool planFolderHoldsThisPlan() { return false; }
    // Another folder stood at the plan folder's name and the plan's own is back (or a copy of it
    // took its place): what the records say is stored there is looked for, and stored again
    // where it is missing.
    virtual void planFolderReturned() {}
};
