#pragma once
// The agent's look at all plans every ten minutes: which problem notices to post. A plan counts
// only when it is not connected and has files waiting. Its first error bit (RVPlanError), in
// the order BackupFolderMoved, PasswordNotLoaded, PasswordNotStored, NoRights, NoSpaceLeft,
// TooManyFailures, raises that bit's notice. A plan with none of these bits is just disconnected: it raises the "disconnected"
// notice on every 24th look in a row (every four hours), counted for each plan on its own, so
// the cadence does not depend on how many plans are disconnected. Each notice is posted once per
// look however many plans raise it, in the order of the bits above, "disconnected" last.
//
// SettingsRecovered (plan settings restored from their last copy) does not stop a plan: whatever its
// state, a plan that carries it raises its notice once, and again only after the bit was seen
// cleared (or the plan gone) in between. It comes after "disconnected".

#include "kit/info/RVBackupPlanProperties.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class RVPlanTroubleCheck {
public:
    static constexpr int kDisconnectedTicks = 24;

    // One look at the plans (id -> properties); answers the notice names to post, in order.
    QStringList tick(const QHash<QString, RVBackupPlanProperties> &plans);

    int disconnectedCount(const QString &planId) const { return m_disconnectedCounts.value(planId); }

private:
    QHash<QString, int> m_disconnectedCounts;
    QSet<QString> m_settingsRestoredTold; // plans whose restored settings were announced
};
