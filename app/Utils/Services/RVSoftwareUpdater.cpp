/*
 * Fetches a small JSON feed over https, compares its version and build with the running ones, and
 * tells the user when the feed is ahead. Launch, the timer and the user's own request all lead to
 * checkForUpdates(), which runs the blocking fetch and parse on a detached thread and queues the
 * result back to the application's thread. There finished() records the time, rearms the timer,
 * emits the signal and shows a notice if one is due. Preferences, feed address and last check time
 * live in QSettings, so they outlast the process; m_checking and the timer belong to the shared
 * object.
 */
#include "app/Utils/Services/RVSoftwareUpdater.h"

#include "app/Core/RVAppStrings.h"
#include "kit/Utils/NSVersioning.h"
#include "kit/Utils/RVCurlEasy.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <curl/curl.h>

#include <thread>

namespace {
// Holds the preferences map as given; the next three keys hold the values applyPreferences()
// derives from it.
const QString kPreferences = QStringLiteral("updatePreferences");
const QString kAutomatic = QStringLiteral("RVUpdateAutomaticChecks");
const QString kInterval = QStringLiteral("RVUpdateCheckInterval");
const QString kAtStartup = QStringLiteral("RVUpdateCheckAtStartup");
const QString kFeed = QStringLiteral("RVUpdateFeedURL");
// Stored in UTC, so a change of time zone does not shift when the next check falls due.
const QString kLastCheck = QStringLiteral("RVUpdateLastCheckTime");

// A feed is a few hundred bytes; anything far larger is not one.
constexpr qsizetype kMaxFeedBytes = 64 * 1024;
// Bounds the whole transfer, not just the connecting, so a slow server cannot hold the worker
// thread for longer.
constexpr long kTimeoutSeconds = 30;

// Write callback for curl, which may call it many times per transfer. The limit is tested before
// appending, so the buffer never grows past it; returning fewer bytes than were offered is how
// curl is told to stop.
size_t collect(char *data, size_t size, size_t count, void *user)
{
    auto *into = static_cast<QByteArray *>(user);
    const size_t n = size * count;
    if (into->size() + qsizetype(n) > kMaxFeedBytes)
        return 0; // ends the transfer with a write error
    into->append(data, qsizetype(n));
    return n;
}

// Splits a dotted version into numbers: "1.10.2" gives 1, 10, 2. One bad part rejects the whole
// text, so "1..2", "1.2b" and "1.-2" all give an empty list with `ok` false, as does an empty
// string.
QList<qint64> numbers(const QString &dotted, bool *ok)
{
    QList<qint64> out;
    *ok = !dotted.isEmpty();
    for (const QString &part : dotted.split(QLatin1Char('.'))) {
        bool partOk = false;
        const qint64 n = part.toLongLong(&partOk);
        if (!partOk || n < 0) {
            *ok = false;
            return {};
        }
        out.append(n);
    }
    return out;
}

bool isHttps(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
} // namespace

RVSoftwareUpdater &RVSoftwareUpdater::sharedUpdater()
{
    static RVSoftwareUpdater *updater = new RVSoftwareUpdater; // lives as long as the process
    return *updater;
}

RVSoftwareUpdater::RVSoftwareUpdater()
    : QObject(QCoreApplication::instance())
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    // The settings are read when the timer fires, so a check armed earlier does not run if
    // automatic checks have been turned off since. The timer is single-shot: finished() arms it
    // again after each check.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (currentSettings().automaticChecks)
            checkForUpdates(false);
    });
}

// Turns the stored choice into a schedule: 604800 s is 7 days, 2592000 s is 30 days, 86400 s is
// one day. A missing or unknown choice falls to the daily case, and a missing on/off value counts
// as on. Choice 3 ignores the on/off value.
RVSoftwareUpdater::Settings RVSoftwareUpdater::settingsForPreferences(const QVariantMap &updatePreferences)
{
    const bool automatic = updatePreferences.value(QStringLiteral("autoCheckForUpdates"), true).toBool();
    Settings settings;
    switch (updatePreferences.value(QStringLiteral("updateCheckInterval"), 0).toInt()) {
    case 1:
        settings = {automatic, 604800, false};
        break;
    case 2:
        settings = {automatic, 2592000, false};
        break;
    case 3: // only at start-up
        settings = {false, 0, true};
        break;
    default:
        settings = {automatic, 86400, false};
        break;
    }
    return settings;
}

void RVSoftwareUpdater::applyPreferences(const QVariantMap &updatePreferences)
{
    const Settings settings = settingsForPreferences(updatePreferences);
    QSettings defaults;
    defaults.setValue(kPreferences, updatePreferences);
    defaults.setValue(kAutomatic, settings.automaticChecks);
    defaults.setValue(kInterval, settings.intervalSeconds);
    defaults.setValue(kAtStartup, settings.checkAtStartup);
    defaults.sync();
    // Turning automatic checks off must also reach scheduleNextCheck(), because that is what stops
    // a timer already running. With no timer running and checks off there is nothing to do.
    if (RVSoftwareUpdater *updater = &sharedUpdater(); updater->m_timer->isActive() || settings.automaticChecks)
        updater->scheduleNextCheck();
}

QVariantMap RVSoftwareUpdater::updatePreferences()
{
    return QSettings().value(kPreferences).toMap();
}

RVSoftwareUpdater::Settings RVSoftwareUpdater::currentSettings()
{
    // Until the user chooses, the settings follow the preferences' defaults (daily, on).
    const Settings fallback = settingsForPreferences(updatePreferences());
    QSettings defaults;
    Settings settings;
    settings.automaticChecks = defaults.value(kAutomatic, fallback.automaticChecks).toBool();
    settings.intervalSeconds = defaults.value(kInterval, fallback.intervalSeconds).toLongLong();
    settings.checkAtStartup = defaults.value(kAtStartup, fallback.checkAtStartup).toBool();
    return settings;
}

// Trimmed, so a setting of nothing but spaces counts as no feed.
QString RVSoftwareUpdater::feedAddress()
{
    // No address is built in: a packager or the user sets one (empty: updates are not looked for).
    return QSettings().value(kFeed).toString().trimmed();
}

QString RVSoftwareUpdater::currentBuild()
{
    return NSVersioning::build();
}

QString RVSoftwareUpdater::currentVersion()
{
    // The short version: the full version string ends in "." and the build number.
    QString version = NSVersioning::version();
    const QString build = currentBuild();
    if (!build.isEmpty() && version.endsWith(QLatin1Char('.') + build))
        version.chop(build.size() + 1);
    return version;
}

// Compares versions number by number, so 1.10 is newer than 1.9, and looks at the builds only when
// the versions are equal. Whatever cannot be parsed counts as not newer, so a malformed version
// never raises a notice.
bool RVSoftwareUpdater::isNewer(const Release &release, const QString &version, const QString &build)
{
    bool okFeed = false, okOwn = false;
    QList<qint64> theirs = numbers(release.version, &okFeed);
    QList<qint64> ours = numbers(version, &okOwn);
    if (!okFeed || !okOwn)
        return false;
    // The shorter list is filled with zeros, so "2" and "2.0" are equal. Without this the longer
    // list would win the comparison merely by its length.
    while (theirs.size() < ours.size())
        theirs.append(0);
    while (ours.size() < theirs.size())
        ours.append(0);
    if (theirs != ours)
        return theirs > ours;
    // Same version: 120 against 118 is newer, but a missing or non-numeric build on either side
    // decides nothing and gives false.
    bool buildFeed = false, buildOwn = false;
    const qint64 theirBuild = release.build.toLongLong(&buildFeed);
    const qint64 ourBuild = build.toLongLong(&buildOwn);
    return buildFeed && buildOwn && theirBuild > ourBuild;
}

// Error returns fill in only the reason and leave the status as a fresh Result has it; the release
// and status are set together at the end, once the version has proved readable.
RVSoftwareUpdater::Result RVSoftwareUpdater::parseFeed(const QByteArray &document, const QString &version,
                                                       const QString &build)
{
    Result result;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (!json.isObject()) {
        result.reason = QStringLiteral("The update feed could not be read (%1).").arg(error.errorString());
        return result;
    }
    const QJsonObject object = json.object();
    Release release;
    release.version = object.value(QStringLiteral("version")).toString();
    // Goes through a variant so that the feed may give the build as a number or as a string;
    // toString() directly on a JSON number would give an empty string.
    release.build = object.value(QStringLiteral("build")).toVariant().toString();
    release.url = object.value(QStringLiteral("url")).toString();
    release.notes = object.value(QStringLiteral("notes")).toString().left(2000);
    bool ok = false;
    // Only `ok` matters here: a missing version arrives as an empty string and fails as well.
    numbers(release.version, &ok);
    if (!ok) {
        result.reason = QStringLiteral("The update feed names no version.");
        return result;
    }
    // The release is still announced without its address; finished() then leaves out the download
    // button.
    if (!release.url.isEmpty() && !isHttps(release.url))
        release.url.clear(); // never offered: only https addresses are opened
    result.release = release;
    result.status = isNewer(release, version, build) ? Result::NewerAvailable : Result::UpToDate;
    return result;
}

// Blocks until the transfer ends, so checkForUpdates() calls it from a worker thread. An empty or
// non-https address is turned down before curl is touched, with a reason the user can be shown.
RVSoftwareUpdater::Result RVSoftwareUpdater::fetchSync(const QString &url)
{
    Result result;
    if (url.isEmpty()) {
        result.reason = QStringLiteral("No update feed is set.");
        return result;
    }
    if (!isHttps(url)) {
        result.reason = QStringLiteral("The update feed %1 is not an https address; it is not read.").arg(url);
        return result;
    }
    RVCurlEasy::Options options;
    options.protocols = "https";
    RVCurlEasy easy(options);
    CURL *h = easy.handle();
    if (!h) {
        result.reason = QStringLiteral("The network library could not be used.");
        return result;
    }
    const QByteArray address = url.toUtf8();
    QByteArray received;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    // collect() casts this pointer back to QByteArray, so the two types must stay in step.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // The buffer starts zeroed, so an empty first byte means curl left no detail and its
        // general text for the code is used instead.
        result.reason = QStringLiteral("The update feed could not be read: %1")
                            .arg(QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)));
        return result;
    }
    // curl writes a long through this pointer; a narrower variable would be overrun.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        result.reason = QStringLiteral("The update server answered with status %1.").arg(status);
        return result;
    }
    return parseFeed(received, currentVersion(), currentBuild());
}

void RVSoftwareUpdater::applicationDidFinishLaunching()
{
    if (feedAddress().isEmpty()) {
        RVLOG_INFO(QStringLiteral("No update feed is set: newer versions are not looked for"));
        return;
    }
    QSettings defaults;
    const Settings settings = currentSettings();
    const QDateTime last = defaults.value(kLastCheck).toDateTime();
    // A check is due when none was ever recorded or the interval has passed. With a daily
    // interval, a check 90000 s ago is due; one 3600 s ago is not, and the timer is armed instead.
    const bool due = settings.automaticChecks
                     && (!last.isValid() || last.secsTo(QDateTime::currentDateTimeUtc()) >= settings.intervalSeconds);
    // No timer is armed on this path, since finished() does that when the check ends.
    if (settings.checkAtStartup || due)
        checkForUpdates(false);
    else
        scheduleNextCheck();
}

void RVSoftwareUpdater::scheduleNextCheck()
{
    // Stopped before the settings are tested, so returning early leaves no old timer running.
    m_timer->stop();
    const Settings settings = currentSettings();
    if (!settings.automaticChecks || settings.intervalSeconds <= 0)
        return;
    const QDateTime last = QSettings().value(kLastCheck).toDateTime();
    // Time left of the interval: 86400 s with a check 3600 s ago leaves 82800 s. An overdue check
    // gives a negative number, which the next line raises to 60 s, as it does the 0 for no
    // recorded check.
    qint64 wait = last.isValid() ? settings.intervalSeconds - last.secsTo(QDateTime::currentDateTimeUtc()) : 0;
    wait = qBound(qint64(60), wait, qint64(24 * 3600)); // a long interval is looked at again daily
    // The upper bound also keeps the product within an int: one day is 86,400,000 ms, whereas 30
    // days would be 2,592,000,000 and overflow.
    m_timer->start(int(wait * 1000));
}

// One check runs at a time: a call made while another is under way is dropped. A user's check
// without a feed still goes through the thread, where fetchSync() answers at once with the reason.
void RVSoftwareUpdater::checkForUpdates(bool userAsked, QWidget *window)
{
    const QString url = feedAddress();
    // Without a feed only a check the user asks for runs (and says that none is set).
    if (m_checking || (url.isEmpty() && !userAsked))
        return;
    m_checking = true;
    // The updater or the window may be destroyed during the fetch. The guarded pointers become
    // null then, and they are followed only in the queued call, not on the worker thread.
    QPointer<RVSoftwareUpdater> self(this);
    QPointer<QWidget> parent(window);
    // Never joined: a server that hangs keeps nobody waiting (the transfer is bounded anyway).
    std::thread([self, parent, url, userAsked] {
        const Result result = fetchSync(url);
        QCoreApplication *application = QCoreApplication::instance();
        if (!application)
            return;
        // Queued to the application object, so finished() runs in that object's thread, where
        // widgets may be used and m_checking changed without a lock.
        QMetaObject::invokeMethod(application, [self, parent, result, userAsked] {
            if (self)
                self->finished(result, userAsked, parent);
        }, Qt::QueuedConnection);
    }).detach();
}

void RVSoftwareUpdater::finished(const Result &result, bool userAsked, QWidget *window)
{
    m_checking = false;
    // Recorded after failures too, and before scheduleNextCheck(), which counts from this time. In
    // the other order it would count from the previous check and could arm the timer for just 60
    // s.
    QSettings().setValue(kLastCheck, QDateTime::currentDateTimeUtc());
    scheduleNextCheck();
    if (result.status == Result::Failed)
        RVLOG_WARN(QStringLiteral("Update check failed: %1").arg(result.reason));
    else
        RVLOG_INFO(QStringLiteral("Update check: the feed offers %1 (%2); this is %3 (%4)")
                       .arg(result.release.version, result.release.build, currentVersion(), currentBuild()));
    // Listeners hear of every result, including those of automatic checks that show no notice.
    Q_EMIT checkFinished(result);
    // An automatic check speaks up only for a newer version; being up to date or failing is shown
    // only to a user who asked.
    if (result.status != Result::NewerAvailable && !userAsked)
        return;
    // Closes the notice of an earlier check, so repeated checks do not pile up windows.
    if (m_notice)
        m_notice->close();

    auto *box = new RVMessageBox(window ? window->window() : nullptr);
    box->setObjectName(QStringLiteral("softwareUpdateNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    switch (result.status) {
    case Result::NewerAvailable: {
        box->setIcon(QMessageBox::Information);
        box->setText(RVAppStrings::text("A new version of Ravlo Backup is available."));
        // All four values go into one arg() call, which fills the places in a single pass; a "%1"
        // inside the feed's build text is therefore not replaced in turn.
        QString informative = RVAppStrings::text("Ravlo Backup %1 (%2) is available; you have %3 (%4).")
                                  .arg(result.release.version, result.release.build, currentVersion(), currentBuild());
        if (!result.release.notes.isEmpty())
            informative += QStringLiteral("\n\n") + result.release.notes;
        box->setInformativeText(informative);
        if (!result.release.url.isEmpty()) {
            QPushButton *download = box->addButton(RVAppStrings::text("Download..."), QMessageBox::AcceptRole);
            download->setObjectName(QStringLiteral("downloadButton"));
            // Copied into the handler, because `result` is gone by the time the button is clicked.
            const QUrl url(result.release.url);
            connect(download, &QPushButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        }
        box->addButton(RVAppStrings::text("Later"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("laterButton"));
        break;
    }
    case Result::UpToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(RVAppStrings::text("Ravlo Backup is up to date."));
        box->setInformativeText(RVAppStrings::text("Version %1 (%2) is the newest version available.")
                                    .arg(currentVersion(), currentBuild()));
        box->addButton(RVAppStrings::text("OK"), QMessageBox::AcceptRole);
        break;
    case Result::Failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(RVAppStrings::text("Ravlo Backup could not look for a new version."));
        box->setInformativeText(result.reason);
        box->addButton(RVAppStrings::text("OK"), QMessageBox::AcceptRole);
        break;
    }
    if (window)
        box->setWindowModality(Qt::WindowModal);
    // Returns without waiting for an answer, so finished() ends while the notice is still open;
    // the buttons act through their signals.
    box->open();
    m_notice = box;
}
