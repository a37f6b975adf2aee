#pragma once
// What the restore engine needs of the daemon's plans. The backup manager answers plans by
// id; each plan lends its catalog, its destination and its password, maps source paths to
// stored paths, holds its uploads while a restore writes on its destination, and keeps its
// list of backup days.

#include "platform/values/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct RVFolderIdentity;
class RVBackupDBManager;
class RVDeviceFileManagement;
class RVPlanKeys;
class RVDirectoryMapping;

class RVRestorePlan {
public:
    virtual ~RVRestorePlan() = default;

    virtual QString id() const = 0;
    // Owner of the plan: only this user (and root) may browse or restore it.
    virtual quint32 uid() const = 0;
    virtual quint32 gid() const = 0;
    virtual std::shared_ptr<RVBackupDBManager> dbManager() const = 0;
    virtual RVDirectoryMapping &directoryMapping() const = 0;
    // Null while the destination is not connected.
    virtual std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const = 0;
    // Restores of the plan wait while this answers false.
    virtual bool isDestinationConnected() const { return deviceFileManager() != nullptr; }
    virtual bool isSecure() const = 0;
    // The keys of the plan's copies; null while the password has not opened its destination.
    virtual std::shared_ptr<const RVPlanKeys> cipherKeys() const = 0;
    // The stored path of a source path.
    virtual QString mapFilename(const QString &path, bool checkOnlyMapping) const = 0;
    // Uploads are held from the first call to the matching second one.
    virtual void restoreWillBegin() = 0;
    virtual void restoreCompleted() = 0;
    // The plan's own list of backup days (dates), when known; setting it also saves it.
    virtual std::optional<RVArray> snapshots() const = 0;
    virtual void setSnapshots(const RVArray &snapshots) = 0;
};

class RVRestorePlanSource {
public:
    virtual ~RVRestorePlanSource() = default;
    // The registered plan with that id, or null.
    virtual std::shared_ptr<RVRestorePlan> backupPlanForId(const QString &planId) = 0;
    // Whether a registered plan stores in that folder with keys that authenticate copies: a
    // backup there is never read as one of older versions.
    virtual bool storesAuthenticatedCopiesIn(const RVFolderIdentity &folder)
    {
        (void)folder;
        return false;
    }
};
