/*
 * Tests the helper that runs a callable, returning true when it finishes and false after logging a
 * named or standard exception. The log goes to a temporary folder and is searched for lines built
 * from this test's own line numbers. A thrown value of another type passes through to the caller.
 */
#include "kit/info/RVLoggedFailures.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QString readLog()
{
    QFile file(RVLoggerCfg::getLogger().logFilePath());
    // An unreadable log gives a null string, in which the searches below find nothing.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(RVLoggedFailures, LogsEachFailureAtTheCallersLineAndGoesOn)
{
    TestSupport::TemporaryFolder folder;
    RVLoggerCfg::initLogger(QStringLiteral("Logged"), folder.filePath(QStringLiteral("Logs")), false);

    int ran = 0;
    EXPECT_TRUE(RVLoggedFailures::run([&] { ++ran; }));
    EXPECT_EQ(ran, 1);

    // __LINE__ + 1 is the line of the call, so each call must stay directly below its constant.
    const int namedLine = __LINE__ + 1;
    EXPECT_FALSE(RVLoggedFailures::run([] { RVException::raise(QStringLiteral("RVCopyFailedException"), QStringLiteral("disk full")); }));
    const int standardLine = __LINE__ + 1;
    EXPECT_FALSE(RVLoggedFailures::run([] { throw std::runtime_error("gone"); }));

    const QString log = readLog();
    // Closing comes before the temporary folder is destroyed at the end of the test.
    RVLoggerCfg::getLogger().close();
    // The line names the calling function and line, not the helper's.
    const QString named = QStringLiteral("ERROR RVLoggedFailures_test.cpp:%1 TestBody: "
                                         "Exception caught. Exception name:RVCopyFailedException reason:disk full\n")
                              .arg(namedLine);
    // A standard exception has no name of its own, so it is logged as std::exception with its
    // what() text as the reason.
    const QString standard = QStringLiteral("ERROR RVLoggedFailures_test.cpp:%1 TestBody: "
                                            "Exception caught. Exception name:std::exception reason:gone\n")
                                 .arg(standardLine);
    EXPECT_TRUE(log.contains(named)) << qPrintable(log);
    EXPECT_TRUE(log.contains(standard)) << qPrintable(log);
}

TEST(RVLoggedFailures, PassesOnWhatIsNeitherNamedNorStandard)
{
    EXPECT_THROW(RVLoggedFailures::run([] { throw 7; }), int);
}
