/*
 * Runs one search at a time as a chain of bus calls that each continue in a callback: is the
 * daemon there, make a browser, resolve each service it announces, keep the valid drives.
 * m_searching gates the chain, and m_generation, raised at the start and at the end of a search,
 * lets a callback tell that its search is over. A search ends in finish(), reached when browsing
 * is over and m_resolving is empty, on an error, or by the deadline. With detection off none of
 * this runs and only the signal follows.
 */
#include "app/Utils/Services/RVNASDrivesBrowser.h"

#include "kit/Utils/NSVendorSettings.h"
#include "platform/logging/RVLogger.h"
#include "platform/mounts/RVMountTable.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace {

const QString kAvahi = QStringLiteral("org.freedesktop.Avahi");
const QString kServer = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");
// Avahi's own numbers: interface -1 is any interface, protocol 0 is IPv4.
constexpr int kIfUnspec = -1;
constexpr int kProtoInet = 0;

// The system bus is opened under a connection name of its own, so this object does not share the
// connection behind QDBusConnection::systemBus().
QDBusConnection avahiBus()
{
    if (qgetenv("RAVLO_AVAHI_BUS").trimmed().toLower() == "session")
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("ravlo-avahi-system-bus"));
}

// The records come from other devices on the network, so unprintable characters such as line
// breaks become '?' and each key=value entry is cut to 80 characters before it reaches the log.
// The hash gives no fixed order.
QString printable(const QHash<QString, QString> &records)
{
    QStringList parts;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        QString entry = it.key() + QLatin1Char('=') + it.value();
        for (QChar &c : entry)
            if (!c.isPrint())
                c = QLatin1Char('?');
        parts.append(entry.left(80));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

RVNASDrivesBrowser &RVNASDrivesBrowser::sharedNASDrivesBrowser()
{
    // Created on first use and never deleted, so its destructor does not run during static
    // destruction, when the application object is already gone.
    static RVNASDrivesBrowser *browser = new RVNASDrivesBrowser;
    return *browser;
}

RVNASDrivesBrowser::RVNASDrivesBrowser(QObject *parent)
    : QObject(parent)
    , m_bus(avahiBus())
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RVNASDrivesBrowser::finish);
}

RVNASDrivesBrowser::~RVNASDrivesBrowser()
{
    dropBrowser();
}

void RVNASDrivesBrowser::searchInDomain(const QString &domain, const QString &serviceType)
{
    if (m_searching)
        return;
    const bool autoDetect = m_autoDetect.value_or(NSVendorSettings::vendorAutoDetectNASDrives());
    m_searching = true;
    if (!autoDetect) {
        // Emitted from the event loop and not from inside this call, so a caller may connect after
        // calling. m_searching stays true until then, which keeps a second call from queueing a
        // second signal.
        QTimer::singleShot(0, this, [this] {
            m_searching = false;
            Q_EMIT searchFinished();
        });
        return;
    }
    // Callbacks still pending from an earlier search hold the old number and return without
    // touching the lists cleared here.
    ++m_generation;
    m_domain = domain;
    m_type = serviceType;
    m_foundNetServices.clear();
    m_resolving.clear();
    m_seen.clear();
    m_early.clear();
    m_browserPath.clear();
    m_avahiOwner.clear();
    m_browseOver = false;
    // Started before the first bus call, so it bounds the daemon check, the browse and the
    // resolving together.
    m_deadline.start(m_deadlineMs);
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, this, &RVNASDrivesBrowser::finish);
        return;
    }
    // Is there an Avahi daemon at all? Asked without waiting.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({kAvahi});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(hasOwner, 2000), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (generation != m_generation || !m_searching)
            return;
        QDBusPendingReply<bool> reply = *w;
        if (reply.isError() || !reply.value()) {
            RVLOG_INFO(QStringLiteral("No service discovery daemon: no network drives"));
            finish();
            return;
        }
        startBrowse();
    });
}

void RVNASDrivesBrowser::startBrowse()
{
    // Listen first (any browser path of the daemon), then ask for the browser.
    if (!m_connected) {
        m_connected = true;
        // Any sender and path: the first answers may come before the daemon's name is resolved
        // here. Only those of the browser the daemon made for this search count (checked below).
        m_bus.connect(QString(), QString(), kBrowser, QStringLiteral("ItemNew"), this,
                      SLOT(itemNew(int, int, QString, QString, QString, uint, QDBusMessage)));
        m_bus.connect(QString(), QString(), kBrowser, QStringLiteral("AllForNow"), this, SLOT(allForNow(QDBusMessage)));
        m_bus.connect(QString(), QString(), kBrowser, QStringLiteral("Failure"), this, SLOT(failure(QString, QDBusMessage)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kAvahi, QStringLiteral("/"), kServer, QStringLiteral("ServiceBrowserNew"));
    call.setArguments({kIfUnspec, kProtoInet, m_type, m_domain, 0u});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_deadlineMs), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (generation != m_generation || !m_searching) {
            // The search ended before the browser came: free it.
            if (!reply.isError())
                m_bus.asyncCall(QDBusMessage::createMethodCall(kAvahi, reply.value().path(), kBrowser, QStringLiteral("Free")));
            return;
        }
        if (reply.isError()) {
            RVLOG_WARN(QStringLiteral("Service discovery refused the browse: %1").arg(reply.error().message()));
            finish();
            return;
        }
        // From here on signals are matched against this path and the daemon's unique name. A
        // signal carries its sender's unique name, so comparing with the well-known name in kAvahi
        // would match none.
        m_browserPath = reply.value().path();
        m_avahiOwner = w->reply().service();
        // m_early is emptied before the replay, and path and owner are already set, so the
        // handlers take these messages as live ones instead of queueing them again. Once AllForNow
        // is replayed, dropBrowser() has changed m_browserPath and the rest of the list no longer
        // matches.
        const QList<QDBusMessage> early = std::exchange(m_early, {});
        for (const QDBusMessage &message : early) {
            if (message.path() != m_browserPath || message.service() != m_avahiOwner)
                continue;
            const QVariantList a = message.arguments();
            if (message.member() == QLatin1String("ItemNew") && a.size() >= 6)
                itemNew(a[0].toInt(), a[1].toInt(), a[2].toString(), a[3].toString(), a[4].toString(), a[5].toUInt(), message);
            else if (message.member() == QLatin1String("AllForNow"))
                allForNow(message);
            else if (message.member() == QLatin1String("Failure"))
                failure(a.value(0).toString(), message);
        }
    });
}

void RVNASDrivesBrowser::itemNew(int interface, int protocol, const QString &name, const QString &type,
                                 const QString &domain, uint, const QDBusMessage &message)
{
    if (!m_searching || m_browseOver)
        return;
    // The reply with the path has not come yet, so it cannot be told whether this signal belongs
    // to the search; it is kept for the replay while fewer than 1024 messages wait.
    if (m_browserPath.isEmpty()) {
        if (m_early.size() < 1024)
            m_early.append(message);
        return;
    }
    if (message.path() != m_browserPath || message.service() != m_avahiOwner)
        return;
    // The interface is part of the key, so one service announced on interfaces 2 and 3 is resolved
    // twice, while a repeat on the same interface is skipped. At most 256 keys are taken per
    // search.
    const QString key = name + QLatin1Char('|') + type + QLatin1Char('|') + domain + QLatin1Char('|') + QString::number(interface);
    if (m_seen.contains(key) || m_seen.size() >= 256)
        return;
    m_seen.insert(key);
    m_resolving.insert(key);
    QDBusMessage call = QDBusMessage::createMethodCall(m_avahiOwner, QStringLiteral("/"), kServer, QStringLiteral("ResolveService"));
    call.setArguments({interface, protocol, name, type, domain, kProtoInet, 0u});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_deadlineMs), this);
    const quint64 generation = m_generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (generation != m_generation || !m_searching)
            return;
        // Removed whether the resolve worked or failed: a service that does not answer drops out
        // of the result, and a key left behind would hold the search open until the deadline.
        m_resolving.remove(key);
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage)
            resolved(reply);
        endIfDone();
    });
}

void RVNASDrivesBrowser::resolved(const QDBusMessage &reply)
{
    // (interface, protocol, name, type, domain, host, aprotocol, address, port, txt, flags)
    const QVariantList a = reply.arguments();
    if (a.size() < 10)
        return;
    auto drive = std::make_shared<RVKXNASDrive>();
    drive->name = a[2].toString().left(255);
    drive->host = a[5].toString().left(255);
    drive->address = a[7].toString().left(64);
    drive->port = QString::number(a[8].toUInt());
    QList<QByteArray> entries;
    const QDBusArgument txt = a[9].value<QDBusArgument>();
    // An array of byte arrays arrives from the bus still marshalled in a QDBusArgument and is
    // unpacked by hand here; at most 256 entries are read.
    if (txt.currentType() == QDBusArgument::ArrayType) {
        txt.beginArray();
        while (!txt.atEnd() && entries.size() < 256) {
            QByteArray entry;
            txt >> entry;
            entries.append(entry);
        }
        txt.endArray();
    } else {
        for (const QVariant &v : a[9].toList())
            entries.append(v.toByteArray());
    }
    drive->txtRecords = RVNetService::decodeTxtRecords(entries);
    RVLOG_INFO(QStringLiteral("Net service detected with txt records: %1").arg(printable(drive->txtRecords)));
    if (!drive->isValidService())
        return;
    drive->discoverVolumes();
    m_foundNetServices.append(drive);
}

void RVNASDrivesBrowser::allForNow(const QDBusMessage &message)
{
    if (!m_searching)
        return;
    if (m_browserPath.isEmpty()) {
        m_early.append(message);
        return;
    }
    if (message.path() != m_browserPath || message.service() != m_avahiOwner)
        return;
    // Services announced later are not waited for.
    m_browseOver = true;
    // Only the browser is given up; resolves already under way go on, and endIfDone() waits for
    // them.
    dropBrowser();
    endIfDone();
}

void RVNASDrivesBrowser::failure(const QString &error, const QDBusMessage &message)
{
    if (!m_searching)
        return;
    if (m_browserPath.isEmpty()) {
        m_early.append(message);
        return;
    }
    if (message.path() != m_browserPath || message.service() != m_avahiOwner)
        return;
    RVLOG_WARN(QStringLiteral("Service discovery failed: %1").arg(error.left(200)));
    m_browseOver = true;
    dropBrowser();
    endIfDone();
}

void RVNASDrivesBrowser::endIfDone()
{
    if (m_searching && m_browseOver && m_resolving.isEmpty())
        finish();
}

void RVNASDrivesBrowser::dropBrowser()
{
    if (m_browserPath.isEmpty())
        return;
    QDBusMessage free = QDBusMessage::createMethodCall(m_avahiOwner.isEmpty() ? kAvahi : m_avahiOwner, m_browserPath,
                                                       kBrowser, QStringLiteral("Free"));
    m_bus.asyncCall(free);
    // A path that the daemon's signals do not match, and not an empty one: empty would mean that
    // the browser is still awaited and would send signals to m_early.
    m_browserPath = QStringLiteral("/dropped");
}

void RVNASDrivesBrowser::finish()
{
    if (!m_searching)
        return;
    m_deadline.stop();
    dropBrowser();
    // The state is settled before the signal, so a slot may start the next search from
    // searchFinished().
    m_searching = false;
    ++m_generation; // late answers of this search are ignored
    Q_EMIT searchFinished();
}
