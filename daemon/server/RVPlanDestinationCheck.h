#pragma once
// Whether a user may keep a plan at a destination. The daemon makes the plan's folders and
// writes its copies there with its own rights, so before a plan is registered or moved:
// - the plan's folder, or the deepest of its folders that exists already, must be a folder
//   the owner may write in, reached from "/" without a link and with the owner's rights;
// - it must not lie inside another user's plan folder.
// Destinations that are not folders of this machine (online services) are not concerned.
// Root and the daemon's own account may use any folder.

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

// The absolute folder that holds a plan's files on a folder destination; null for others.
QString planFolder(const RVDictionary &deviceSettings, const QString &planName);

} // namespace RVPlanDestinationCheck
