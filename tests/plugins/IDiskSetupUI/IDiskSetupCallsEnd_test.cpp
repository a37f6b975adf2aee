// The application quitting while the online disk's server holds a request of the set-up (the
// account check): the request ends, its thread is joined, and the process ends at once and
// cleanly instead of leaving a thread running while the globals are torn down.
#include "IDiskSetupFixture.h"

#include "platform/threads/RVAppThreads.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <iostream>
#include <string>

using namespace IDiskSetupTest;

namespace {

// The server holds each request this long; each bound below is well under it.
constexpr int kStallSeconds = 30;
constexpr int kPromptMs = 10000;

const char kExitChildVariable[] = "RAVLO_IDISK_EXIT_CHILD";

int propfindsSeen(WebDAVServer &server)
{
    return QJsonDocument::fromJson(server.counts()).object().value(QStringLiteral("PROPFIND")).toInt();
}

TEST_F(IDiskSetupFixture, TheApplicationQuittingWhileTheServerHoldsAnAccountCheckEndsAtOnceAndCleanly)
{
    ASSERT_TRUE(m_server.inject(QStringLiteral(R"({"method": "PROPFIND", "stall": %1, "count": -1})").arg(kStallSeconds).toUtf8()));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();   // with the server's authority
    env.insert(QLatin1String(kExitChildVariable), m_server.address());
    env.insert(QStringLiteral("RAVLO_IDISK_EXIT_USER"), m_server.user());
    env.insert(QStringLiteral("RAVLO_IDISK_EXIT_PASSWORD"), m_server.password());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=IDiskSetupAtExit.DISABLED_AnAccountCheckIsUnderWayAsTheApplicationEnds")});
    ASSERT_TRUE(child.waitForStarted());
    const bool held = QTest::qWaitFor([&] { return propfindsSeen(m_server) > 0 || child.state() == QProcess::NotRunning; }, 20000)
                      && propfindsSeen(m_server) > 0;
    // The child quits once its input closes.
    child.closeWriteChannel();
    QElapsedTimer quitting;
    quitting.start();
    const bool ended = child.waitForFinished(2 * kStallSeconds * 1000);
    const qint64 tookMs = quitting.elapsed();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(held) << "the check never reached the server\n" << qPrintable(out);
    ASSERT_TRUE(ended) << qPrintable(out);
    EXPECT_LT(tookMs, kPromptMs) << "quitting waited for the server\n" << qPrintable(out);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << qPrintable(out);
    for (const char *fault : {"destroying locked mutex", "Sanitizer", "runtime error"})
        EXPECT_FALSE(out.contains(QLatin1String(fault))) << qPrintable(out);
}

// The child: an add sheet owned, as in the application, by an object that lives to the end,
// starts its account check and the test returns while the server holds it.
TEST(IDiskSetupAtExit, DISABLED_AnAccountCheckIsUnderWayAsTheApplicationEnds)
{
    if (qEnvironmentVariableIsEmpty(kExitChildVariable))
        GTEST_SKIP() << "runs in the process started by the test above";
    auto *add = new RViDiskAddController(strings(), QCoreApplication::instance());
    add->setDeviceSettings({{QStringLiteral("host"), qEnvironmentVariable(kExitChildVariable)},
                            {QStringLiteral("userName"), qEnvironmentVariable("RAVLO_IDISK_EXIT_USER")},
                            {QStringLiteral("password"), qEnvironmentVariable("RAVLO_IDISK_EXIT_PASSWORD")}});
    add->onBackupFilesTo();
    ASSERT_TRUE(add->isValidating());
    ASSERT_EQ(RVAppThreads::running(), 1);
    std::string line;
    std::getline(std::cin, line);   // until the parent closes our input
}

} // namespace
