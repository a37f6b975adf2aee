/*
 * Builds a plain-text report about the application, the machine, the backup plans and the logs,
 * and either posts it to a configured https address or saves it as a text file. createReport()
 * gathers the text, postReportAsync() wraps it with formBody() and runs the blocking postSync() on
 * a thread of its own, and the answer comes back through the application's event loop.
 * postConfigurationReport() does all of this in one go and only logs the result. When the program
 * runs as root for another account, plans and files are narrowed to that account.
 */
#include "app/Utils/Services/RVReportGenerator.h"

#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/Services/RVSystemInformation.h"
#include "kit/AppleCategories/NSCatMutableString.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/NSVendorSettings.h"
#include "kit/Utils/NSVersioning.h"
#include "kit/Utils/RVCurlEasy.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/files/RVThreadFSIdentity.h"
#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUrl>
#include <QTimer>
#include <QXmlStreamReader>

#include <curl/curl.h>

#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// The write callback of curl, called for each chunk received. A return other than the chunk's size
// makes curl abort with a write error, so an answer that would pass 1 MiB ends as a failed
// transfer, not as a shortened document.
size_t collect(char *data, size_t size, size_t count, void *userData)
{
    auto *buffer = static_cast<QByteArray *>(userData);
    const size_t bytes = size * count;
    // An answer is a short XML document; a flood is cut off.
    if (buffer->size() + qint64(bytes) > 1024 * 1024)
        return 0;
    buffer->append(data, qsizetype(bytes));
    return bytes;
}

QString planDescription(const RVDictionary &dict)
{
    return RVBackupPlanInfo::backupPlanInfoWithDictionary(dict)->description();
}

// The account the application was started for, when it runs as root on that account's behalf
// (through sudo or pkexec): what the report holds is what that account could read itself.
std::optional<RVUserAccounts::Account> reportAccount()
{
    if (::geteuid() != 0)
        return std::nullopt;
    for (const char *name : {"PKEXEC_UID", "SUDO_UID"}) {
        bool ok = false;
        // A variable that is unset, not a number or 0 gives way to the next one; with neither
        // usable, the process counts as plain root and nothing is narrowed.
        const uint uid = qEnvironmentVariable(name).toUInt(&ok);
        if (ok && uid != 0)
            return RVUserAccounts::accountWithUID(uid_t(uid));
    }
    return std::nullopt;
}

} // namespace

RVReportGenerator::RVReportGenerator(const QString &subject, const QString &message, const QString &email,
                                     const RVDictionary &backupPlanInfo, int scoutProject)
    : m_subject(subject)
    , m_message(message)
    , m_email(email)
    , m_backupPlanInfo(backupPlanInfo)
    , m_scoutProject(scoutProject)
{
}

QString RVReportGenerator::backupPlansDescription() const
{
    if (!m_backupPlanInfo.isEmpty())
        return planDescription(m_backupPlanInfo);
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    // No value means that the daemon gave no list, which is reported differently from an empty
    // list of plans; the latter gives just the parentheses.
    const std::optional<QStringList> ids = proxy.isConnected() ? proxy.registeredBackupPlans() : std::nullopt;
    if (!ids)
        return QStringLiteral("Not available. Ravlod doesn't seems to run.");
    // Root is answered every user's plans: a report made for an account describes its own.
    const std::optional<RVUserAccounts::Account> account = reportAccount();
    QStringList plans;
    for (const QString &id : *ids) {
        const RVDictionary info = proxy.backupPlanInfoForId(id);
        if (info.isEmpty())
            continue;
        if (account && RVBackupPlanInfo::backupPlanInfoWithDictionary(info)->uid() != account->uid)
            continue;
        plans.append(planDescription(info));
    }
    return QStringLiteral("(\n") + plans.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
}

QString RVReportGenerator::createReport() const
{
    using NSCatMutableString::appendProperty;
    // The order of the calls is the order of the text: properties first, then the logs. A log that
    // is missing or cannot be opened leaves neither a header nor a gap.
    QString report;
    appendProperty(report, QStringLiteral("Subject"), m_subject, true);
    if (!m_message.isEmpty())
        appendProperty(report, QStringLiteral("Message"), m_message, true);
    appendProperty(report, QStringLiteral("Product Name"), QStringLiteral("Sorvane"), true);
    appendProperty(report, QStringLiteral("Product Version"), NSVersioning::version(), true);
    appendProperty(report, QStringLiteral("Build Type"), NSVendorSettings::buildType(), true);
    appendProperty(report, QStringLiteral("Build Version"), NSVersioning::build(), true);
    appendProperty(report, QStringLiteral("OSVersion"), RVSystemInformation::OSVersion(), true);
    appendProperty(report, QStringLiteral("Machine Type"), RVSystemInformation::machineType(), true);
    appendProperty(report, QStringLiteral("Processor Type"), RVSystemInformation::processorType(), true);
    appendProperty(report, QStringLiteral("Number Of Processors"), RVSystemInformation::nrOfProcessors(), true);
    appendProperty(report, QStringLiteral("Mounted Volumes"), RVSystemInformation::mountedVolumes(), true);
    appendProperty(report, QStringLiteral("Backup Plans"), backupPlansDescription(), true);

    using namespace NSCommonRavloLocations;
    appendFile(report, expandTilde(ravloDaemonCrashLogFile()), QStringLiteral("Ravlod crash log"), kTailBytes);
    appendFile(report, expandTilde(ravloClientCrashLogFile()), QStringLiteral("Ravlo Backup crash log"), kTailBytes);
    appendFile(report, expandTilde(ravloAgentCrashLogFile()), QStringLiteral("Ravlo Agent crash log"), kTailBytes);
    // The daemon's log where it says it is, else where it is kept by default.
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    QString daemonLog = proxy.isConnected() ? proxy.logFilePath() : QString();
    if (daemonLog.isEmpty())
        daemonLog = ravloBrevaneLogsFolder() + QStringLiteral("/Ravlod.log");
    appendFile(report, daemonLog, QStringLiteral("Ravlod log"), kTailBytes);
    // The application's own log: the file its logger writes.
    appendFile(report, RVLoggerCfg::getLogger().logFilePath(), QStringLiteral(" Ravlo Backup log"), kTailBytes);
    return report;
}

// Appends the end of a file under its header. With a limit of 400, a file of 1000 bytes is read
// from offset 600; a file of 400 bytes or less is read from its start.
void RVReportGenerator::appendFile(QString &report, const QString &path, const QString &header, qint64 sizeLimit)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    {
        // Opened with the rights of the account the report is made for (the daemon's log holds
        // every user's paths and is root's alone).
        std::optional<RVThreadFSIdentity::Lend> rights;
        if (const auto account = reportAccount()) {
            rights.emplace(RVThreadFSIdentity::Identity{account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account)});
            // If the account's rights cannot be taken on, the file is left out rather than opened
            // as root.
            if (!rights->isValid())
                return;
        }
        // isFile() keeps open() away from pipes and devices, where it could block. Permission is
        // checked when opening, so the borrowed rights are needed only in this block and the later
        // reads use the open file.
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            return;
    }
    const qint64 size = file.size();
    if (size > sizeLimit)
        file.seek(size - sizeLimit);
    QByteArray tail = file.read(sizeLimit);
    // The cut may fall inside a character: drop its continuation bytes.
    if (size > sizeLimit) {
        qsizetype skip = 0;
        // A continuation byte has the top bits 10. If the cut splits the two bytes C3 A9, the tail
        // begins with A9, A9 & C0 is 80, and one byte is dropped. A UTF-8 character has at most
        // three such bytes, hence the limit.
        while (skip < tail.size() && skip < 3 && (uchar(tail[skip]) & 0xC0) == 0x80)
            ++skip;
        tail.remove(0, skip);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    report += QStringLiteral("   %1\n").arg(header);
    report += QString(decoder.decode(tail));
    report += QLatin1Char('\n');
}

QString RVReportGenerator::scoutProjectName() const
{
    // m_scoutProject may hold a number outside the three known ones, which is then named Unknown
    // instead of failing.
    switch (m_scoutProject) {
    case Configuration: return NSVendorSettings::scoutProjectConfiguration();
    case Feedback: return NSVendorSettings::scoutProjectFeedback();
    case CrashReport: return NSVendorSettings::scoutProjectCrashReport();
    default: return QStringLiteral("Unknown");
    }
}

QByteArray RVReportGenerator::formBody(const QString &report) const
{
    using NSCatMutableString::appendURLQueryProperty;
    QString body;
    // A report without a message, such as the configuration report, gets a new GUID in its
    // description, so that two of them do not look alike.
    const QString description =
        m_message.isEmpty() ? QStringLiteral("Config ") + NSRavloStringUtils::generateGUID() : m_message;
    appendURLQueryProperty(body, QStringLiteral("Description"), description);
    appendURLQueryProperty(body, QStringLiteral("Extra"), report);
    appendURLQueryProperty(body, QStringLiteral("Email"), m_email.isNull() ? QStringLiteral("") : m_email);
    appendURLQueryProperty(body, QStringLiteral("ForceNewBugs"), m_forceNewBugs ? QStringLiteral("1") : QStringLiteral("0"));
    appendURLQueryProperty(body, QStringLiteral("ScoutUserName"), m_userName);
    appendURLQueryProperty(body, QStringLiteral("ScoutProject"), scoutProjectName());
    appendURLQueryProperty(body, QStringLiteral("ScoutArea"), m_area);
    return body.toUtf8();
}

// The environment variable wins over the saved setting. An empty return has two meanings, told
// apart by why: untouched when no address is set, filled when the address is refused.
// postReportAsync() and postConfigurationReport() rely on this to choose their message.
QString RVReportGenerator::reportEndpoint(QString *why)
{
    QString url = qEnvironmentVariable("RAVLO_REPORT_URL");
    if (url.isEmpty())
        url = QSettings().value(QStringLiteral("ReportEndpoint")).toString();
    url = url.trimmed();
    if (url.isEmpty())
        return {};
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
        if (why)
            *why = QStringLiteral("The report address %1 is not an https address; reports are not sent there.").arg(url);
        return {};
    }
    return url;
}

// The name of the first element decides: Success is accepted whatever follows it, and Error or
// another name ends the loop with false. A parse error also makes atEnd() true, so broken input
// ends the loop too.
bool RVReportGenerator::isSuccessReply(const QByteArray &reply, QString *why)
{
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("Success"))
                return true;
            if (why)
                *why = QStringLiteral("The report server answered <%1>.").arg(xml.name().toString().left(64));
            return false;
        }
    }
    if (why)
        *why = xml.hasError() ? QStringLiteral("The report server's answer could not be read (%1).").arg(xml.errorString())
                              : QStringLiteral("The report server gave an empty answer.");
    return false;
}

// Blocks until the transfer ends or times out, so it belongs on a worker thread. Sent is set in
// one place only, where a 2xx status and an accepted reply both hold.
RVReportGenerator::PostResult RVReportGenerator::postSync(const QString &url, const QByteArray &body, long timeoutSeconds)
{
    PostResult result;
    if (url.isEmpty()) {
        result.status = PostResult::NotConfigured;
        result.reason = QStringLiteral("No report address is configured.");
        return result;
    }
    RVCurlEasy::Options options;
    options.protocols = "https";
    // Connecting gets at most 20 s of the total: a timeout of 60 allows 20, a timeout of 10 allows
    // 10.
    options.connectTimeoutSeconds = qMin(timeoutSeconds, 20L);
    RVCurlEasy easy(options);
    CURL *h = easy.handle();
    if (!h) {
        RVLOG_ERROR(QStringLiteral("Unable to create curl handler"));
        result.reason = QStringLiteral("The network library could not be used.");
        return result;
    }
    const QByteArray urlBytes = url.toUtf8();
    QByteArray received;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps only the pointer, so body must live until the transfer is over; the explicit size
    // below spares it from measuring the data with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        const QString text = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        RVLOG_ERROR(QStringLiteral("curl_easy_perform returned %1. Error is %2").arg(int(code)).arg(text));
        result.reason = QStringLiteral("The report server could not be reached: %1").arg(text);
        return result;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    QString why;
    // Integer division groups the codes: 204 / 100 is 2, 302 / 100 is 3. The body is parsed only
    // for a 2xx status, so a 200 with a refusal takes its reason from the reply, and a 404 takes
    // it from the status.
    if (status / 100 == 2 && isSuccessReply(received, &why)) {
        result.status = PostResult::Sent;
        return result;
    }
    if (status / 100 != 2)
        why = QStringLiteral("The report server answered with status %1.").arg(status);
    RVLOG_WARN(QStringLiteral("Send feedback failed with error %1").arg(why));
    result.reason = why;
    return result;
}

void RVReportGenerator::postReportAsync(const QString &report, QObject *context,
                                        std::function<void(const PostResult &)> done) const
{
    QString why;
    const QString url = reportEndpoint(&why);
    // Built here, on the caller's thread, so the worker holds copies only and the generator may be
    // destroyed as soon as this returns; postConfigurationReport() depends on that.
    const QByteArray body = formBody(report);
    QPointer<QObject> guard(context);
    QObject *app = QCoreApplication::instance();
    // done runs in the application object's thread. guard is tested there, at the time of the
    // call, so a context destroyed during the transfer means that done is not called.
    auto deliver = [guard, app, done](const PostResult &result) {
        QMetaObject::invokeMethod(app, [guard, done, result] {
            if (guard && done)
                done(result);
        }, Qt::QueuedConnection);
    };
    // Even without an address the answer goes through the event loop and not by a direct call, so
    // the caller sees one behaviour.
    if (url.isEmpty()) {
        PostResult result;
        result.status = PostResult::NotConfigured;
        result.reason = why.isEmpty() ? QStringLiteral("No report address is configured.") : why;
        deliver(result);
        return;
    }
    std::thread([url, body, deliver] {
        deliver(postSync(url, body));
    }).detach();
}

void RVReportGenerator::postConfigurationReport(const RVDictionary &backupPlanInfo)
{
    QString why;
    if (reportEndpoint(&why).isEmpty()) {
        RVLOG_DEBUG(why.isEmpty() ? QStringLiteral("No report address is configured; the configuration report is not sent.") : why);
        return;
    }
    // Made after the current event, so that a closing window is gone first.
    QTimer::singleShot(0, QCoreApplication::instance(), [backupPlanInfo] {
        // Qt does not support an exception leaving an event loop callback, so a report that cannot
        // be made ends in the log.
        try {
            const RVReportGenerator generator(QString(), QString(), QString(), backupPlanInfo, Configuration);
            generator.postReportAsync(generator.createReport(), QCoreApplication::instance(), [](const PostResult &result) {
                if (result.status == PostResult::Sent)
                    RVLOG_INFO(QStringLiteral("The configuration report was sent."));
                else
                    RVLOG_WARN(QStringLiteral("The configuration report was not sent: %1").arg(result.reason));
            });
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("The configuration report could not be made: %1").arg(QString::fromUtf8(e.what())));
        }
    });
}

QString RVReportGenerator::defaultSaveFolder()
{
    // Qt may name a desktop folder that does not exist, hence the check before it is offered.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

// Returns the path written, or an empty string with error filled if the pointer is given. Names
// are tried in turn: the dated name, then the same with (1) up to (999), so 1000 in all.
QString RVReportGenerator::saveReport(const QString &report, const QString &folder, const QDate &date, QString *error)
{
    const QString base = QDir(folder).filePath(QStringLiteral("Ravlo-") + date.toString(Qt::ISODate));
    const QByteArray data = report.toUtf8();
    for (int n = 0; n < 1000; ++n) {
        const QString path = n == 0 ? base + QStringLiteral(".txt") : base + QStringLiteral("(%1).txt").arg(n);
        QFile file(path);
        // NewOnly fails on any existing name, links included: nothing is ever written over.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // exists() follows links and says no for a dangling one, hence isSymLink(). A taken
            // name leads to the next number; another cause, such as a missing folder, would fail
            // for the other names too, so it ends the search.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            if (error)
                *error = file.errorString();
            RVLOG_ERROR(QStringLiteral(" The file was not writen: %1 (%2)").arg(path, file.errorString()));
            return {};
        }
        // QFile buffers what is written, so a full disk may show only at flush(). The partial file
        // is removed, and the error text is taken before close() and remove() can change it.
        if (file.write(data) != data.size() || !file.flush()) {
            if (error)
                *error = file.errorString();
            file.close();
            file.remove();
            RVLOG_ERROR(QStringLiteral(" The file was not writen: %1").arg(path));
            return {};
        }
        file.close();
        return path;
    }
    if (error)
        *error = QStringLiteral("Too many reports of that day are in %1.").arg(folder);
    return {};
}
