// Looking for a newer version (against a local feed over HTTPS signed by the test authority),
// the preferences that steer it, the notice that recommends a system update, and the end of a
// start on a system the application does not run on.
#include "app/Panels/RVPreferencesPanelController.h"
#include "app/Utils/Services/RVSoftwareUpdater.h"
#include "app/Utils/Services/RVSystemUpdateCheck.h"
#include "app/Utils/Services/RVSystemVersionCheck.h"
#include "tests/app/support/UserInput.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// The feed's folder served over HTTPS on the loopback, with the test authority trusted.
class FeedServer {
public:
    // A constructor cannot report a failed step to the test, so each one returns early and leaves
    // m_port empty. Tests therefore assert running() before they publish anything.
    FeedServer()
    {
        const QString ca = m_folder.filePath(QStringLiteral("ca"));
        if (QProcess::execute(QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/make_test_ca.sh"), {ca}) != 0)
            return;
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/update_feed.py"), ca + QStringLiteral("/server.pem"),
                        ca + QStringLiteral("/server.key"), m_folder.path()});
        if (!m_server.waitForReadyRead(20000))
            return;
        // The script prints its port as the first line. Reading it also shows that the server has
        // come up, so no fixed port is needed.
        m_port = QString::fromUtf8(m_server.readLine()).trimmed();
        qputenv("RAVLO_TLS_CA_FILE", QString(ca + QStringLiteral("/ca.pem")).toUtf8());
    }
    // Undoes what outlives the object: the process, the trusted authority and the stored feed
    // address. Otherwise later tests would look for a feed on a port where nobody answers.
    ~FeedServer()
    {
        m_server.kill();
        m_server.waitForFinished();
        qunsetenv("RAVLO_TLS_CA_FILE");
        QSettings().remove(QStringLiteral("RVUpdateFeedURL"));
    }
    bool running() const { return !m_port.isEmpty(); }
    // Publishes `document` as the feed and makes it the updater's feed address.
    QString publish(const QByteArray &document)
    {
        // Replaces the earlier document and closes the file before the address is handed out, so
        // the next request reads the new feed in full. One server can thus play several feeds in a
        // row.
        QFile file(m_folder.filePath(QStringLiteral("feed.json")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(document);
        file.close();
        const QString url = QStringLiteral("https://localhost:%1/feed.json").arg(m_port);
        QSettings().setValue(QStringLiteral("RVUpdateFeedURL"), url);
        return url;
    }

private:
    // Declared first and so destroyed last, after the process that serves its files.
    TestSupport::TemporaryFolder m_folder;
    QProcess m_server;
    QString m_port;
};

// The three values are filled in by one arg() call, so a "%1" inside a value would not be replaced
// again. They are not escaped for JSON, so they must not hold quotes or backslashes.
QByteArray feed(const QString &version, const QString &build, const QString &url = QStringLiteral("https://www.ravlo.example/get"))
{
    return QStringLiteral(R"({"version": "%1", "build": "%2", "url": "%3", "notes": "Faster restores."})")
        .arg(version, build, url)
        .toUtf8();
}

// Stands in for the desktop's browser: remembers what it was asked to open.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls its handler by name through the meta-object system. That is why this
    // is a slot, the class has Q_OBJECT, and the generated moc file is included at the end.
    void open(const QUrl &url) { opened.append(url); }
};

// Runs one check and answers its result.
RVSoftwareUpdater::Result check(bool userAsked)
{
    // The updater is one shared object and reports through a signal, so the listener is connected
    // before the check begins.
    RVSoftwareUpdater &updater = RVSoftwareUpdater::sharedUpdater();
    std::optional<RVSoftwareUpdater::Result> result;
    QMetaObject::Connection c = QObject::connect(&updater, &RVSoftwareUpdater::checkFinished,
                                                 [&](const RVSoftwareUpdater::Result &r) { result = r; });
    updater.checkForUpdates(userAsked);
    // When no result comes in time, this marks the test as failed and the function goes on to
    // return a default result.
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 60000));
    // The lambda writes to a local variable by reference, while the updater lives on; a later
    // signal must not reach it.
    QObject::disconnect(c);
    return result.value_or(RVSoftwareUpdater::Result{});
}

// Closes the notice, if there is one, and waits until it is deleted. Without the wait the next
// notice() could still give the old box.
void closeNotice()
{
    if (QMessageBox *box = RVSoftwareUpdater::sharedUpdater().notice()) {
        QPointer<QMessageBox> guard(box);
        box->close();
        waitUntil([&] { return guard.isNull(); });
    }
}

} // namespace

TEST(SoftwareUpdate, VersionsCompareByNumbersThenBuild)
{
    const struct { const char *version, *build, *ours, *ourBuild; bool newer; } cases[] = {
        {"2.3.0", "10", "2.2.9", "500", true},
        {"2.10", "1", "2.9", "1", true},     // numbers, not letters
        {"2.2", "501", "2.2.0", "500", true}, // a missing part is 0; then the build
        {"2.2.0", "500", "2.2", "500", false},
        {"2.1.9", "900", "2.2", "1", false},
        {"2.2.x", "900", "2.2", "1", false}, // unreadable: never newer
        {"", "900", "2.2", "1", false},
    };
    // Parts are compared from the left and the build counts only when the versions are equal. So
    // 2.3.0 (10) beats 2.2.9 (500) at the second part, 3 against 2, and 2.1.9 (900) loses to 2.2
    // (1) despite its higher build.
    for (const auto &c : cases) {
        RVSoftwareUpdater::Release release;
        release.version = QString::fromLatin1(c.version);
        release.build = QString::fromLatin1(c.build);
        EXPECT_EQ(RVSoftwareUpdater::isNewer(release, QString::fromLatin1(c.ours), QString::fromLatin1(c.ourBuild)), c.newer)
            << c.version << " (" << c.build << ") against " << c.ours << " (" << c.ourBuild << ")";
    }
    // A feed that is no JSON, or names no version, fails; a download address that is not https
    // is never offered.
    EXPECT_EQ(RVSoftwareUpdater::parseFeed("<rss/>", "1.0", "1").status, RVSoftwareUpdater::Result::Failed);
    EXPECT_EQ(RVSoftwareUpdater::parseFeed(R"({"build": "9"})", "1.0", "1").status, RVSoftwareUpdater::Result::Failed);
    // The version is well above ours, so just the address is at issue: the release is still
    // reported as newer, only without a link to offer.
    const RVSoftwareUpdater::Result plain = RVSoftwareUpdater::parseFeed(feed(QStringLiteral("9.0"), QStringLiteral("1"),
                                                                              QStringLiteral("http://www.ravlo.example/get")),
                                                                         "1.0", "1");
    EXPECT_EQ(plain.status, RVSoftwareUpdater::Result::NewerAvailable);
    EXPECT_TRUE(plain.release.url.isEmpty());
}

TEST(SoftwareUpdate, PreferencesGiveTheUpdaterItsSettings)
{
    // Without stored preferences the window has to show the defaults, which the two expectations
    // below check.
    QSettings().remove(QStringLiteral("updatePreferences"));
    RVPreferencesPanelController *window = RVPreferencesPanelController::preferencesPanelController();
    window->showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCheckBox *automatic = window->autoCheckForUpdatesSwitch();
    QComboBox *interval = window->updateCheckIntervalButton();
    EXPECT_TRUE(automatic->isChecked()) << "on until the user turns it off";
    EXPECT_EQ(interval->currentData().toInt(), 0);

    // Each interval, chosen from the keyboard, with checks on and off.
    const struct { int interval; bool on; bool automaticChecks; qint64 seconds; bool atStartup; } cases[] = {
        {1, true, true, 604800, false},  {2, true, true, 2592000, false}, {3, true, false, 0, true},
        {3, false, false, 0, true},      {2, false, false, 2592000, false}, {1, false, false, 604800, false},
        {0, false, false, 86400, false}, {0, true, true, 86400, false},
    };
    // Intervals 0, 1 and 2 stand for 86400 seconds, 7 x 86400 = 604800 and 30 x 86400 = 2592000.
    // Interval 3 means start-up only: no seconds, and no automatic checks even when the box is
    // ticked. checkAtStartup follows the interval alone and stays true with the box cleared, so a
    // reader of the settings has to look at the switch separately.
    for (const auto &c : cases) {
        // A click toggles, so it is made only when the state differs. It aims near the left edge,
        // where the box is drawn, and not at the middle of a widget that may be wider than its
        // label.
        if (automatic->isChecked() != c.on)
            QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(8, automatic->height() / 2));
        // Each key press moves one entry, so the list has to be sorted by its data: from 0 to 3
        // takes three presses of Down, from 3 to 2 one of Up.
        while (interval->currentData().toInt() != c.interval)
            QTest::keyClick(interval, interval->currentData().toInt() < c.interval ? Qt::Key_Down : Qt::Key_Up);
        // Read back at once, while the window is still open, so a change must take effect without
        // the window being closed first.
        const RVSoftwareUpdater::Settings s = RVSoftwareUpdater::currentSettings();
        EXPECT_EQ(s.automaticChecks, c.automaticChecks) << c.interval << c.on;
        EXPECT_EQ(s.intervalSeconds, c.seconds) << c.interval << c.on;
        EXPECT_EQ(s.checkAtStartup, c.atStartup) << c.interval << c.on;
    }
    QPointer<RVPreferencesPanelController> guard(window);
    window->closeWindow();
    waitUntil([&] { return guard.isNull(); });
}

TEST(SoftwareUpdate, ALocalFeedOverHttpsIsReadAndANewerVersionOffered)
{
    FeedServer server;
    ASSERT_TRUE(server.running());
    // The feed below is built from the running version, so the test needs no change when the
    // program's version goes up.
    const QString ours = RVSoftwareUpdater::currentVersion();
    const QString ourBuild = RVSoftwareUpdater::currentBuild();

    // A newer version: the notice names it and offers its page in the browser.
    server.publish(feed(QStringLiteral("99.0"), QStringLiteral("1")));
    RVSoftwareUpdater::Result result = check(false);
    ASSERT_EQ(result.status, RVSoftwareUpdater::Result::NewerAvailable) << qPrintable(result.reason);
    QMessageBox *notice = RVSoftwareUpdater::sharedUpdater().notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("A new version of Ravlo Backup is available."));
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("Ravlo Backup 99.0 (1) is available")))
        << qPrintable(notice->informativeText());
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("Faster restores.")));
    auto *download = notice->findChild<QPushButton *>(QStringLiteral("downloadButton"));
    ASSERT_TRUE(download);
    BrowserStandIn browser;
    // The handler is global to the process. It keeps the click from opening a real browser, and it
    // is removed right after because `browser` is a local object.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QTest::mouseClick(download, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Comparing the whole list shows that the page was opened once and not merely at least once.
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.ravlo.example/get"))});
    closeNotice();

    // This very version: nothing shown unless the user asked.
    server.publish(feed(ours, ourBuild));
    result = check(false);
    EXPECT_EQ(result.status, RVSoftwareUpdater::Result::UpToDate) << qPrintable(result.reason);
    EXPECT_EQ(RVSoftwareUpdater::sharedUpdater().notice(), nullptr);
    // Same feed, same result; only the argument differs, and it alone decides whether the user is
    // told that there is nothing new.
    result = check(true);
    ASSERT_TRUE(RVSoftwareUpdater::sharedUpdater().notice());
    EXPECT_EQ(RVSoftwareUpdater::sharedUpdater().notice()->text(), QStringLiteral("Ravlo Backup is up to date."));
    closeNotice();

    // A server the system does not trust, an address that is not https, a missing feed: failures.
    const QString url = server.publish(feed(QStringLiteral("99.0"), QStringLiteral("1")));
    // Kept and put back around the one fetch that must not trust the server. Left unset, the
    // missing feed below would fail because of the certificate instead.
    const QByteArray ca = qgetenv("RAVLO_TLS_CA_FILE");
    qunsetenv("RAVLO_TLS_CA_FILE");
    EXPECT_EQ(RVSoftwareUpdater::fetchSync(url).status, RVSoftwareUpdater::Result::Failed);
    qputenv("RAVLO_TLS_CA_FILE", ca);
    QString plain = url;
    plain.replace(QStringLiteral("https:"), QStringLiteral("http:"));
    const RVSoftwareUpdater::Result refused = RVSoftwareUpdater::fetchSync(plain);
    EXPECT_EQ(refused.status, RVSoftwareUpdater::Result::Failed);
    // Plain http sent to this port would fail anyway. The reason proves that the address itself
    // was refused.
    EXPECT_TRUE(refused.reason.contains(QStringLiteral("not an https address"))) << qPrintable(refused.reason);
    QString missing = url;
    missing.replace(QStringLiteral("feed.json"), QStringLiteral("none.json"));
    // The server is running and trusted here, so it is the absent file that has to turn into a
    // failure.
    EXPECT_EQ(RVSoftwareUpdater::fetchSync(missing).status, RVSoftwareUpdater::Result::Failed);
}

TEST(SoftwareUpdate, StartUpChecksOnlyWhenTheSettingsSaySo)
{
    FeedServer server;
    ASSERT_TRUE(server.running());
    // The feed offers the version already running, so even the checks that do run have nothing to
    // show, and notice() can be expected to be null in each case.
    const QString address = server.publish(feed(RVSoftwareUpdater::currentVersion(), RVSoftwareUpdater::currentBuild()));
    RVSoftwareUpdater &updater = RVSoftwareUpdater::sharedUpdater();
    int checks = 0;
    QMetaObject::Connection c = QObject::connect(&updater, &RVSoftwareUpdater::checkFinished, [&] { ++checks; });

    const struct { int interval; bool on; bool checkedRecently; bool feedSet; bool checks; } cases[] = {
        {3, true, true, true, true},    // only at start-up: every start
        {0, true, false, true, true},   // daily, never checked: now
        {0, true, true, true, false},   // daily, checked a moment ago: later
        {1, false, false, true, false}, // off
        {3, true, false, false, false}, // no feed set: nothing is looked for, nowhere
        {0, true, false, false, false},
    };
    // Every case sets or removes the address, the preferences and the time of the last check, so
    // none depends on what the one before it left behind.
    for (const auto &c : cases) {
        if (c.feedSet)
            QSettings().setValue(QStringLiteral("RVUpdateFeedURL"), address);
        else
            QSettings().remove(QStringLiteral("RVUpdateFeedURL"));
        RVSoftwareUpdater::applyPreferences(
            {{QStringLiteral("autoCheckForUpdates"), c.on}, {QStringLiteral("updateCheckInterval"), c.interval}});
        // The current time makes a daily check not yet due, while a missing entry means never
        // checked and so due now.
        if (c.checkedRecently)
            QSettings().setValue(QStringLiteral("RVUpdateLastCheckTime"), QDateTime::currentDateTimeUtc());
        else
            QSettings().remove(QStringLiteral("RVUpdateLastCheckTime"));
        checks = 0;
        updater.applicationDidFinishLaunching();
        // A check that should run is waited for until its signal arrives. For one that should not,
        // there is no signal to wait for, so the updater is asked right after the call whether it
        // has begun anything.
        if (c.checks)
            EXPECT_TRUE(waitUntil([&] { return checks == 1; }, 60000)) << c.interval << c.on << c.feedSet;
        else
            EXPECT_FALSE(updater.isChecking()) << c.interval << c.on << c.feedSet;
        EXPECT_EQ(updater.notice(), nullptr);
    }
    // The lambda counts into a local variable, so the connection must not outlive this function.
    QObject::disconnect(c);
    QSettings().remove(QStringLiteral("updatePreferences"));
}

TEST(SystemUpdateNotice, RecommendedOnlyBelowThePointReleaseOfTheOldestSupportedSystem)
{
    TestSupport::TemporaryFolder folder;
    // Writes one of the two files and gives its path. The file closes when the lambda returns, so
    // its content is complete before read() opens it.
    const auto write = [&](const QString &name, const QByteArray &text) {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return file.fileName();
    };
    const struct { const char *osRelease, *debianVersion, *recommended; } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", "12.2\n", "12.5"},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", "12.4", "12.5"},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", "12.5", ""},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", "12.11", ""},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"13\"\n", "13.0", ""},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\n", "trixie/sid", ""},
        {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n", "trixie/sid", ""},
        {"", "", ""},
    };
    // Minor numbers compare as numbers: 12.4 is below 12.5 but 12.11 is above it, so only the
    // former gets a recommendation. Release 13, another distribution, a text without numbers and
    // empty files all give an empty string.
    for (const auto &c : cases) {
        const RVSystemUpdateCheck::SystemVersion system = RVSystemUpdateCheck::read(
            write(QStringLiteral("os-release"), c.osRelease), write(QStringLiteral("debian_version"), c.debianVersion));
        EXPECT_EQ(RVSystemUpdateCheck::recommendation(system), QString::fromLatin1(c.recommended))
            << c.osRelease << c.debianVersion;
    }

    QWidget window;
    window.show();
    // Filled in by hand, so the outcome does not depend on the machine that runs the test.
    RVSystemUpdateCheck::SystemVersion old;
    old.id = QStringLiteral("debian");
    old.name = QStringLiteral("Debian GNU/Linux");
    old.major = 12;
    old.minor = 1;
    QPointer<QMessageBox> notice = RVSystemUpdateCheck::checkForSystemUpdate(&window, old);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Debian GNU/Linux 12.5 update recommended"));
    EXPECT_EQ(notice->informativeText(),
              QStringLiteral("An update for Debian GNU/Linux (12.5) is now available. This update will improve system "
                             "performance.  To download and install the update, use the software update tool of your system."));
    notice->button(QMessageBox::Ok)->click();
    // The guard shows that the notice deletes itself once it is dismissed; the caller does not
    // have to free it.
    EXPECT_TRUE(waitUntil([&] { return notice.isNull(); }));
    // 12.5 is the first version without a recommendation, so this is the border itself: no box is
    // made and the result is null.
    old.minor = 5;
    EXPECT_EQ(RVSystemUpdateCheck::checkForSystemUpdate(&window, old), nullptr);
}

// On a system it does not run on the application says so; once the user dismissed the alert
// with a click, the start ends. A supported system (or one judged by its packages) shows nothing.
TEST(SystemVersionCheck, AnUnsupportedSystemIsToldAndTheStartEnds)
{
    TestSupport::TemporaryFolder folder;
    const struct { const char *osRelease; bool runs; } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", true},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"13\"\n", true},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\n", true}, // testing and unstable
        {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"24.04\"\n", true},
        {"PRETTY_NAME=\"Debian GNU/Linux 11 (bullseye)\"\nID=debian\nVERSION_ID=\"11\"\n", false},
        {"NAME=nothing\n", false},
        {nullptr, false}, // no os-release file at all
    };
    for (const auto &c : cases) {
        const QString path = folder.filePath(QStringLiteral("os-release"));
        // Removes the file of the previous case. The last case writes none, and would otherwise be
        // judged by the old content.
        QFile::remove(path);
        if (c.osRelease) {
            // The inner scope closes the file, and so flushes it, before the check reads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.osRelease);
        }
        QString said;
        QTimer answer;
        // checkSystemVersion() returns only after the alert has been dismissed, so the test cannot
        // click from the lines below. The timer fires in the event loop that runs while the alert
        // is open and plays the user from there.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String("systemNotSupported")) {
                    // The text is taken before the click, because the box may not survive its own
                    // dismissal.
                    said = box->text() + QLatin1Char('|') + box->informativeText();
                    UserInput::click(box->button(QMessageBox::Ok));
                }
        });
        answer.start(20);
        // Only this path is passed in, so the machine's own os-release is not consulted. A missing
        // file has to count as an unsupported system.
        EXPECT_EQ(RVSystemVersionCheck::checkSystemVersion(RVSystemRelease::read({path})), c.runs) << c.osRelease;
        // Stopped before the next round, so that it fires only while a check is under way.
        answer.stop();
        // An empty text means that the timer never saw an alert, which is what a supported system
        // requires. For the others the title and the explanation are compared together, joined by
        // "|".
        if (c.runs)
            EXPECT_EQ(said, QString()) << c.osRelease;
        else
            EXPECT_EQ(said, QStringLiteral("Not supported system version|Ravlo Backup does not run on this computer. "
                                           "Ravlo Backup supports Debian 12 and above."))
                << c.osRelease;
    }
}

#include "SoftwareUpdate_test.moc"
