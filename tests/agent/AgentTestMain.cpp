// Entry point of the agent's tests: a private bus of the program's own (started before any
// connection is made, so that the agent's shared connections use it), the user's files in a
// temporary home, and a widgets application under the offscreen platform.

#include "tests/agent/AgentTestSession.h"
#include "tests/support/RefusedConnections.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

namespace AgentTest {

TestSupport::TemporaryFolder &folder()
{
    static TestSupport::TemporaryFolder folder;
    return folder;
}

TestSupport::DaemonSession &session()
{
    static TestSupport::DaemonSession session(folder().path());
    return session;
}

bool isInnerRun()
{
    return !qEnvironmentVariableIsEmpty(kInnerRun);
}

} // namespace AgentTest

int main(int argc, char **argv)
{
    if (AgentTest::isInnerRun()) {
        // A case run again by an outer one as another account, on the outer program's bus and
        // daemon, which its environment names.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        TestSupport::failOnRefusedConnections();
        return RUN_ALL_TESTS();
    }
    ::chmod(AgentTest::folder().path().toLocal8Bit().constData(), 0755);
    const QString failed = AgentTest::session().startBus();
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot start the test bus: %s\n", qPrintable(failed));
        return 1;
    }
    const QProcessEnvironment env = AgentTest::session().environment();
    qputenv("DBUS_SESSION_BUS_ADDRESS", env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    qputenv("RAVLO_BUS", "session");
    qunsetenv("RAVLO_DBUS_NAME");
    qputenv("RAVLO_SYSTEMD_BUS", "session");
    // A tray host for the status item, there before the application looks for one.
    static QProcess watcher;
    watcher.setProcessEnvironment(env);
    watcher.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/status_notifier_watcher.py"),
                                                       AgentTest::folder().filePath(QStringLiteral("status-notifier.log"))});
    watcher.waitForReadyRead(20000);
    const QString home = AgentTest::folder().filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    // Listing the tests (ctest's discovery) runs without the tests' environment: no display then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    TestSupport::failOnRefusedConnections();
    const int status = RUN_ALL_TESTS();
    watcher.kill();
    watcher.waitForFinished(5000);
    return status;
}
