#pragma once
// Whether a user may keep a plan at a destination. The daemon makes the plan's folders and
// writes its copies there with its own rights, so before a plan is registered or moved:
// - the plan's folder, or the deepest of its folders that exists already, must be a folder
//   the owner may write in, reached from "/" without a link and with the owner's rights;
// - it must not lie inside another user's plan folder;
// - the plan's folders that exist already (the plan folder and those holding it below the
//   chosen folder) must be the owner's and writable by nobody else, for every owner.
// Destinations that are not folders of this machine (online services) are not concerned.
// Root and the daemon's own account may otherwise use any folder.

#include "platform/values/PlistValue.h"

#include <QList>
#include <QString>

#include <memory>
#include <sys/types.h>

class RVBackupPlan;

namespace RVPlanDestinationCheck {

// Empty when allowed, else why not (for the client). `plans` are the registered plans; the
// one with `planId` (a plan being changed) is not compared with itself.
QString check(const RVDictionary &deviceSettings, const QString &planId, const QString &planName, uid_t owner,
              const QList<std::shared_ptr<RVBackupPlan>> &plans);

// The rights (read 4, write 2, enter 1) the account `uid` has on a folder destination's chosen
// folder (or on the deepest of its folders that exists: the others are made for the plan),
// reached from "/" with its rights and without a link; 0 when it cannot be reached, -1 for a
// destination that is not a folder of this machine.
int callerRights(const RVDictionary &deviceSettings, uid_t uid);

// The absolute folder that holds a plan's files on a folder destination; null for others.
QString planFolder(const RVDictionary &deviceSettings, const QString &planName);

} // namespace RVPlanDestinationCheck
