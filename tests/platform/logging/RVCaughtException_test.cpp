/*
 * Checks the text made from a caught exception, first by comparing strings in a table and then by
 * throwing, logging and reading the log file back. Both tests expect one layout: a lead sentence,
 * the exception name, then the reason, whose label stays even when there is no reason. The logging
 * test has to call initLogger before the macros run, since the file it later reads is the one the
 * shared logger was set up with.
 */
#include "platform/logging/RVCaughtException.h"
#include "kit/info/RVException.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(RVCaughtException, TextsOfEachKindOfFailure)
{
    const RVException named(QStringLiteral("RVCopyFailedException"), QStringLiteral("disk full"));
    const RVException unnamedReason(QStringLiteral("RVInternalException"));
    // The two escaped bytes are é in UTF-8, so the row using this passes if the exception's bytes
    // are decoded as UTF-8. Its expected name is std::exception, although the object is a
    // std::runtime_error.
    const std::runtime_error standard("caf\xc3\xa9 gone");
    // Texts holding %-markers are taken as they stand, never substituted again.
    const RVException markers(QStringLiteral("%1"), QStringLiteral("%2 %3"));
    const struct {
        QString got;
        QString expected;
    } cases[] = {
        {RVCaughtException::text(named), QStringLiteral("Exception caught. Exception name:RVCopyFailedException reason:disk full")},
        {RVCaughtException::text(unnamedReason), QStringLiteral("Exception caught. Exception name:RVInternalException reason:")},
        {RVCaughtException::text(standard), QStringLiteral("Exception caught. Exception name:std::exception reason:caf\u00e9 gone")},
        {RVCaughtException::text(QStringLiteral("Exception caught while counting files."), standard),
         QStringLiteral("Exception caught while counting files. Exception name:std::exception reason:caf\u00e9 gone")},
        {RVCaughtException::text(QStringLiteral("%1 x"), markers), QStringLiteral("%1 x Exception name:%1 reason:%2 %3")},
        {RVCaughtException::text(QStringLiteral("Exception caught."), QStringLiteral("org.x.Error"), QStringLiteral("Get: no")),
         QStringLiteral("Exception caught. Exception name:org.x.Error reason:Get: no")},
        {RVCaughtException::unknownText(RVCaughtException::caught()), QStringLiteral("Exception caught. Exception name:unknown reason:")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(RVCaughtException, LogsAtTheCatchingLine)
{
    TestSupport::TemporaryFolder folder;
    RVLoggerCfg::initLogger(QStringLiteral("Caught"), folder.filePath(QStringLiteral("Logs")), false);
    int line = 0;
    try {
        throw RVException(QStringLiteral("RVAbortedException"), QStringLiteral("stopped"));
    } catch (const RVException &e) {
        // The macro must stay on the very next line: __LINE__ + 1 is the number the log is
        // searched for, so anything put between the two breaks the test.
        line = __LINE__ + 1;
        RVLOG_CAUGHT(e);
    }
    try {
        // An int matches no exception class, so the catch has no name or reason to take from it.
        throw 7;
    } catch (...) {
        RVLOG_CAUGHT_UNKNOWN(QStringLiteral("Exception caught while reading."));
    }
    // The file is read before close(), so the records must have reached it by the time the macros
    // return.
    QFile file(RVLoggerCfg::getLogger().logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    RVLoggerCfg::getLogger().close();
    // The space after the number stops a line such as 46 from matching 460.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR RVCaughtException_test.cpp:%1 ").arg(line))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral(": Exception caught. Exception name:RVAbortedException reason:stopped\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(": Exception caught while reading. Exception name:unknown reason:\n")));
}
