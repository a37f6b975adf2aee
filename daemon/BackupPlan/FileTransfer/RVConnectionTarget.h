#pragma once
// What a destination connection monitor asks of and tells its plan.

#include <cstdint>
#include <memory>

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
};
