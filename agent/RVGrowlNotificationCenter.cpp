/*
 * Keeps a table of notices by name and shows them through the desktop's notification server over
 * D-Bus, without waiting for its answer. A notice must be added before it can be posted by name.
 * For each identifier one Notify call is under way at a time; a post made meanwhile is parked and
 * sent when the answer arrives. The id the server returns is kept, so that the next notice with
 * that identifier replaces the one on screen.
 */
#include "agent/RVGrowlNotificationCenter.h"

#include "platform/logging/RVLogger.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QImageReader>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The "image-data" hint: (width, height, rowstride, has alpha, bits per sample, channels, data).
struct RVNotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

// The order of the fields is the wire format (iiibiiay), so it must match the reading operator
// below.
QDBusArgument &operator<<(QDBusArgument &argument, const RVNotificationImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

// Registering the type with Qt's D-Bus layer needs this operator too, even though notices are only
// sent.
const QDBusArgument &operator>>(const QDBusArgument &argument, RVNotificationImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

} // namespace

// Has to stand outside the namespace; QVariant::fromValue needs it to carry the image in the
// hints.
Q_DECLARE_METATYPE(RVNotificationImage)

RVGrowlNotificationCenter &RVGrowlNotificationCenter::sharedGrowlNotificationCenter()
{
    static RVGrowlNotificationCenter *centre = new RVGrowlNotificationCenter(QDBusConnection::sessionBus());
    return *centre;
}

RVGrowlNotificationCenter::RVGrowlNotificationCenter(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Must happen before the first notice with an icon is sent, or the image could not be
    // marshalled.
    qDBusRegisterMetaType<RVNotificationImage>();
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void RVGrowlNotificationCenter::addNotification(const RVGrowlNotification &notification)
{
    // Adding a name again replaces the earlier entry.
    m_registered.insert(notification.name(), notification);
}

void RVGrowlNotificationCenter::addNotificationWithName(const QString &name, const QString &title,
                                                        const QString &description, const QByteArray &iconData)
{
    RVGrowlNotification notification(name);
    notification.setTitle(title);
    notification.setDescription(description);
    notification.setIconData(iconData);
    addNotification(notification);
}

void RVGrowlNotificationCenter::removeNotificationWithName(const QString &name) { m_registered.remove(name); }

// The pointer leads into the table itself, so changes made through it show in later posts. Don't
// keep it across an add or a remove.
RVGrowlNotification *RVGrowlNotificationCenter::notificationWithName(const QString &name)
{
    const auto it = m_registered.find(name);
    return it == m_registered.end() ? nullptr : &it.value();
}

void RVGrowlNotificationCenter::postNotificationWithName(const QString &name)
{
    const auto it = m_registered.constFind(name);
    // An unknown name is ignored without a message.
    if (it == m_registered.constEnd())
        return;
    const RVGrowlNotification notification = it.value();
    const QString identifier = notification.identifier().isEmpty() ? notification.name() : notification.identifier();
    // The id to replace is known only once the server has answered. If A is under way and B and
    // then C are posted, C overwrites B in the queue; when A's answer brings id 7, C is sent to
    // replace 7 and B is never shown.
    if (m_waiting.contains(identifier)) {
        m_queued.insert(identifier, notification);
        return;
    }
    send(notification);
}

void RVGrowlNotificationCenter::send(const RVGrowlNotification &notification)
{
    const QString identifier = notification.identifier().isEmpty() ? notification.name() : notification.identifier();
    QVariantMap hints;
    // The hint must be a single byte, hence the uchar. Priority 1 gives 2 (critical); 0 or less
    // gives 1 (normal).
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.priority() > 0 ? 2 : 1)));
    if (notification.isSticky())
        hints.insert(QStringLiteral("resident"), true);
    if (!notification.iconData().isEmpty()) {
        QByteArray bytes = notification.iconData();
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        // Scales while decoding, so a large picture does not swell the message: 1024 x 512 becomes
        // 128 x 64. Smaller images keep their size.
        if (size.isValid() && (size.width() > 128 || size.height() > 128))
            reader.setScaledSize(size.scaled(128, 128, Qt::KeepAspectRatio));
        // This format's byte order fits the defaults of the image struct: alpha, 8 bits, 4
        // channels. Unreadable data yields a null image, and the notice goes out without the hint.
        const QImage image = reader.read().convertToFormat(QImage::Format_RGBA8888);
        if (!image.isNull()) {
            RVNotificationImage data;
            data.width = image.width();
            data.height = image.height();
            data.rowStride = int(image.bytesPerLine());
            data.data = QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes()));
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(data));
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // An identifier without a stored id gives 0, which asks for a new notice. The last argument is
    // the timeout: 0 never expires, -1 leaves it to the server.
    call.setArguments({m_applicationName, m_ids.value(identifier), m_applicationIconName, notification.title(),
                       notification.description(), QStringList(), hints, notification.isSticky() ? 0 : -1});
    m_waiting.insert(identifier);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    // Also runs on an error or after the ten seconds, so an identifier cannot stay blocked in
    // m_waiting.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_waiting.remove(identifier);
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // Warns once per outage; the next successful answer arms the warning again.
            if (!m_reportedNoServer) {
                RVLOG_WARN(QStringLiteral("Desktop notices cannot be shown: %1").arg(reply.error().message()));
                m_reportedNoServer = true;
            }
        } else {
            m_reportedNoServer = false;
            m_ids.insert(identifier, reply.value());
        }
        const auto queued = m_queued.find(identifier);
        if (queued != m_queued.end()) {
            // Copied before the erase, which destroys the entry. send() then marks the identifier
            // as waiting again.
            const RVGrowlNotification next = queued.value();
            m_queued.erase(queued);
            send(next);
        }
    });
}

// Forgets the id of a closed notice, so the next one under that identifier opens afresh. The loop
// must end after the erase, as the iterator is no longer valid.
void RVGrowlNotificationCenter::onNotificationClosed(uint id, uint)
{
    for (auto it = m_ids.begin(); it != m_ids.end(); ++it) {
        if (it.value() == id) {
            m_ids.erase(it);
            return;
        }
    }
}

// Only probes whether a server answers; the content of the reply is not used. It shares the flag
// with send(), so one outage is not reported by both.
void RVGrowlNotificationCenter::registerToGrowl()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError() && !m_reportedNoServer) {
            RVLOG_WARN(QStringLiteral("No desktop notification server answers: %1").arg(w->error().message()));
            m_reportedNoServer = true;
        }
    });
}

bool RVGrowlNotificationCenter::isGrowlRunning()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Without a bus connection the interface is null and the result is false.
    return bus && bus->isServiceRegistered(kService).value();
}
