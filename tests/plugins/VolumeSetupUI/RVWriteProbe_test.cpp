/*
 * Runs the write check against real folders and compares what lies in them before and after, so
 * that a leftover probe file or a changed neighbour shows up. One test gives it a writable folder
 * holding names close to the probe's own; the other gives it a missing path, a plain file and a
 * folder without write permission. The permission case runs in a forked child, which can give up
 * root for good while the parent keeps it, and the verdict comes back as the child's exit status.
 */
#include "plugins/VolumeSetupUI/RVWriteProbe.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden is needed because the names of interest start with a dot, and System because QDir lists a
// link whose target is missing only with that flag. Sorting by name lets two listings be compared
// directly.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(RVWriteProbe, LeavesWhatWasThereUntouched)
{
    // A user's file of the old probe name and a planted link of that name pointing at a file
    // outside: the test writes neither and removes neither.
    TemporaryFolder temp;
    const QString folder = temp.filePath(QStringLiteral("dest"));
    const QString other = temp.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(other));
    writeFile(folder + QStringLiteral("/.RavloTmp"), "my notes");
    writeFile(other + QStringLiteral("/precious"), "do not truncate");
    ASSERT_TRUE(QFile::link(other + QStringLiteral("/precious"), folder + QStringLiteral("/.RavloTmp.link")));
    ASSERT_TRUE(QFile::link(other + QStringLiteral("/absent"), folder + QStringLiteral("/.RavloTmp.dangling")));
    const QStringList before = entries(folder);

    for (int run = 0; run < 3; ++run) {
        const RVWriteProbe::Outcome outcome = RVWriteProbe::run(folder);
        EXPECT_EQ(outcome.result, RVWriteProbe::Result::Ok);
        EXPECT_TRUE(outcome.removed);
        EXPECT_TRUE(outcome.probePath.startsWith(folder + QStringLiteral("/.RavloTmp.")));
    }
    EXPECT_EQ(entries(folder), before);
    EXPECT_EQ(readFile(folder + QStringLiteral("/.RavloTmp")), QByteArray("my notes"));
    EXPECT_EQ(readFile(other + QStringLiteral("/precious")), QByteArray("do not truncate"));
    // The dangling link names "absent" in this folder, so a probe that created its file through
    // the link would add a second entry here.
    EXPECT_EQ(entries(other), QStringList{QStringLiteral("precious")});
}

TEST(RVWriteProbe, FolderThatCannotBeWrittenOrIsMissing)
{
    TemporaryFolder temp;
    EXPECT_EQ(RVWriteProbe::run(temp.filePath(QStringLiteral("missing"))).result, RVWriteProbe::Result::CannotWrite);
    writeFile(temp.filePath(QStringLiteral("file")), "x");
    EXPECT_EQ(RVWriteProbe::run(temp.filePath(QStringLiteral("file"))).result, RVWriteProbe::Result::CannotWrite);

    // A read-only folder, tried by an ordinary account (the tests may run as root, who may
    // write anywhere): refused at the first step, and nothing is left behind.
    const QString folder = temp.filePath(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The account must be able to pass through the parent folder; otherwise EACCES could come from
    // the parent and say nothing about the 0555 folder.
    ASSERT_EQ(chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    std::optional<TestSupport::Account> account;
    if (geteuid() == 0) {
        account = TestSupport::testAccount("ravlo-probe");
        if (!account)
            GTEST_SKIP() << "no test account";
    }
    const QByteArray path = QFile::encodeName(folder);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user last, since a process that has given up root may no longer
        // change its groups. Exit code 3 tells a failed switch apart from a wrong outcome, which
        // gives 1.
        if (account && (setgroups(0, nullptr) != 0 || setresgid(account->gid, account->gid, account->gid) != 0 ||
                        setresuid(account->uid, account->uid, account->uid) != 0))
            _exit(3);
        const RVWriteProbe::Outcome outcome = RVWriteProbe::run(QFile::decodeName(path));
        // _exit ends the child at once, so it neither runs on into the rest of the test nor runs
        // the exit handlers inherited from the parent.
        _exit(outcome.result == RVWriteProbe::Result::CannotWrite && outcome.error == EACCES && outcome.probePath.isEmpty()
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(entries(folder).isEmpty());
    chmod(QFile::encodeName(folder).constData(), 0755);
}
