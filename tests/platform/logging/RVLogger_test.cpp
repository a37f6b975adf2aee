/*
 * Drives the shared logger against a temporary folder, then reads the file back to see what was
 * written. One test covers level filtering, writes from several threads, level limits, file
 * permissions and calls after closing; the other covers the escaping of control characters. Each
 * starts with initLogger, which fixes the folder and the file name, before taking the logger from
 * getLogger.
 */
#include "platform/logging/RVLogger.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

TEST(RVLogger, WritesLinesAtOrAboveTheLevelFromManyThreads)
{
    TestSupport::TemporaryFolder folder;
    RVLoggerCfg::initLogger(QStringLiteral("Unit"), folder.filePath(QStringLiteral("Logs")), false);
    RVLogger &logger = RVLoggerCfg::getLogger();
    EXPECT_EQ(logger.logFilePath(), folder.filePath(QStringLiteral("Logs/Unit.log")));
    // With the level at Warn the info record must be dropped, while the error records from the
    // threads pass.
    logger.setLevel(RVLogger::Warn);
    EXPECT_FALSE(logger.isInfoEnabled());
    RVLOG_INFO(QStringLiteral("hidden"));
    std::vector<std::thread> threads;
    // Four threads write 50 records each, which gives the 200 lines counted below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                RVLOG_ERROR(QStringLiteral("line %1-%2").arg(t).arg(i));
        });
    for (auto &t : threads)
        t.join();
    // Numbers beyond the known levels are brought to the nearest end: 5 reads back as Debug and 99
    // as Fatal.
    logger.setLevel(5);
    EXPECT_EQ(logger.getLevel(), RVLogger::Debug);
    logger.setLevel(99);
    EXPECT_EQ(logger.getLevel(), RVLogger::Fatal);
    logger.setLevel(RVLogger::Info);

    QFile file(logger.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_EQ(lines.size(), 201);  // 200 lines and the empty tail
    EXPECT_FALSE(lines.join().contains("hidden"));
    EXPECT_TRUE(lines.at(0).contains("ERROR"));
    struct stat st{};
    ASSERT_EQ(stat(QFile::encodeName(logger.logFilePath()).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 lets the owner alone read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    logger.close();
    // A closed logger still takes calls (they go to standard error).
    RVLOG_ERROR(QStringLiteral("after close"));
}

// Whatever a message carries (a name from a client, a server's answer), it stays one record on
// one line, and reads back as what it was.
TEST(RVLogger, MessagesAreOneLineWithTheirControlCharactersEscaped)
{
    TestSupport::TemporaryFolder folder;
    RVLoggerCfg::initLogger(QStringLiteral("Escapes"), folder.filePath(QStringLiteral("Logs")), false);
    RVLogger &logger = RVLoggerCfg::getLogger();
    // The message mixes a forged second record with control characters, a line separator and a
    // text direction override. Quotes, accented letters, the Chinese character and the emoji must
    // come through unchanged.
    RVLOG_INFO(QStringLiteral("plan \"a\n2026-01-01T00:00:00Z [1] ERROR x.cpp:1 f: forged\" b\rc\td\x1b[2Je\u2028f\u202eg\x85h é 名 😀 \\n"));
    logger.close();
    QFile file(logger.logFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // One record and the empty piece after its newline make two; a raw newline from the message
    // would make three.
    ASSERT_EQ(lines.size(), 2);
    // Just the end is compared, because the start of a record varies from run to run.
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral(
        "plan \"a\\n2026-01-01T00:00:00Z [1] ERROR x.cpp:1 f: forged\" b\\rc\\td\\x1b[2Je\\u2028f\\u202eg\\x85h é 名 😀 \\n").toUtf8()))
        << lines.at(0).toStdString();
    EXPECT_EQ(RVLogger::printable(QStringLiteral("plain text / path")), QStringLiteral("plain text / path"));
}
