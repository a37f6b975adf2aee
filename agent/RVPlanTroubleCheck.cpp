/*
 * Turns one look at all plans into the list of notice names to post. A single pass over the plans
 * sets flags, and the names are appended from those flags afterwards, so the arbitrary order of
 * the hash does not affect the result. Two members carry state from one tick to the next: the
 * disconnected counts and the set of plans already told about restored settings. Both are replaced
 * by what the current tick collected, which is how plans that vanished or recovered are forgotten.
 */
#include "agent/RVPlanTroubleCheck.h"

#include "kit/info/RVPlanError.h"

namespace {

struct ErrorNotice {
    quint32 bit;
    const char *name;
};

// The order in which a plan's bits are tested, which is also the order of posting.
constexpr ErrorNotice kErrorNotices[] = {
    {RVPlanError::BackupFolderMoved, "BackupRemovedNotification"},
    {RVPlanError::PasswordNotLoaded, "PasswordNotLoadedNotification"},
    {RVPlanError::PasswordNotStored, "PasswordNotStoredNotification"},
    {RVPlanError::NoRights, "NoAccessRightsNotification"},
    {RVPlanError::NoSpaceLeft, "NotEnoughFreeSpaceNotification"},
    {RVPlanError::TooManyFailures, "TooManyFailedTransfersNotification"},
};

} // namespace

QStringList RVPlanTroubleCheck::tick(const QHash<QString, RVBackupPlanProperties> &plans)
{
    bool raised[std::size(kErrorNotices)] = {};
    bool disconnected = false;
    bool settingsRestored = false;
    QHash<QString, int> counts;
    QSet<QString> restoredNow;
    for (auto it = plans.constBegin(); it != plans.constEnd(); ++it) {
        const RVBackupPlanProperties &properties = it.value();
        // Tested before the skip below, so a connected plan or one with no pending files can raise
        // it too.
        if (properties.backupPlanErrors() & RVPlanError::SettingsRecovered) {
            restoredNow.insert(it.key());
            if (!m_settingsRestoredTold.contains(it.key()))
                settingsRestored = true;
        }
        if (properties.connected() || properties.pendingFilesCount() == 0)
            continue;
        bool hasError = false;
        for (size_t i = 0; i < std::size(kErrorNotices); ++i) {
            if (properties.backupPlanErrors() & kErrorNotices[i].bit) {
                raised[i] = true;
                hasError = true;
                break;
            }
        }
        if (hasError)
            continue;
        // A plan that stays disconnected is stored as 1, 2 and so on up to 23; the next tick makes
        // 24, raises the notice and stores 0, so 24 more ticks pass before the following one.
        int count = m_disconnectedCounts.value(it.key()) + 1;
        if (count >= kDisconnectedTicks) {
            disconnected = true;
            count = 0;
        }
        counts.insert(it.key(), count);
    }
    // Plans that are no longer just disconnected start counting afresh next time.
    m_disconnectedCounts = counts;
    m_settingsRestoredTold = restoredNow;

    QStringList names;
    for (size_t i = 0; i < std::size(kErrorNotices); ++i) {
        if (raised[i])
            names.append(QString::fromLatin1(kErrorNotices[i].name));
    }
    if (disconnected)
        names.append(QStringLiteral("DeviceDisconnectedNotification"));
    if (settingsRestored)
        names.append(QStringLiteral("PlanSettingsRestoredNotification"));
    return names;
}
