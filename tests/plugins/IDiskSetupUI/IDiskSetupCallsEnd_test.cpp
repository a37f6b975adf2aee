// The application quitting while the online disk's server holds a request of the set-up (the
// account check): the request ends, its thread is joined, and the process ends at once and
// cleanly instead of leaving a thread running while the globals are torn down.
#include "IDiskSetupFixture.h"

#include "platform/threads/RVAppThreads.h"
#include "tests/support/QuittingChild.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>
#include <string>

using namespace IDiskSetupTest;

namespace {

// The server holds each request this long; the bound below is well under it.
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();   // with the server's authority
    env.insert(QLatin1String(kExitChildVariable), m_server.address());
    env.insert(QStringLiteral("RAVLO_IDISK_EXIT_USER"), m_server.user());
    env.insert(QStringLiteral("RAVLO_IDISK_EXIT_PASSWORD"), m_server.password());
    const TestSupport::QuittingChild child(QStringLiteral("IDiskSetupAtExit.DISABLED_AnAccountCheckIsUnderWayAsTheApplicationEnds"),
                                           env, [&] { return propfindsSeen(m_server) > 0; });
    child.expectEndedPromptlyAndCleanly(kPromptMs);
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
