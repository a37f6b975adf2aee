// One application per user: a second launch hands over to the first and ends.
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

// Runs the real program twice in the same environment and checks that the second process ends
// normally with code 0 while the first goes on. The second starts only once the first owns its
// name on the session bus, or the two could race for it. A temporary home keeps their files apart
// from the user's own.
TEST(SingleInstance, ASecondLaunchEndsAndLeavesTheFirst)
{
    const QString program = QStringLiteral(RAVLO_BINARY_DIR "/bin/Sorvane");
    TestSupport::TemporaryFolder home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A leak report at exit would make the exit code nonzero and spoil the comparison with 0
    // below.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted());
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    const QString name = QStringLiteral("com.ravlo.Sorvane.Application");
    ASSERT_TRUE(BusTestSupport::waitUntil([&] { return bus->isServiceRegistered(name).value(); }, 20000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first made its per-user folders and log.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".local/share/Ravlo/Sorvane/Logs/Sorvane.log"))));

    // Waits for the end, so the process is gone before its home folder is removed.
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
}
