#include "tests/support/PhotoPeer.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/PlistValue.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace TestSupport {

PhotoPeer::PhotoPeer(Service service, const QString &folder, const QStringList &extraArguments)
    : m_service(service), m_folder(folder), m_extra(extraArguments)
{
}

PhotoPeer::~PhotoPeer()
{
    stop();
}

QString PhotoPeer::start()
{
    const QString ca = m_folder + QStringLiteral("/ca");
    // Certificates found from an earlier start are used again, so a client that already trusts
    // this authority still accepts the server after a restart.
    if (!QFile::exists(ca + QStringLiteral("/server.pem"))) {
        // execute() blocks until the script ends and gives a negative number when it cannot start
        // or crashes, so the test against 0 covers those cases too.
        const int made = QProcess::execute(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/make_test_ca.sh"), {ca});
        if (made != 0)
            return QStringLiteral("cannot make the test certificates");
        // The daemon reads the authority as another user in some tests.
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                            | QFileDevice::ExeGroup);
        // Another user must be able to pass through both folders to reach ca.pem, so the inner one
        // gets the same mode, 0755.
        QFile::setPermissions(ca, QFile::permissions(m_folder));
    }
    // The port is 0 before the first successful start and the earlier port afterwards. The
    // password alone goes through fromUtf8() because it holds a euro sign, which Latin-1 lacks.
    QStringList arguments{QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/photo_peer.py"),
                          QStringLiteral("--service"),
                          m_service == Service::Flickr ? QStringLiteral("flickr") : QStringLiteral("shutterfly"),
                          QStringLiteral("--cert"), ca + QStringLiteral("/server.pem"),
                          QStringLiteral("--key"), ca + QStringLiteral("/server.key"),
                          QStringLiteral("--api-key"), QLatin1String(kApiKey),
                          QStringLiteral("--secret"), QLatin1String(kSecret),
                          QStringLiteral("--token"), QLatin1String(kToken),
                          QStringLiteral("--partner"), QLatin1String(kPartner),
                          QStringLiteral("--email"), QLatin1String(kEmail),
                          QStringLiteral("--password"), QString::fromUtf8(kPassword),
                          QStringLiteral("--port"), QString::number(m_port)};
    arguments += m_extra;
    // Kept apart so that standard output carries the READY line and standard error can be quoted
    // when the start fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("cannot start the stand-in server");
    // The 20 s cover the whole wait, not each line: every read waits only for the time left. The
    // loop also ends early when the process exits, as waitForReadyRead() then returns false.
    QDeadlineTimer deadline(20000);
    QByteArray line;
    while (!deadline.hasExpired()) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        if (m_process.canReadLine()) {
            line = m_process.readLine().trimmed();
            if (line.startsWith("READY ")) {
                // "READY 8443" gives 8443; lines without that prefix are passed over.
                m_port = line.mid(6).toInt();
                return QString();
            }
        }
    }
    return QStringLiteral("the stand-in server did not start: ") + QString::fromUtf8(m_process.readAllStandardError());
}

// Asks with SIGTERM first and kills only after 5 s without an exit. m_port is kept, so a later
// start() asks for the same port.
void PhotoPeer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PhotoPeer::writeSettings(const QString &configurationsFolder, int stallSeconds) const
{
    const QString path = configurationsFolder + QStringLiteral("/PhotoServices.plist");
    // The present settings are read first and only this service's keys are replaced, so two peers
    // can write to one file in turn.
    RVDictionary settings = PlistValue::toDictionary(PropertyList::readFile(path));
    if (m_service == Service::Flickr) {
        // One server plays all three Flickr hosts.
        settings.insert(QStringLiteral("FlickrAPIHost"), host());
        settings.insert(QStringLiteral("FlickrWebHost"), host());
        settings.insert(QStringLiteral("FlickrStaticHost"), host());
        settings.insert(QStringLiteral("FlickrAPIKey"), QLatin1String(kApiKey));
        settings.insert(QStringLiteral("FlickrSharedSecret"), QLatin1String(kSecret));
    } else {
        settings.insert(QStringLiteral("ShutterflyUploadHost"), host());
        settings.insert(QStringLiteral("ShutterflyPartnerID"), QLatin1String(kPartner));
    }
    settings.insert(QStringLiteral("TrustedCertificates"), caFile());
    // The number is stored as a string, 3 as "3".
    settings.insert(QStringLiteral("StalledTransferSeconds"), QString::number(stallSeconds));
    QDir().mkpath(configurationsFolder);
    return PropertyList::writeFileAtomically(path, settings, 0644);
}

// True only for a completed transfer with status 200. The body is handed over in either case, so a
// caller has to look at the result before using it.
bool PhotoPeer::control(const QString &pathAndQuery, QByteArray *answer) const
{
    RVHTTPTransfer::Options options;
    // The server's certificate comes from the test authority, which the system's own store does
    // not hold.
    options.caFile = caFile();
    options.totalTimeoutSeconds = 20;
    const auto reply = RVHTTPTransfer::get(QStringLiteral("https://%1%2").arg(host(), pathAndQuery), options);
    if (answer)
        *answer = reply.body;
    return reply.transferred && reply.status == 200;
}

QJsonObject PhotoPeer::state() const
{
    QByteArray body;
    if (!control(QStringLiteral("/control/state"), &body))
        return {};
    // A body that is no JSON object gives an empty object, the same as a failed request.
    return QJsonDocument::fromJson(body).object();
}

bool PhotoPeer::fault(const QString &target, const QString &kind, int count) const
{
    // Only the target is encoded; kind goes into the query as it stands and must need no encoding.
    return control(QStringLiteral("/control/fault?target=%1&kind=%2&count=%3")
                       .arg(QString::fromLatin1(RVHTTPTransfer::encodeQueryComponent(target)), kind)
                       .arg(count));
}

bool PhotoPeer::revoke(const QString &token) const
{
    // Encoding keeps a token such as "a&b" one value, sent as a%26b, where a bare & would begin
    // another parameter.
    return control(QStringLiteral("/control/revoke?token=") + QString::fromLatin1(RVHTTPTransfer::encodeQueryComponent(token)));
}

bool PhotoPeer::clearFaults() const
{
    return control(QStringLiteral("/control/clearfaults"));
}

QJsonObject PhotoPeer::livePhotos() const
{
    QJsonObject live;
    const QJsonObject photos = state().value(QStringLiteral("photos")).toObject();
    // A photo without a "deleted" entry counts as live, since toBool() then gives false. When
    // state() fails there is nothing to go through and the result is empty, so it cannot be told
    // from a service without photos.
    for (auto it = photos.begin(); it != photos.end(); ++it)
        if (!it.value().toObject().value(QStringLiteral("deleted")).toBool())
            live.insert(it.key(), it.value());
    return live;
}

} // namespace TestSupport
