// Starting the background service from the main window's state page, against a stand-in of
// systemd's manager on the test bus whose StartUnit really starts the daemon in user mode, and
// in user mode itself (the daemon program started beside the application).
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/RVPreferencesPanelController.h"
#include "app/Utils/Services/RVRavlodLauncher.h"
#include "app/Views/RVRavlodStateView.h"
#include "platform/service/RVServiceControl.h"
#include "platform/service/RVServiceJob.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

using BusTestSupport::waitUntil;

namespace {

// The daemon's bus name, from the environment the test session gives it.
QString daemonOwnerPid()
{
    // Gives the process id of whoever owns the daemon's bus name as decimal text, or an empty
    // string while the name is free. Asking the bus finds the daemon no matter which process
    // started it.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QString name = qEnvironmentVariable("RAVLO_DBUS_NAME", QStringLiteral("com.ravlo.KXRavlod"));
    if (!bus->isServiceRegistered(name))
        return {};
    return QString::number(bus->servicePid(name).value());
}

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The proxy is shared by the whole process. A short interval lets it notice a daemon that
        // was started by a button well within the waits of these tests.
        RVDaemonProxy::sharedInstance().setReconnectInterval(200);
        AppTest::session().killDaemon();
        // The proxy learns of the daemon's end through the bus, some time after the kill. A window
        // made before that would not open on the page with the start button.
        ASSERT_TRUE(waitUntil([] { return !RVDaemonProxy::sharedInstance().isConnected(); }, 10000));
        QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
        m_log = m_folder.filePath(QStringLiteral("systemd.log"));
    }
    void TearDown() override
    {
        // The window goes first, so that it is no longer there to react when the manager and the
        // daemon disappear.
        m_window.reset();
        if (m_systemd.state() != QProcess::NotRunning) {
            m_systemd.terminate();
            m_systemd.waitForFinished(20000);
        }
        // A daemon started by the window itself.
        const QString pid = daemonOwnerPid();
        // The test for an empty id matters: an empty string converts to 0, and kill(0, ...) would
        // signal the whole process group of the test.
        if (!pid.isEmpty())
            ::kill(pid.toInt(), SIGTERM);
        // The next test must not find the old owner of the name, so this waits until the bus has
        // dropped it.
        waitUntil([] { return daemonOwnerPid().isEmpty(); }, 20000);
        qunsetenv("RAVLO_SYSTEMD_BUS");
        qunsetenv("RAVLO_DAEMON_PROGRAM");
    }

    void startSystemd(const char *mode, bool earlyEnd = false)
    {
        qputenv("RAVLO_SYSTEMD_BUS", "session");
        // Taken from the session of the test daemon, so that the manager and the daemon it
        // launches join the same bus.
        QProcessEnvironment env = AppTest::session().environment();
        env.insert(QStringLiteral("RAVLO_TEST_UNIT_PROGRAM"), QStringLiteral(RAVLO_BINARY_DIR "/bin/KXRavlod"));
        if (earlyEnd)
            env.insert(QStringLiteral("RAVLO_TEST_EARLY_JOB_END"), QStringLiteral("1"));
        m_systemd.setProcessEnvironment(env);
        m_systemd.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/systemd_manager.py"), QString::fromLatin1(mode), m_log});
        // The script's first output is the sign that it is ready; a call made earlier could find
        // no manager on the bus.
        ASSERT_TRUE(m_systemd.waitForReadyRead(20000));
    }
    // Reads the log afresh each time and gives an empty string while there is no file, so "no
    // calls" and "no log" look the same.
    QString systemdCalls()
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Makes the window on first use and hands out the same one afterwards. After m_window.reset()
    // the next call builds a new one, which is how tests get a second start without traces of the
    // first.
    RVMainController &window()
    {
        if (!m_window) {
            m_window = std::make_unique<RVMainController>();
            m_window->show();
            m_window->applicationDidFinishLaunching();
        }
        return *m_window;
    }

    // Members are destroyed in reverse order, so the folder with the log outlasts the process that
    // writes to it.
    TestSupport::TemporaryFolder m_folder;
    QString m_log;
    QProcess m_systemd;
    std::unique_ptr<RVMainController> m_window;
};

TEST_F(ServiceControl, TheStartButtonStartsTheUnitThroughTheManagerAndTheWindowFollowsTheDaemon)
{
    startSystemd("runs");
    RVRavlodStateView *state = window().stateView();
    ASSERT_EQ(window().mainPage(), QStringLiteral("noRavlod"));
    ASSERT_TRUE(state->startButton()->isVisible());
    state->startButton()->click();
    // Only the daemon's unit, in the mode "replace"; nothing else is ever handed to the manager.
    EXPECT_TRUE(waitUntil([this] { return window().mainPage() == QLatin1String("main"); }, 30000));
    // A log line holds the method, the unit and the mode; the count below makes sure that one
    // click leads to one request.
    EXPECT_TRUE(systemdCalls().contains(QStringLiteral("StartUnit KXRavlod.service replace\n")));
    EXPECT_EQ(systemdCalls().count(QStringLiteral("StartUnit")), 1);
    EXPECT_FALSE(state->errorLabel()->isVisible());
}

TEST_F(ServiceControl, AJobThatEndsFailedIsShownWithItsReason)
{
    // Accepted by the manager, failed as a job: a failure, told on the state page.
    for (bool earlyEnd : {false, true}) {
        SCOPED_TRACE(earlyEnd ? "job ends before the answer" : "job ends after the answer");
        startSystemd("start-fails", earlyEnd);
        RVRavlodStateView *state = window().stateView();
        state->startButton()->click();
        ASSERT_TRUE(waitUntil([state] { return state->errorLabel()->isVisibleTo(state); }, 20000));
        // The quotes belong to the message: the job's result is quoted in it, and the bare word
        // elsewhere in the text would not satisfy this.
        EXPECT_TRUE(state->errorLabel()->text().contains(QStringLiteral("\"failed\""))) << qPrintable(state->errorLabel()->text());
        EXPECT_TRUE(state->startButton()->isEnabled());
        EXPECT_EQ(state->messageLabel()->text(), QStringLiteral("Ravlo Background Service is not running"));
        // The manager must be gone before startSystemd() can reuse the process object, and a fresh
        // window starts without the error label of this round.
        m_systemd.terminate();
        m_systemd.waitForFinished(20000);
        m_window.reset();
    }
}

TEST_F(ServiceControl, ARefusedStartAndAnAbsentManagerAreFailuresNotSilence)
{
    startSystemd("start-refused");
    RVRavlodStateView *state = window().stateView();
    state->startButton()->click();
    ASSERT_TRUE(waitUntil([state] { return state->errorLabel()->isVisibleTo(state); }, 20000));
    // The text comes from the manager's refusal, so the label has to pass on the error reply and
    // not just a general failure.
    EXPECT_TRUE(state->errorLabel()->text().contains(QStringLiteral("refuses to start")));

    // No manager on the bus at all.
    m_systemd.terminate();
    m_systemd.waitForFinished(20000);
    RVServiceJob job(QDBusConnection::sessionBus());
    std::optional<RVServiceJob::Outcome> outcome;
    // Connected before run(), so that an outcome reported at once is not missed. The empty
    // optional means that nothing has been reported yet.
    QObject::connect(&job, &RVServiceJob::finished, &job, [&](RVServiceJob::Outcome o, const QString &) { outcome = o; });
    job.run(RVServiceJob::Action::Start, QStringLiteral("KXRavlod.service"), 5000);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
    // Without a manager the job has to fail by itself within the wait, with a reason that can be
    // shown.
    EXPECT_EQ(*outcome, RVServiceJob::Outcome::Failed);
    EXPECT_FALSE(job.reason().isEmpty());
}

// The unit's state never settles in this mode, so only the job's end signal can end the job;
// the connection is the one the programs use. A signal of the same job sent by another peer is
// not believed.
TEST_F(ServiceControl, TheJobsEndIsHeardFromItsSignalAndOnlyFromTheManager)
{
    for (bool earlyEnd : {false, true}) {
        SCOPED_TRACE(earlyEnd ? "job ends before the answer" : "job ends after the answer");
        startSystemd("signal-only", earlyEnd);
        for (auto action : {RVServiceJob::Action::Start, RVServiceJob::Action::Stop}) {
            // A new job object for each action, so no state of the Start run can help the Stop
            // run.
            RVServiceJob job(RVServiceControl::defaultBus());
            std::optional<RVServiceJob::Outcome> outcome;
            QObject::connect(&job, &RVServiceJob::finished, &job, [&](RVServiceJob::Outcome o, const QString &) { outcome = o; });
            job.run(action, QStringLiteral("KXRavlod.service"), 8000);
            ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 15000));
            // With a state that never settles, Done can only come from the signal; a job that
            // missed it would end as TimedOut.
            EXPECT_EQ(*outcome, RVServiceJob::Outcome::Done) << qPrintable(job.reason());
        }
        m_systemd.terminate();
        m_systemd.waitForFinished(20000);
    }

    // A job that never ends, and another peer announcing its end: still a time-out.
    startSystemd("hangs");
    RVServiceJob job(RVServiceControl::defaultBus());
    std::optional<RVServiceJob::Outcome> outcome;
    QObject::connect(&job, &RVServiceJob::finished, &job, [&](RVServiceJob::Outcome o, const QString &) { outcome = o; });
    job.run(RVServiceJob::Action::Stop, QStringLiteral("KXRavlod.service"), 3000);
    // Once the manager has answered, so that the job's number is known.
    ASSERT_TRUE(waitUntil([&] { return !job.jobPath().isEmpty(); }, 10000));
    // A connection of its own has its own unique name on the bus, so these signals differ from the
    // manager's in their sender and in nothing else that matters.
    QDBusConnection liar = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service-job-liar"));
    // The test does not rely on the number the manager gave to the job and announces several low
    // ones.
    for (int number = 1; number <= 3; ++number) {
        QDBusMessage end = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/systemd1"),
                                                      QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("JobRemoved"));
        // The arguments follow systemd's JobRemoved signal: the job's number, its object path, the
        // unit and the result.
        end << uint(number) << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(number)))
            << QStringLiteral("KXRavlod.service") << QStringLiteral("done");
        liar.send(end);
    }
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
    // Had one of the signals been believed, the outcome would be Done well before the time limit.
    EXPECT_EQ(*outcome, RVServiceJob::Outcome::TimedOut);
    // Named connections are kept by Qt for the whole process until they are removed by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("service-job-liar"));
}

TEST_F(ServiceControl, AJobThatNeverEndsTimesOut)
{
    startSystemd("hangs");
    RVServiceJob job(QDBusConnection::sessionBus());
    std::optional<RVServiceJob::Outcome> outcome;
    QObject::connect(&job, &RVServiceJob::finished, &job, [&](RVServiceJob::Outcome o, const QString &) { outcome = o; });
    // The job's own limit is far below the wait that follows, so it is the job that gives up and
    // not the test.
    job.run(RVServiceJob::Action::Stop, QStringLiteral("KXRavlod.service"), 1500);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 10000));
    EXPECT_EQ(*outcome, RVServiceJob::Outcome::TimedOut);
}

TEST_F(ServiceControl, InUserModeTheButtonStartsTheDaemonProgram)
{
    // No manager is started here. The click reaches the daemon program only in user mode, so
    // anything else should stop the test at once.
    ASSERT_TRUE(RVRavlodLauncher::isUserMode());
    qputenv("RAVLO_DAEMON_PROGRAM", RAVLO_BINARY_DIR "/bin/KXRavlod");
    window().stateView()->startButton()->click();
    EXPECT_TRUE(waitUntil([this] { return window().mainPage() == QLatin1String("main"); }, 30000));

    // A program that is not there is told, not ignored.
    m_window.reset();
    const QString pid = daemonOwnerPid();
    // Besides proving that the button started a daemon, this keeps an empty id, which converts to
    // 0, away from kill().
    ASSERT_FALSE(pid.isEmpty());
    ::kill(pid.toInt(), SIGTERM);
    // The second window has to come up without a daemon, otherwise there would be no failed start
    // to show.
    ASSERT_TRUE(waitUntil([] { return daemonOwnerPid().isEmpty(); }, 20000));
    qputenv("RAVLO_DAEMON_PROGRAM", "/nonexistent/KXRavlod");
    RVRavlodStateView *state = window().stateView();
    state->startButton()->click();
    ASSERT_TRUE(waitUntil([state] { return state->errorLabel()->isVisibleTo(state); }, 10000));
    EXPECT_TRUE(state->errorLabel()->text().contains(QStringLiteral("/nonexistent/KXRavlod")));
}

} // namespace

TEST_F(ServiceControl, APreferencesRequestThatFailsIsAnAlertNamingWhatFailed)
{
    startSystemd("start-fails");
    RVPreferencesPanelController *preferences = RVPreferencesPanelController::preferencesPanelController();
    preferences->showPanel();
    // Simulated mouse input needs a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences));
    QPushButton *button = preferences->startStopRavlodButton();
    ASSERT_EQ(button->text(), QStringLiteral("Restart Background Service"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([preferences] { return preferences->serviceFailureAlert() != nullptr; }, 30000));
    QMessageBox *alert = preferences->serviceFailureAlert();
    EXPECT_EQ(alert->text(), QStringLiteral("Unable to start Ravlo Background Service"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Ravlo Backup is unable to start Ravlo Background Service. Please contact Ravlo Support."));
    // The general text stays the same for each failure; the job's result goes to the details,
    // where support can find it.
    EXPECT_TRUE(alert->detailedText().contains(QStringLiteral("failed"))) << qPrintable(alert->detailedText());
    EXPECT_TRUE(button->isEnabled());
    // Return presses the default button. The alert must then be forgotten by the panel as well, so
    // that serviceFailureAlert() gives null.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([preferences] { return preferences->serviceFailureAlert() == nullptr; }));
    QPointer<RVPreferencesPanelController> guard(preferences);
    preferences->closeWindow();
    // Waits until the panel has deleted itself, so that a later test does not meet a window that
    // is half closed.
    waitUntil([&] { return guard.isNull(); });
}
