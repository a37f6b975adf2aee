/*
 * Keeps the credentials of a plan's destination out of its stored settings row. On the way to the
 * row, sealed moves the secret entries into the password store as one property list per plan and
 * leaves a reference key behind; on the way back, unsealed sees that key and merges them in again.
 * A process-wide cache of the stored bytes, guarded by one mutex, spares sealed a store write when
 * nothing changed. Password store exceptions are caught and logged here, so callers don't see
 * them.
 */
#include "daemon/RVDestinationSecrets.h"

#include "kit/Utils/RVCredentialMask.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"

#include <QHash>

#include <mutex>

namespace {

// Secrets are top-level text or data entries named as secrets; flags such as "usesToken" stay.
bool isSecretEntry(const QString &key, const QVariant &value)
{
    if (key == QLatin1String(RVDestinationSecrets::ReferenceKey) || !RVCredentialMask::isSecretKey(key))
        return false;
    const PlistValue::Kind kind = PlistValue::kindOf(value);
    return kind == PlistValue::Kind::String || kind == PlistValue::Kind::Data;
}

// What the store holds for each plan, as this process last wrote or read it.
std::mutex &cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}
QHash<QString, QByteArray> &cache()
{
    // Use only with cacheMutex held.
    static QHash<QString, QByteArray> known;
    return known;
}

} // namespace

QString RVDestinationSecrets::serviceName(const QString &planId)
{
    return QStringLiteral("RavloStashwellDestination.%1").arg(planId);
}

bool RVDestinationSecrets::holdsSecrets(const RVDictionary &deviceSettings)
{
    for (auto it = deviceSettings.cbegin(); it != deviceSettings.cend(); ++it)
        if (isSecretEntry(it.key(), it.value()))
            return true;
    return false;
}

// `stored` must not be the same object as `deviceSettings`: it is overwritten with the stripped
// copy first, and keptInRow still needs the full original afterwards. False means the secrets are
// still in `stored`.
bool RVDestinationSecrets::sealed(const QString &planId, const RVDictionary &deviceSettings, RVDictionary *stored)
{
    RVDictionary secrets;
    RVDictionary rest;
    for (auto it = deviceSettings.cbegin(); it != deviceSettings.cend(); ++it) {
        if (isSecretEntry(it.key(), it.value()))
            secrets.insert(it.key(), it.value());
        else if (it.key() != QLatin1String(ReferenceKey))
            rest.insert(it.key(), it.value());
    }
    *stored = rest;
    // With no secrets the row gets no reference either, so unsealed will not ask the store for
    // this plan.
    if (secrets.isEmpty())
        return true;
    // A store that cannot take them leaves them where they were, never lost: the next write
    // of the row tries again.
    auto keptInRow = [&] {
        *stored = deviceSettings;
        stored->remove(QLatin1String(ReferenceKey));
        return false;
    };
    QString error;
    const QByteArray data = PropertyList::toXml(secrets, &error);
    if (data.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("The destination credentials of plan %1 cannot be sealed: %2").arg(planId, error));
        return keptInRow();
    }
    // Held across compare, store write and cache update, so two writers cannot leave the cache and
    // the store with different bytes. A plan not yet cached compares as empty, which never equals
    // `data` here, so it is written.
    std::lock_guard lock(cacheMutex());
    if (cache().value(planId) != data) {
        try {
            RVPasswordUtils::storeSecret(serviceName(planId), data);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
            return keptInRow();
        }
        // Reached only after the store took the data; caching earlier would make the retry after a
        // failure skip the write.
        cache().insert(planId, data);
    }
    // unsealed checks only that this key is present and builds the name anew from the plan id.
    stored->insert(QLatin1String(ReferenceKey), serviceName(planId));
    return true;
}

RVDictionary RVDestinationSecrets::unsealed(const QString &planId, const RVDictionary &stored, bool *clear)
{
    // Judged on the row as it came, before the merge below, so it tells of secrets lying in the
    // row itself.
    if (clear)
        *clear = holdsSecrets(stored);
    RVDictionary settings = stored;
    if (!settings.contains(QLatin1String(ReferenceKey)))
        return settings;
    settings.remove(QLatin1String(ReferenceKey));
    std::optional<QByteArray> data;
    try {
        data = RVPasswordUtils::fetchSecret(serviceName(planId));
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    // Covers both a failed fetch and an entry not found: the caller gets the settings without the
    // secrets and without the reference.
    if (!data) {
        RVLOG_ERROR(QStringLiteral("The destination credentials of plan %1 are not in the password store").arg(planId));
        return settings;
    }
    const RVDictionary secrets = PropertyList::readData(*data).toMap();
    // A key already in the row wins over the store's copy, and entries that don't count as secrets
    // are not taken from the store.
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it)
        if (isSecretEntry(it.key(), it.value()) && !settings.contains(it.key()))
            settings.insert(it.key(), it.value());
    std::lock_guard lock(cacheMutex());
    // Lets a later sealed with unchanged secrets skip the store.
    cache().insert(planId, *data);
    return settings;
}

void RVDestinationSecrets::remove(const QString &planId)
{
    {
        std::lock_guard lock(cacheMutex());
        // Without this, sealing the same secrets again under this id would match the cache and
        // never reach the emptied store.
        cache().remove(planId);
    }
    try {
        RVPasswordUtils::removeSecret(serviceName(planId));
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
}
