#include "UploadFixture.h"

#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferTransaction.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// An operation that ends in a chosen state and can run a hook while it executes.
class ScriptedOperation : public RVTransferOperation {
public:
    explicit ScriptedOperation(int32_t outcome, std::function<void()> during = {}) : m_outcome(outcome), m_during(std::move(during)) {}
    void execute() override
    {
        setState(RVTransferStateTransferring);
        if (m_during)
            m_during();
        setState(m_outcome);
    }
    int32_t m_outcome;
    std::function<void()> m_during;
};

struct Recorder : RVTransferTransactionCallbacks {
    void transferTransactionTransferredBytes(RVTransferTransaction &, bool) override { ++progress; }
    void transferTransaction_performedOperation(RVTransferTransaction &, const RVTransferOperationPtr &) override { ++performed; }
    void transferTransactionIsAboutToBeCommited(RVTransferTransaction &) override { ++committed; }
    void transferTransaction_operationFailed(RVTransferTransaction &, const RVTransferOperationPtr &) override { ++failed; }
    int progress = 0, performed = 0, committed = 0, failed = 0;
};

} // namespace

TEST(RVTransferTransaction, SortsOutcomesAndStopsBetweenOperationsOnPause)
{
    Recorder recorder;
    RVTransferTransaction empty;
    empty.setDelegate(&recorder);
    empty.commit();
    EXPECT_EQ(empty.state(), RVTransferTransaction::Completed);
    EXPECT_EQ(recorder.committed, 1);

    Recorder r;
    RVTransferTransaction t;
    t.setDelegate(&r);
    std::vector<RVTransferOperationPtr> ops{
        std::make_shared<ScriptedOperation>(RVTransferStateSucceeded),
        std::make_shared<ScriptedOperation>(RVTransferStateFailed, [&t] { t.pause(); }),
        std::make_shared<ScriptedOperation>(RVTransferStateFailedNoRetry),
        std::make_shared<ScriptedOperation>(RVTransferStateAborted),
        std::make_shared<ScriptedOperation>(RVTransferStateSucceeded)};
    t.performOperations(ops);
    t.commit();
    EXPECT_EQ(t.state(), RVTransferTransaction::Paused);
    EXPECT_EQ(t.completedOperations().size(), 1u);
    EXPECT_EQ(t.failedOperations().size(), 1u);
    EXPECT_EQ(t.pendingOperations().size(), 3u);
    EXPECT_EQ(r.committed, 1);
    t.resume();
    EXPECT_EQ(t.state(), RVTransferTransaction::Completed);
    EXPECT_EQ(t.completedOperations().size(), 2u);
    EXPECT_EQ(t.failedOperationsNoRetry().size(), 1u);
    EXPECT_EQ(r.performed, 2);
    EXPECT_EQ(r.failed, 2); // the aborted one is in no list and causes no callback
    EXPECT_EQ(r.committed, 2);
    t.abort(); // a completed transaction is left alone
    EXPECT_EQ(t.state(), RVTransferTransaction::Completed);

    // Paused before it runs: a commit waits for the resume.
    Recorder later;
    RVTransferTransaction waiting;
    waiting.setDelegate(&later);
    waiting.performOperation(std::make_shared<ScriptedOperation>(RVTransferStateSucceeded));
    waiting.pause();
    waiting.commit();
    EXPECT_EQ(later.committed, 0);
    waiting.resume();
    EXPECT_EQ(later.performed, 1);
    EXPECT_EQ(waiting.state(), RVTransferTransaction::Completed);
}

TEST(RVTransferTransaction, AbortStopsTheRunningUpload)
{
    UploadFixture f;
    f.writeSource(QByteArray(4 * 1024 * 1024, 'q'), 0);
    auto upload = f.makeUpload(0);
    RVTransferTransaction t;
    Recorder r;
    t.setDelegate(&r);
    std::thread stopper;
    upload->setStepHook([&t, &stopper](RVUploadStep step) {
        if (step == RVUploadStep::MidCopy)
            stopper = std::thread([&t] { t.abort(); });
        if (step == RVUploadStep::MidCopy)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    t.performOperation(upload);
    t.performOperation(std::make_shared<ScriptedOperation>(RVTransferStateSucceeded));
    t.commit();
    if (stopper.joinable())
        stopper.join();
    for (int i = 0; i < 50 && t.state() == RVTransferTransaction::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.state(), RVTransferTransaction::Aborted);
    EXPECT_EQ(upload->state(), RVTransferStateAborted);
    EXPECT_EQ(r.performed + r.failed, 0);
    EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/report.txt")));
    EXPECT_TRUE(f.strayFiles().isEmpty());
}

TEST(RVFileMonitor, FlagsChangesOfWatchedFilesOnly)
{
    TestSupport::TemporaryFolder folder;
    RVFileMonitor monitor;
    EXPECT_FALSE(monitor.watchFD(-1));
    EXPECT_FALSE(monitor.probeFD(-1));
    struct Case {
        const char *what;
        std::function<void(const QString &)> action;
        bool changed;
    };
    const Case cases[] = {
        {"read only", [](const QString &p) { QFile f(p); f.open(QIODevice::ReadOnly); f.readAll(); }, false},
        {"written", [](const QString &p) { QFile f(p); f.open(QIODevice::Append); f.write("x"); }, true},
        {"renamed", [](const QString &p) { QFile::rename(p, p + QStringLiteral(".moved")); }, true},
        {"deleted", [](const QString &p) { QFile::remove(p); }, true},
    };
    for (const Case &c : cases) {
        const QString path = folder.filePath(QString::fromLatin1(c.what));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
        f.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
        ASSERT_TRUE(monitor.watchFD(fd));
        c.action(path);
        EXPECT_EQ(monitor.probeFD(fd), c.changed) << c.what;
        monitor.unwatchFD(fd);
        ::close(fd);
        // The number comes back for another file with a clear flag.
        const QString other = folder.filePath(QStringLiteral("other"));
        QFile o(other);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.close();
        const int again = ::open(QFile::encodeName(other).constData(), O_PATH | O_CLOEXEC);
        ASSERT_TRUE(monitor.watchFD(again));
        EXPECT_FALSE(monitor.probeFD(again));
        monitor.unwatchFD(again);
        ::close(again);
    }
}

TEST(RVMetadataChangedOperation, AppendsToTheCurrentVersionOrFailsWithoutOne)
{
    UploadFixture f;
    auto metadata = RVFileMetadataInfo::fileMetadataInfo();
    metadata->generateId();
    auto op = RVMetadataChangedOperation::operation();
    op->setPath(f.source());
    op->setDestPath(f.destPath());
    op->setDeviceFileManager(f.manager);
    op->setFileMetadataInfo(metadata);
    op->execute();
    EXPECT_EQ(op->state(), RVTransferStateFailed);
    ASSERT_TRUE(op->errInfo());
    EXPECT_EQ(op->errInfo()->message(), QStringLiteral("Cannot add metadata version because there is no existing version"));

    ASSERT_EQ(f.upload("one", 0), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload("two", 1), RVTransferStateSucceeded);
    auto again = RVMetadataChangedOperation::operation();
    again->setPath(f.source());
    again->setDestPath(f.destPath());
    again->setDeviceFileManager(f.manager);
    again->setFileMetadataInfo(metadata);
    again->execute();
    EXPECT_EQ(again->state(), RVTransferStateSucceeded);
    EXPECT_EQ(again->versionsCount(), 2u);
    const auto list = f.readList();
    EXPECT_EQ(list->lastVersion()->metadata()->size(), 1);
    EXPECT_EQ(list->lastVersion()->metadata()->first()->id(), metadata->id());
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{"one", "two"}));
}
