// Posting photos to the first photo service, through the real daemon, against curl.
//
//   bench_photos FOLDER [PHOTOS] [MEGABYTES]
//
// Makes a test certificate authority and starts the service's stand-in (tests/peers) over TLS on
// the loopback, then a private bus and the real daemon in user mode (state below FOLDER/root) as
// the current user. PHOTOS photos (default 1000) of MEGABYTES each (default 2) are written below
// FOLDER/src and a plan to the stand-in is added over the bus; the time from the plan's addition
// until the stand-in holds every photo gives the daemon's photos per second, and the daemon's
// processor time (user + system, from /proc) over that span its CPU per photo. Then one curl
// process posts the same multipart requests (same fields, signature and files) in one loop over
// one connection, and its photos per second give the ratio. FOLDER is removed afterwards.

#include "bench/support/BenchFiles.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/filemanagers/RVFlickrAPICallUtils.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/RVJsonForms.h"
#include "tests/support/DaemonSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using BenchFiles::writeFile;
using BenchFiles::poll;

const char kApiKey[] = "0123456789abcdef0123456789abcdef";
const char kSecret[] = "fedcba9876543210";
const char kToken[] = "token-bench";

// User + system processor time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // The process name in parentheses may itself hold spaces or ')', so the split starts two
    // characters after the last ')'. Index 0 is then the state, field 3 of the line, which puts
    // utime (field 14) at index 11 and stime (field 15) at index 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // A short or unreadable line gives 0, the same value as a process that has used no time;
    // callers cannot tell them apart.
    if (fields.size() < 13)
        return 0;
    // The kernel counts in clock ticks: at 100 ticks a second, 200 user and 50 system ticks make
    // 2.5 seconds.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

class Peer {
public:
    explicit Peer(const QString &folder) : m_folder(folder) {}
    ~Peer()
    {
        // Asks the process to end and gives it five seconds; one still running after that is
        // killed by QProcess's own destructor.
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool start()
    {
        // Runs to its end before the server starts, since the server is given the certificate and
        // key from this folder. A script that cannot be run returns a negative code, so it fails
        // here too.
        if (QProcess::execute(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/make_test_ca.sh"), {m_folder}) != 0)
            return false;
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/photo_peer.py"), QStringLiteral("--service"), QStringLiteral("flickr"),
                         QStringLiteral("--cert"), m_folder + QStringLiteral("/server.pem"), QStringLiteral("--key"),
                         m_folder + QStringLiteral("/server.key"), QStringLiteral("--api-key"), QLatin1String(kApiKey),
                         QStringLiteral("--secret"), QLatin1String(kSecret), QStringLiteral("--token"), QLatin1String(kToken)});
        // Output within 20 seconds is the sign of life; a process that starts but stays silent
        // counts as failed.
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(20000))
            return false;
        const QByteArray line = m_process.readLine().trimmed();
        // "READY 8443" yields 8443; any other first line, or text that is not a number, yields 0
        // and so a failed start.
        m_port = line.startsWith("READY ") ? line.mid(6).toInt() : 0;
        return m_port > 0;
    }
    QString host() const { return QStringLiteral("localhost:%1").arg(m_port); }
    QString ca() const { return m_folder + QStringLiteral("/ca.pem"); }
    int photos() const
    {
        RVHTTPTransfer::Options options;
        options.caFile = ca();
        // The state has an entry for each photo held and grows with the run, hence the wide limit
        // of 256 MiB.
        options.maxResponseBytes = 256 * 1024 * 1024;
        const auto reply = RVHTTPTransfer::get(QStringLiteral("https://%1/control/state").arg(host()), options);
        return int(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("photos")).toObject().size());
    }

private:
    QString m_folder;
    QProcess m_process;
    int m_port = 0;
};


} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_photos FOLDER [PHOTOS] [MEGABYTES]\n");
        return 2;
    }
    // Made absolute because the path is passed on to other processes, the plan's filter and curl's
    // configuration.
    const QString folder = QDir(args.at(1)).absolutePath();
    const int count = args.size() > 2 ? args.at(2).toInt() : 1000;
    const int megabytes = args.size() > 3 ? args.at(3).toInt() : 2;
    // Deletes whatever FOLDER already holds, so it must never name a folder with anything worth
    // keeping.
    QDir(folder).removeRecursively();
    const QString src = folder + QStringLiteral("/src");
    QDir().mkpath(src);
    QDir().mkpath(folder + QStringLiteral("/root/etc/ravlo"));

    Peer peer(folder + QStringLiteral("/ca"));
    if (!peer.start()) {
        std::fprintf(stderr, "cannot start the stand-in\n");
        return 1;
    }
    PropertyList::writeFileAtomically(folder + QStringLiteral("/root/etc/ravlo/PhotoServices.plist"),
                                      RVDictionary{{QStringLiteral("FlickrAPIHost"), peer.host()},
                                                   {QStringLiteral("FlickrWebHost"), peer.host()},
                                                   {QStringLiteral("FlickrAPIKey"), QLatin1String(kApiKey)},
                                                   {QStringLiteral("FlickrSharedSecret"), QLatin1String(kSecret)},
                                                   {QStringLiteral("TrustedCertificates"), peer.ca()}},
                                      0644);
    // One buffer serves every photo and is refilled with random bytes each time, so the files
    // differ in content.
    QByteArray content(megabytes * 1024 * 1024, '\0');
    QStringList photos;
    for (int i = 0; i < count; ++i) {
        // The range is counted in 32-bit words: 2 MB is 2097152 bytes, or 524288 words. Whole
        // megabytes divide by four, so no tail is left unfilled.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        const QString path = src + QStringLiteral("/photo_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        writeFile(path, content);
        photos << path;
    }

    TestSupport::DaemonSession session(folder);
    session.setDaemonOutputFile(folder + QStringLiteral("/daemon.out"));
    // start() returns an empty string on success.
    if (!session.start().isEmpty()) {
        std::fprintf(stderr, "cannot start the daemon\n");
        return 1;
    }
    const QJsonObject plan{
        {QStringLiteral("id"), QStringLiteral("PhotoBench")},
        {QStringLiteral("Name"), QStringLiteral("PhotoBench")},
        {QStringLiteral("DeviceInfo"),
         QJsonObject{{QStringLiteral("classId"), QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711")},
                     {QStringLiteral("instanceId"), QStringLiteral("8A1F3C52-0B9D-4E6A-9C3B-2D4E5F6A7B8C")},
                     {QStringLiteral("flickrToken"), QLatin1String(kToken)},
                     {QStringLiteral("IsPublic"), QStringLiteral("1")}}},
        {QStringLiteral("InclusionFilters"),
         QJsonArray{RVJsonForms::toJson(RVDirectoryFilter::directoryFilterWithDirectory(src)->toDictionary(false))}},
        {QStringLiteral("ExclusionFilters"), QJsonArray{}}};
    // Taken before the plan is added, so the daemon's start-up work is left out of its CPU per
    // photo.
    const double cpuBefore = cpuSeconds(session.daemonPid());
    QElapsedTimer timer;
    // Starts ahead of the call, so the time spent adding the plan counts towards the daemon's
    // rate.
    timer.start();
    if (session.ctl({QStringLiteral("call"), QStringLiteral("AddBackupPlan"),
                     QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact))})
            .status
        != 0)
        return 1;
    if (!poll([&] { return peer.photos() >= count; }, 3600 * 1000, 500)) {
        std::fprintf(stderr, "the daemon did not post every photo\n");
        return 1;
    }
    const double daemonSeconds = double(timer.nsecsElapsed()) / 1e9;
    // Must be read before stopDaemon(), as the /proc entry goes away with the process.
    const double daemonCpu = cpuSeconds(session.daemonPid()) - cpuBefore;
    // Stopped before curl's turn, so the two do not compete for the processor.
    session.stopDaemon();

    // curl: the same requests, one process, one connection.
    QString config;
    const QString base = QStringLiteral("https://%1/services/upload/").arg(peer.host());
    for (int i = 0; i < photos.size(); ++i) {
        const RVFlickrParameters fields{{QStringLiteral("api_key"), QLatin1String(kApiKey)},
                                        {QStringLiteral("auth_token"), QLatin1String(kToken)},
                                        {QStringLiteral("tags"), QStringLiteral("Stashwell")},
                                        {QStringLiteral("is_public"), QStringLiteral("1")}};
        // "next" separates requests, so 1000 photos need 999 of them.
        if (i > 0)
            config += QStringLiteral("next\n");
        // Options after "next" start afresh: each request names the authority and the output.
        config += QStringLiteral("url = \"%1\"\noutput = \"/dev/null\"\ncacert = \"%2\"\nsilent\n").arg(base, peer.ca());
        for (const auto &[name, value] : fields)
            config += QStringLiteral("form-string = \"%1=%2\"\n").arg(name, value);
        // The signature is computed over the fields above and added apart from them, so it does
        // not sign itself.
        config += QStringLiteral("form-string = \"api_sig=%1\"\n").arg(RVFlickrAPICallUtils::signatureForParameters(fields, QLatin1String(kSecret)));
        // "form" rather than "form-string", because the '@' and ";type=" must be interpreted here
        // and not sent as text.
        config += QStringLiteral("form = \"photo=@%1;type=image/jpeg\"\n").arg(photos.at(i));
        // An empty header removes curl's "Expect: 100-continue", which could make it pause before
        // sending each large body.
        config += QStringLiteral("header = \"Expect:\"\n");
    }
    writeFile(folder + QStringLiteral("/curl.conf"), config.toUtf8());
    const int before = peer.photos();
    QElapsedTimer curlTimer;
    curlTimer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--cacert"), peer.ca(), QStringLiteral("-K"),
                                        folder + QStringLiteral("/curl.conf")});
    // No time limit. The exit code is not consulted; curl's rate rests on the photos that arrived.
    curl.waitForFinished(-1);
    const double curlSeconds = double(curlTimer.nsecsElapsed()) / 1e9;
    const int posted = peer.photos() - before;

    // The daemon's rate uses the full count, which the wait above has confirmed. With 1000 photos,
    // 50 s gives 20 photos/s; against curl's 25 the ratio is 0.80.
    const double daemonRate = count / daemonSeconds;
    const double curlRate = posted / curlSeconds;
    std::printf("photos: %d of %d MB\n", count, megabytes);
    std::printf("daemon: %.1f s, %.2f photos/s, daemon CPU %.1f ms per photo\n", daemonSeconds, daemonRate, daemonCpu * 1000 / count);
    std::printf("curl:   %.1f s, %.2f photos/s (%d posted)\n", curlSeconds, curlRate, posted);
    // Prints 0.00 when curl posted nothing, instead of dividing by zero.
    std::printf("ratio daemon/curl: %.2f (goal >= 0.7)\n", curlRate > 0 ? daemonRate / curlRate : 0.0);
    // Reached only by a complete run; the earlier returns leave FOLDER, with any daemon.out, until
    // the next run clears it.
    QDir(folder).removeRecursively();
    return 0;
}
