/*
 * Mirrors the daemon's state and plans in memory and reports changes by signals. Signals from the
 * proxy and events from the daemon lead to handlers that update the stored data and then emit.
 * rebuild replaces the whole list in one go, while the event handlers touch only the plans they
 * name. m_entries holds the data and m_order the ids in display order; both must name the same
 * plans, so an insert, a removal or a new name has to update both.
 */
#include "app/Core/RVBackupPlanList.h"

#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/logging/RVLogger.h"

#include <algorithm>

RVBackupPlanList::RVBackupPlanList(QObject *parent)
    : QObject(parent)
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    connect(&proxy, &RVDaemonProxy::connectedToRavlod, this, &RVBackupPlanList::onConnected);
    connect(&proxy, &RVDaemonProxy::ravlodDidDie, this, &RVBackupPlanList::onDied);
    // A paused state read before the list is initialized is dropped; rebuild asks the proxy for
    // the value itself.
    connect(&proxy, &RVDaemonProxy::pausedStateRead, this, [this](bool paused) {
        if (m_state == State::Initialized)
            setPaused(paused);
    });
    connect(&events, &RVDaemonEvents::initializingNotification, this, [this] {
        RVLOG_DEBUG(QStringLiteral("initializingNotification received"));
        setState(State::Initializing);
    });
    // No rebuild here: onConnected does that once the proxy reports the connection.
    connect(&events, &RVDaemonEvents::initializationDoneNotification, this, [] {
        RVLOG_DEBUG(QStringLiteral("initializationDoneNotification received"));
        RVDaemonProxy::sharedInstance().tryConnect();
    });
    connect(&events, &RVDaemonEvents::pausedNotification, this, [this] { setPaused(true); });
    connect(&events, &RVDaemonEvents::resumedNotification, this, [this] { setPaused(false); });
    connect(&events, &RVDaemonEvents::addBackupPlanNotification, this, &RVBackupPlanList::onAdded);
    connect(&events, &RVDaemonEvents::removeBackupPlanNotification, this, &RVBackupPlanList::onRemoved);
    connect(&events, &RVDaemonEvents::modifyBackupPlanNotification, this, &RVBackupPlanList::onModified);
    connect(&events, &RVDaemonEvents::backupPlanPropertiesChangedNotification, this, &RVBackupPlanList::onProperties);
    connect(&events, &RVDaemonEvents::fileTransferNotification, this, &RVBackupPlanList::onTransfer);
    connect(&events, &RVDaemonEvents::deviceFreeSpaceNotification, this, &RVBackupPlanList::onFreeSpace);
    // Passed on only for listed plans, so a listener can look the id up.
    connect(&events, &RVDaemonEvents::backupFailedNoRetryNotification, this, [this](const QString &planId) {
        if (m_entries.contains(planId))
            Q_EMIT planFailedNoRetry(planId);
    });
}

// On a fresh object the onDied branch emits nothing: the state is already NotRunning, paused is
// false and there are no plans.
void RVBackupPlanList::start()
{
    if (RVDaemonProxy::sharedInstance().connectToDaemon())
        onConnected();
    else
        onDied();
}

// The pointer leads into m_entries and may go stale with the next insert, removal or rebuild, so
// use it at once and do not keep it.
const RVBackupPlanList::Entry *RVBackupPlanList::entry(const QString &planId) const
{
    auto it = m_entries.constFind(planId);
    return it == m_entries.constEnd() ? nullptr : &it.value();
}

QString RVBackupPlanList::planName(const QString &planId) const
{
    const Entry *e = entry(planId);
    return e ? PlistValue::toString(e->info.value(QString::fromLatin1(BACKUPPLANINFO_NAME))) : QString();
}

void RVBackupPlanList::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void RVBackupPlanList::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    Q_EMIT pausedChanged(paused);
}

void RVBackupPlanList::onConnected()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    // A daemon that is still initializing is not asked for plans; those already held stay until a
    // later connection finds it done.
    if (!proxy.isInitializationDone()) {
        setState(State::Initializing);
        return;
    }
    // Set before the rebuild, so a stateChanged listener still sees the earlier list; the new one
    // is announced by listReset.
    setState(State::Initialized);
    rebuild();
}

void RVBackupPlanList::onDied()
{
    // Taken before the clear, since listReset goes out only if there were plans to lose. The list
    // is emptied before any signal, so a stateChanged listener already finds no plans.
    const bool hadPlans = !m_entries.isEmpty();
    m_entries.clear();
    m_order.clear();
    setState(State::NotRunning);
    setPaused(false);
    if (hadPlans)
        Q_EMIT listReset();
}

void RVBackupPlanList::rebuild()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    // Two short calls for the whole list. Events that arrive meanwhile wait on the connection
    // and are handled after the list is in place.
    const RVDaemonReply plans = proxy.call(QStringLiteral("RegisteredBackupPlans"));
    // An answer that is not an array counts as a failure and keeps the old list, while an empty
    // array passes and empties it.
    if (!plans.ok || PlistValue::kindOf(plans.value) != PlistValue::Kind::Array) {
        RVLOG_INFO(QStringLiteral("The daemon gave no plan list: the list is kept as it is"));
        return;
    }
    const RVDaemonReply all = proxy.call(QStringLiteral("AllBackupPlanProperties"));
    const RVDictionary properties = PlistValue::toDictionary(all.value);

    QHash<QString, Entry> entries;
    for (const QVariant &value : PlistValue::toArray(plans.value)) {
        const RVDictionary info = PlistValue::toDictionary(value);
        const QString id = PlistValue::toString(info.value(QString::fromLatin1(INFOOBJECT_ID)));
        // Events address plans by id, so a record without one could not be updated or removed
        // later.
        if (id.isEmpty())
            continue;
        // Entries are built anew, so the last transfer event of a plan does not survive a rebuild.
        Entry e;
        e.id = id;
        e.info = info;
        // A plan absent from the second reply is still listed; a later properties event fills it
        // in.
        e.properties = PlistValue::toDictionary(properties.value(id));
        entries.insert(id, e);
    }
    m_entries = entries;
    sort();
    // Comes after the new list is in place and sorted, so a pausedChanged listener reads the new
    // plans.
    setPaused(proxy.isPaused());
    Q_EMIT listReset();
}

// The event carries only an id, so info and properties are fetched from the daemon. Before
// Initialized it is ignored, because the rebuild on reaching that state fetches the whole list.
void RVBackupPlanList::onAdded(const QString &planId, bool succeeded)
{
    RVLOG_DEBUG(QStringLiteral("addBackupPlanNotification received"));
    if (!succeeded || planId.isEmpty() || m_state != State::Initialized)
        return;
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    const RVDictionary info = proxy.backupPlanInfoForId(planId);
    if (info.isEmpty())
        return; // gone again, or not the caller's
    const RVDictionary properties = proxy.backupPlanPropertiesForId(planId);
    // Looked up after both proxy calls, so nothing those calls might set off can leave the
    // iterator stale.
    auto it = m_entries.find(planId);
    if (it != m_entries.end()) {
        // Announced again (the daemon restarted the plan): the entry is brought up to date.
        it->info = info;
        // An empty answer keeps the properties already known instead of wiping them.
        if (!properties.isEmpty())
            it->properties = properties;
        sort();
        Q_EMIT planInfoChanged(planId);
        Q_EMIT planPropertiesChanged(planId);
        return;
    }
    Entry e;
    e.id = planId;
    e.info = info;
    e.properties = properties;
    m_entries.insert(planId, e);
    sort();
    Q_EMIT planAdded(planId);
}

void RVBackupPlanList::onRemoved(const QString &planId, bool succeeded)
{
    RVLOG_DEBUG(QStringLiteral("removeBackupPlanNotification received"));
    if (!succeeded || !m_entries.contains(planId))
        return;
    m_entries.remove(planId);
    // Taking one id out leaves the others in order, so no sort is needed.
    m_order.removeAll(planId);
    Q_EMIT planRemoved(planId);
}

void RVBackupPlanList::onModified(const QString &planId, bool succeeded)
{
    if (!succeeded || !m_entries.contains(planId))
        return;
    const RVDictionary info = RVDaemonProxy::sharedInstance().backupPlanInfoForId(planId);
    // With no record to show, the old info stays and nothing is emitted.
    if (info.isEmpty())
        return;
    m_entries[planId].info = info;
    // The name may have changed, and with it the plan's place in the order.
    sort();
    Q_EMIT planInfoChanged(planId);
}

void RVBackupPlanList::onProperties(const QString &planId, const RVDictionary &properties)
{
    auto it = m_entries.find(planId);
    if (it == m_entries.end())
        return;
    // The whole dictionary is replaced, including a free space value written by onFreeSpace. No
    // sort follows, as the order depends on name and id alone.
    it->properties = properties;
    Q_EMIT planPropertiesChanged(planId);
}

void RVBackupPlanList::onTransfer(const QString &planId, const RVDictionary &transferInfo)
{
    auto it = m_entries.find(planId);
    if (it == m_entries.end())
        return;
    it->transferInfo = transferInfo;
    Q_EMIT planTransfer(planId, transferInfo);
}

void RVBackupPlanList::onFreeSpace(const RVDictionary &freeSpace)
{
    // Only plans named in the event change; a plan left out keeps what it had.
    for (auto it = freeSpace.cbegin(); it != freeSpace.cend(); ++it) {
        auto entry = m_entries.find(it.key());
        // An unknown plan or a value that is no number is passed over, and the rest of the event
        // still applies.
        if (entry == m_entries.end() || !PlistValue::isNumber(it.value()))
            continue;
        const quint64 bytes = PlistValue::toUInt64(it.value());
        // Stored among the properties, so the plan's live state stays in one dictionary.
        entry->properties.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_DEVICEFREESPACE), PlistValue::fromUInt64(bytes));
        Q_EMIT planFreeSpaceChanged(it.key(), bytes);
    }
}

// Names such as "Docs" and "docs" compare equal, and then the ids decide. Ids are unique keys, so
// the order is total and does not vary with the hash's iteration order.
bool RVBackupPlanList::lessThan(const Entry &a, const Entry &b)
{
    const QString an = PlistValue::toString(a.info.value(QString::fromLatin1(BACKUPPLANINFO_NAME)));
    const QString bn = PlistValue::toString(b.info.value(QString::fromLatin1(BACKUPPLANINFO_NAME)));
    const int byName = an.compare(bn, Qt::CaseInsensitive);
    if (byName != 0)
        return byName < 0;
    return a.id < b.id;
}

void RVBackupPlanList::sort()
{
    // Pointers are sorted to avoid copying entries; they stay valid because m_entries is not
    // changed before the ids are read out.
    QList<const Entry *> all;
    all.reserve(m_entries.size());
    for (const Entry &e : std::as_const(m_entries))
        all.append(&e);
    std::sort(all.begin(), all.end(), [](const Entry *a, const Entry *b) { return lessThan(*a, *b); });
    m_order.clear();
    for (const Entry *e : all)
        m_order.append(e->id);
}
