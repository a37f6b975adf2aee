// The switches the end-to-end tests steer the daemon by reach the daemon built for the tests
// only: the program that is installed obeys none of them, whatever the build options.
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(TestSwitches, OnlyTheDaemonBuiltForTheTestsObeysThem)
{
    const struct {
        const char *what;
        QString program;
        bool obeys;
    } daemons[] = {
        {"the installed daemon", TestSupport::DaemonSession::installedDaemon(), false},
        {"the daemon built for the tests", TestSupport::DaemonSession::daemonForTests(), true},
    };
    for (const auto &d : daemons) {
        SCOPED_TRACE(d.what);
        TestSupport::TemporaryFolder folder;
        TestSupport::DaemonSession session(folder.path());
        session.setDaemonProgram(d.program);
        const QString lost = folder.filePath(QStringLiteral("lost"));
        QDir().mkpath(lost);
        // Events lost on purpose below a folder: the daemon says so in its log as it starts.
        session.setEnvironment(QStringLiteral("RAVLO_LOSE_EVENTS_BELOW"), lost);
        session.setEnvironment(QStringLiteral("RAVLO_CONNECTION_CHECK_MS"), QStringLiteral("50"));
        session.setEnvironment(QStringLiteral("RAVLO_RETRY_DELAY_S"), QStringLiteral("0"));
        const QString started = session.start();
        ASSERT_TRUE(started.isEmpty()) << qPrintable(started);
        // Once it says it is initialized, the log holds everything said while starting.
        const QString logPath = session.root() + QStringLiteral("/var/log/ravlo/Ravlod.log");
        QString log;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(50)) {
            log = readAll(logPath);
            if (log.contains(QStringLiteral("Initialization done")))
                break;
        }
        ASSERT_TRUE(log.contains(QStringLiteral("Initialization done"))) << qPrintable(log);
        EXPECT_EQ(log.contains(QStringLiteral("will be lost on purpose")), d.obeys) << qPrintable(log);
        EXPECT_TRUE(session.stopDaemon());
    }
}
