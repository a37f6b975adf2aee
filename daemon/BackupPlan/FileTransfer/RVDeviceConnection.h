#pragma once
// Keeps a plan's destination connected and decides which of the plan's destination error bits
// hold. Every 5 seconds it checks a connected destination (passwords, presence of the plan
// folder, write rights, free space, repeated transfer failures); while it is disconnected it
// tries to connect again every fourth tick.
//
// An error bit stops uploads only: the destination stays connected, so what was backed up
// can still be browsed and restored (a full or read-only disk is when restores matter most).
// A plan folder that is missing on a connected destination (deleted or renamed there) is an
// error of its own (RVPlanError::BackupFolderMoved) and is never silently made again. So is another folder found at its
// name (the plan's moved away and something else put there): the plan folder's identity is
// kept with the plan, nothing is written into a stranger, and once the plan's own folder is
// back the plan looks there for what its records say is stored.
//
// The checks run on the threads of the process's timer queue (RVTimerQueue: a monitor holds no
// thread of its own between its ticks) and on the threads that post the device's
// notifications; one lock keeps them apart. Of the plan's callbacks only fetchPassword,
// storePassword and those about the plan folder's identity (rememberedPlanFolder,
// rememberPlanFolder, planFolderHoldsThisPlan) run under it: they must not call back into the
// monitor. planFolderReturned is called with the lock released.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kit/info/RVPlanError.h"
#include "platform/notifications/RVNotificationCenter.h"

class RVConnectionTarget;
class RVGenericDevice;

class RVDeviceConnection {
public:
    static constexpr uint32_t kFailuresLimit = 20;
    // A disconnected destination is tried again every kReconnectTicks ticks; after a refused
    // login the wait doubles with each refusal, up to kMaxReconnectTicks (15 minutes at the
    // daemon's 5-second tick), until a sign-in succeeds or the settings change.
    static constexpr uint32_t kReconnectTicks = 4;
    static constexpr uint32_t kMaxReconnectTicks = 180;
    static constexpr char kProbeFileName[] = ".RavloTmp";

    explicit RVDeviceConnection(RVConnectionTarget &plan);
    ~RVDeviceConnection();
    RVDeviceConnection(const RVDeviceConnection &) = delete;
    RVDeviceConnection &operator=(const RVDeviceConnection &) = delete;

    // Observes the device's notifications, connects it and starts the timer (0: no timer;
    // the owner calls tick()).
    void start(int intervalMs = 5000);
    // Stops the timer, disconnects and stops the device, stops observing.
    void stop();

    // Runs every check now.
    void updateErrors();
    // One timer tick.
    void tick();

    void updateFreeSpace();
    // All ones when not available.
    uint64_t freeSpace() const { return m_freeSpace.load(); }
    uint32_t errors() const;
    void setErrors(uint32_t errors);
    // The destination's settings changed (a corrected password, a new token): the next tick
    // tries it again, whatever the wait after earlier refusals.
    void retrySoon();
    uint32_t reconnectTicks() const { return m_reconnectTicks.load(); }
    // One transfer failure with retry.
    // A file failed; when the destination now says it is full, uploads stop before the next.
    void backupFailed();
    // A batch's flush of the destination went through, or failed (WriteFailed is set).
    void destinationFlushed(bool succeeded);
    void setEnableAccessRightsCheck(bool enable) { m_enableAccessRightsCheck = enable; }
    bool hasBeenConnected() const { return m_hasBeenConnected.load(); }
    bool uploadsAllowed() const { return m_uploadsAllowed.load(); }

private:
    void updateErrors(uint32_t &errors, bool checkNow);
    void deviceConnected(const void *sender);
    void deviceDisconnected(const void *sender);
    // Connects the device; when it stays disconnected, its reasons become the plan's errors.
    void connectDevice();
    // Tells the plan when uploads start or stop (not under the check lock). Publications are
    // delivered one at a time, so the last the plan hears is the latest state: two ticks on
    // different threads never let a stale "stopped" arrive after a newer "may go on".
    void publish();

    RVConnectionTarget &m_plan;
    std::shared_ptr<RVGenericDevice> m_device;
    mutable std::mutex m_checkLock;
    std::atomic<uint32_t> m_errors{0};
    std::atomic<uint32_t> m_failedBackups{0};
    uint32_t m_backupExistsCheckCounter = 0;
    std::atomic<uint32_t> m_connectedCheckCounter{0};
    std::atomic<uint32_t> m_reconnectTicks{kReconnectTicks};
    std::atomic<uint64_t> m_freeSpace{~uint64_t(0)};
    std::atomic<bool> m_hasBeenConnected{false};
    std::atomic<bool> m_enableAccessRightsCheck{true};
    std::atomic<bool> m_uploadsAllowed{false};
    // Another folder stands at the plan folder's name / the plan's own came back since.
    std::atomic<bool> m_strangerFolder{false};
    std::atomic<bool> m_folderReturned{false};
    std::recursive_mutex m_publishLock; // held while the plan is told (it may publish again)
    bool m_published = false;

    RVNotificationCenter::Token m_connectedToken = 0;
    RVNotificationCenter::Token m_disconnectedToken = 0;
    std::mutex m_timerMutex;
    uint64_t m_timer = 0; // the tick's task in the timer queue; 0 when none
};
