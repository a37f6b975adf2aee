/*
 * Runs RVTransferTransaction, RVFileMonitor and RVMetadataChangedOperation through their outcomes
 * and checks the states, lists and delegate callbacks they leave behind. For the transaction,
 * scripted operations end in a preset state or run a hook that pauses it, blocks or watches for an
 * abort, while a recorder counts the callbacks. The usual order is delegate, concurrency,
 * operations, then commit, which works through the batch with the calling thread as one of the
 * workers. Threads meet through mutexes, condition variables and atomics, and the waits in the
 * hooks have time limits. The last two tests work on real files.
 */
#include "UploadFixture.h"

#include "daemon/BackupPlan/FileTransfer/RVMetadataChangedOperation.h"
#include "daemon/BackupPlan/FileTransfer/RVTransferTransaction.h"
#include "tests/support/WaitUntil.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <tuple>
#include <thread>
#include <unistd.h>

namespace {

// An operation that ends in a chosen state and can run a hook while it executes.
class ScriptedOperation : public RVTransferOperation {
public:
    // The hook runs between the two state changes, so it sees the operation as transferring.
    // Without a hook the operation goes straight to its outcome.
    explicit ScriptedOperation(int32_t outcome, std::function<void()> during = {}) : m_outcome(outcome), m_during(std::move(during)) {}
    void execute() override
    {
        setState(RVTransferStateTransferring);
        if (m_during)
            m_during();
        // The outcome is read after the hook has returned, so a hook may still replace m_outcome.
        // The abort batch further down depends on this order.
        setState(m_outcome);
    }
    int32_t m_outcome;
    std::function<void()> m_during;
};

// Plain ints are enough here as long as the transaction reports one at a time, even with several
// workers. Failures with and without retry both land in `failed`.
struct Recorder : RVTransferTransactionCallbacks {
    void transferTransactionTransferredBytes(RVTransferTransaction &, bool) override { ++progress; }
    void transferTransaction_performedOperation(RVTransferTransaction &, const RVTransferOperationPtr &) override { ++performed; }
    void transferTransactionIsAboutToBeCommited(RVTransferTransaction &) override { ++committed; }
    void transferTransaction_operationFailed(RVTransferTransaction &, const RVTransferOperationPtr &) override { ++failed; }
    int progress = 0, performed = 0, committed = 0, failed = 0;
};

} // namespace

// The second of five operations pauses the transaction from its own hook, still finishes as
// failed, and leaves three pending. Resume runs those before it returns, so the checks can follow
// directly.
TEST(RVTransferTransaction, SortsOutcomesAndStopsBetweenOperationsOnPause)
{
    Recorder recorder;
    RVTransferTransaction empty;
    empty.setDelegate(&recorder);
    // An empty batch still announces its commit and ends as completed.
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
    // The two kinds of failure are kept in separate lists, one entry each here, though both go
    // through the same callback.
    EXPECT_EQ(t.failedOperationsNoRetry().size(), 1u);
    EXPECT_EQ(r.performed, 2);
    EXPECT_EQ(r.failed, 2); // the aborted one is in no list and causes no callback
    // One announcement belongs to the commit and one to the resume that finished the batch.
    EXPECT_EQ(r.committed, 2);
    t.abort(); // a completed transaction is left alone
    EXPECT_EQ(t.state(), RVTransferTransaction::Completed);

    // Paused before it runs: a commit waits for the resume.
    Recorder later;
    RVTransferTransaction waiting;
    waiting.setDelegate(&later);
    waiting.performOperation(std::make_shared<ScriptedOperation>(RVTransferStateSucceeded));
    waiting.pause();
    // On a paused transaction commit returns without announcing or running anything, but it is
    // remembered: the resume below carries it out with no second commit.
    waiting.commit();
    EXPECT_EQ(later.committed, 0);
    waiting.resume();
    EXPECT_EQ(later.performed, 1);
    EXPECT_EQ(waiting.state(), RVTransferTransaction::Completed);
}

// The abort comes from a second thread while the copy is held at its middle step, so the upload is
// certain to be running. Afterwards neither the target file nor a stray file may remain.
TEST(RVTransferTransaction, AbortStopsTheRunningUpload)
{
    UploadFixture f;
    f.writeSource(QByteArray(4 * 1024 * 1024, 'q'), 0);
    auto upload = f.makeUpload(0);
    RVTransferTransaction t;
    Recorder r;
    t.setDelegate(&r);
    std::thread stopper;
    // The hook takes a raw pointer because the upload itself holds the hook; a captured shared
    // pointer would make the upload keep itself alive.
    upload->setStepHook([&t, &stopper, op = upload.get()](RVUploadStep step) {
        if (step != RVUploadStep::MidCopy)
            return;
        // An abort waits for running operations and this hook is part of one, so a direct call
        // here could wait on itself. The loop below holds the copy for at most 3000 times 10 ms,
        // about 30 seconds.
        stopper = std::thread([&t] { t.abort(); });
        // The copy goes on once the abort has reached it, however late the other thread runs.
        for (int i = 0; i < 3000 && !op->abortRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    t.performOperation(upload);
    t.performOperation(std::make_shared<ScriptedOperation>(RVTransferStateSucceeded));
    t.commit();
    // The thread was started only if the copy reached its middle step, and joining an empty
    // std::thread would throw.
    if (stopper.joinable())
        stopper.join();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return t.state() != RVTransferTransaction::Running; }));
    EXPECT_EQ(t.state(), RVTransferTransaction::Aborted);
    EXPECT_EQ(upload->state(), RVTransferStateAborted);
    // Neither the aborted upload nor the operation queued behind it may be reported.
    EXPECT_EQ(r.performed + r.failed, 0);
    EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/report.txt")));
    EXPECT_TRUE(f.strayFiles().isEmpty());
}

namespace {

// Counts the operations inside execute() at once, and waits (a while at most) until `meet`
// of them are, so that side-by-side runs show whatever the machine's load.
struct Meeting {
    // Guards both counters and serves as the lock for the wait.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    void enter(int meet)
    {
        std::unique_lock lock(mutex);
        // The peak is taken on entry, under the mutex, so even a brief overlap counts.
        most = std::max(most, ++inside);
        changed.notify_all();
        // The limit matters in a correct run too: the count drops as soon as one operation leaves,
        // so the last ones of a batch may find too few partners to reach `meet`.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside >= meet; });
    }
    void leave()
    {
        std::lock_guard lock(mutex);
        --inside;
    }
};

// Fails when two reports reach the delegate at once.
struct ExclusiveRecorder : Recorder {
    std::atomic<bool> busy{false};
    std::atomic<int> overlaps{0};
    void enter()
    {
        // exchange() returns the previous value, so true means another report is still inside.
        if (busy.exchange(true))
            ++overlaps;
        // Staying inside for a moment widens the window in which reports that are not serialised
        // would collide.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        busy = false;
    }
    void transferTransaction_performedOperation(RVTransferTransaction &t, const RVTransferOperationPtr &o) override
    {
        enter();
        Recorder::transferTransaction_performedOperation(t, o);
    }
    void transferTransaction_operationFailed(RVTransferTransaction &t, const RVTransferOperationPtr &o) override
    {
        enter();
        Recorder::transferTransaction_operationFailed(t, o);
    }
};

} // namespace

// Three batches share this test: one that runs to the end with a scope around its workers, one
// paused on the way and resumed, and one aborted while its operations block.
TEST(RVTransferTransaction, RunsOperationsSideBySideInTheGivenScopeAndReportsOneAtATime)
{
    Meeting meeting;
    ExclusiveRecorder r;
    RVTransferTransaction t;
    t.setDelegate(&r);
    std::atomic<int> scopes{0};
    // Every thread has its own copy and lambdas use it without capturing it, so an operation sees
    // the flag set by the scope of its own thread.
    thread_local bool inScope = false;
    std::atomic<int> outsideScope{0};
    const std::thread::id committer = std::this_thread::get_id();
    // The scope wraps a worker's whole run, not a single operation: twelve operations give three
    // calls. It has to call body, since that is where the worker's operations run.
    t.setConcurrency(4, [&scopes](const std::function<void()> &body) {
        ++scopes;
        inScope = true;
        body();
        inScope = false;
    });
    std::vector<RVTransferOperationPtr> ops;
    // Indexes 0, 3, 6 and 9 fail, which gives the 4 failed and 8 completed operations checked
    // below.
    for (int i = 0; i < 12; ++i)
        ops.push_back(std::make_shared<ScriptedOperation>(i % 3 == 0 ? RVTransferStateFailed : RVTransferStateSucceeded, [&] {
            // The committing thread takes operations without entering the scope, so it is
            // excepted.
            if (!inScope && std::this_thread::get_id() != committer)
                ++outsideScope;
            meeting.enter(4);
            meeting.leave();
        }));
    t.performOperations(ops);
    t.commit();
    EXPECT_EQ(t.state(), RVTransferTransaction::Completed);
    EXPECT_EQ(meeting.most, 4);
    EXPECT_EQ(scopes.load(), 3); // the committing thread is the fourth worker
    EXPECT_EQ(outsideScope.load(), 0);
    EXPECT_EQ(t.completedOperations().size(), 8u);
    EXPECT_EQ(t.failedOperations().size(), 4u);
    EXPECT_EQ(r.performed, 8);
    EXPECT_EQ(r.failed, 4);
    EXPECT_EQ(r.committed, 1);
    EXPECT_EQ(r.overlaps.load(), 0);

    // A pause stops every worker before its next operation; the rest runs on resume.
    Recorder paused;
    RVTransferTransaction p;
    p.setDelegate(&paused);
    p.setConcurrency(4);
    std::vector<RVTransferOperationPtr> more;
    for (int i = 0; i < 20; ++i)
        more.push_back(std::make_shared<ScriptedOperation>(RVTransferStateSucceeded, [&p, i] {
            if (i == 1)
                p.pause();
        }));
    p.performOperations(more);
    p.commit();
    EXPECT_EQ(p.state(), RVTransferTransaction::Paused);
    const size_t done = p.completedOperations().size();
    // Operations 0 and 1 were both taken by the time of the pause, and a pause lets running
    // operations finish.
    EXPECT_GE(done, 2u);
    EXPECT_LE(done, 8u); // the four running ones, and at most one more each before they saw it
    // No operation may be lost or listed twice: with 5 done, for example, 15 must still be
    // pending.
    EXPECT_EQ(done + p.pendingOperations().size(), 20u);
    p.resume();
    EXPECT_EQ(p.state(), RVTransferTransaction::Completed);
    EXPECT_EQ(p.completedOperations().size(), 20u);
    EXPECT_EQ(paused.performed, 20);

    // An abort stops every running operation and waits for them.
    Recorder aborted;
    RVTransferTransaction a;
    a.setDelegate(&aborted);
    a.setConcurrency(3);
    std::atomic<int> running{0};
    std::vector<RVTransferOperationPtr> stuck;
    std::vector<std::shared_ptr<ScriptedOperation>> scripted;
    for (int i = 0; i < 6; ++i) {
        auto op = std::make_shared<ScriptedOperation>(RVTransferStateSucceeded);
        // The hook needs the operation's own address, so it is set after construction. It captures
        // a raw pointer because the operation owns the hook, and a shared pointer would form a
        // cycle.
        op->m_during = [raw = op.get(), &running] {
            ++running;
            const QDeadlineTimer limit(10000);
            // The abort changes the state from the other thread, which ends this loop; otherwise
            // the limit of 10 seconds does.
            while (raw->state() == RVTransferStateTransferring && !limit.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Without this, execute() would overwrite the aborted state with success once the hook
            // returns.
            raw->m_outcome = raw->state();
        };
        stuck.push_back(op);
        scripted.push_back(op);
    }
    a.performOperations(stuck);
    std::thread stopper([&] {
        const QDeadlineTimer limit(10000);
        // Waiting for three running operations makes the abort meet all workers busy, which the
        // exact counts below rely on.
        while (running.load() < 3 && !limit.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        a.abort();
    });
    a.commit();
    stopper.join();
    EXPECT_EQ(a.state(), RVTransferTransaction::Aborted);
    // Three of the six were started; the count would be higher if a worker had taken another one
    // after the abort.
    EXPECT_EQ(running.load(), 3);
    int abortedOps = 0;
    for (const auto &op : scripted)
        abortedOps += op->state() == RVTransferStateAborted ? 1 : 0;
    EXPECT_EQ(abortedOps, 3);
    EXPECT_EQ(aborted.performed + aborted.failed, 0);
    // The operations that were not yet taken stay pending: 6 less the 3 aborted ones.
    EXPECT_EQ(a.pendingOperations().size(), 3u);
}

namespace {

// An upload into a named folder. The transaction asks an upload for its source as it takes it
// (under its lock), which notes the order uploads are taken in; another kind of operation is
// noted as it starts. The first `hold` to start wait (a while at most) until that many have
// started, so every worker picks while the others run.
class FolderUpload : public RVTransferOperation {
public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<QString> order;
        int started = 0;
        int hold = 0;
        // Takes the mutex itself, so a caller must not already hold it.
        void note(const QString &name)
        {
            std::lock_guard lock(mutex);
            order.push_back(name);
        }
    };
    FolderUpload(Log &log, QString folder, QString name, bool upload = true)
        : m_log(log), m_folder(std::move(folder)), m_name(std::move(name)), m_upload(upload)
    {
    }
    bool isUpload() const override { return m_upload; }
    QString destinationFolder() const override { return m_upload ? m_folder : QString(); }
    // One call adds one entry, so the size checks in the tests also require the transaction to ask
    // for the source exactly once per upload. The log is held by reference, which lets this const
    // method write to it.
    QString sourcePath() const override
    {
        if (m_upload)
            m_log.note(m_name);
        return m_name;
    }
    void execute() override
    {
        setState(RVTransferStateTransferring);
        // Noted before the start is counted: workers held below are released by that count, so
        // none of them can take a later upload before this name is in the log.
        if (!m_upload)
            m_log.note(m_name);
        std::unique_lock lock(m_log.mutex);
        ++m_log.started;
        m_log.changed.notify_all();
        // `started` only grows, so once `hold` is reached the condition stays true for all
        // waiters, and later operations pass without waiting.
        if (m_log.started <= m_log.hold)
            m_log.changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_log.started >= m_log.hold; });
        lock.unlock();
        setState(RVTransferStateSucceeded);
    }

private:
    Log &m_log;
    QString m_folder, m_name;
    bool m_upload;
};

// Runs the batch with the given number of workers and returns the names in the order they were
// noted. As many operations as there are workers should be able to run together, or the first ones
// sit out the whole time limit.
std::vector<QString> takenOrder(const std::vector<std::tuple<const char *, const char *, bool>> &ops, int workers)
{
    FolderUpload::Log log;
    log.hold = workers;
    RVTransferTransaction t;
    t.setConcurrency(uint32_t(workers));
    std::vector<RVTransferOperationPtr> list;
    for (const auto &[folder, name, upload] : ops)
        list.push_back(std::make_shared<FolderUpload>(log, QLatin1String(folder), QLatin1String(name), upload));
    t.performOperations(list);
    t.commit();
    EXPECT_EQ(t.state(), RVTransferTransaction::Completed);
    EXPECT_EQ(t.completedOperations().size(), ops.size());
    std::lock_guard lock(log.mutex);
    return log.order;
}

} // namespace

// Side-by-side uploads go to different folders where the batch allows it (writers in one folder
// wait on each other), keep their order within a folder, and never pass another kind of work.
TEST(RVTransferTransaction, WorkersSpreadOverFoldersAndKeepTheOrderWithinOne)
{
    const auto spread = takenOrder({{"A", "a1", true}, {"A", "a2", true}, {"A", "a3", true}, {"A", "a4", true},
                                    {"B", "b1", true}, {"B", "b2", true}, {"C", "c1", true}},
                                   3);
    ASSERT_EQ(spread.size(), 7u);
    // The second worker passes over a2 to a4 because A is busy and takes b1; the third passes over
    // B as well and takes c1. The hold keeps all three running until each has picked, so these
    // places are fixed, while later ones are checked only within a folder.
    EXPECT_EQ(std::vector<QString>(spread.begin(), spread.begin() + 3),
              (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("c1")}));
    const auto position = [&spread](const char *name) { return std::find(spread.begin(), spread.end(), QLatin1String(name)) - spread.begin(); };
    EXPECT_LT(position("a1"), position("a2"));
    EXPECT_LT(position("a2"), position("a3"));
    EXPECT_LT(position("a3"), position("a4"));
    EXPECT_LT(position("b1"), position("b2"));

    // A batch of folders of ten files each, as trees of small files have: every worker finds a
    // folder of its own, however far behind it is in the batch.
    const char *const folders[] = {"A", "B", "C", "D", "E"};
    // All names are stored before the next loop takes c_str() pointers, since a growing vector
    // would move the strings and leave those pointers dangling.
    std::vector<std::string> names;
    for (const char *folder : folders)
        for (int i = 1; i <= 10; ++i)
            names.push_back(std::string(1, char(folder[0] - 'A' + 'a')) + std::to_string(i));
    std::vector<std::tuple<const char *, const char *, bool>> tree;
    // Ten names in a row share a folder: index 23 is "c4" and 23 / 10 = 2 selects "C".
    for (size_t i = 0; i < names.size(); ++i)
        tree.emplace_back(folders[i / 10], names[i].c_str(), true);
    const auto wide = takenOrder(tree, 4);
    ASSERT_EQ(wide.size(), 50u);
    // d1 stands at index 30, so the fourth worker has to look past thirty uploads of three busy
    // folders to find it.
    EXPECT_EQ(std::vector<QString>(wide.begin(), wide.begin() + 4),
              (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("b1"), QStringLiteral("c1"), QStringLiteral("d1")}));

    // Another kind of operation is a wall: nothing after it is taken before it.
    const auto walled = takenOrder({{"A", "a1", true}, {"A", "a2", true}, {"", "x", false}, {"B", "b1", true}}, 3);
    // Folder B is free from the start, yet the third worker may not reach past x to take b1.
    EXPECT_EQ(walled, (std::vector<QString>{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("x"), QStringLiteral("b1")}));
}

// Each case acts on a fresh file while a descriptor to it is watched, then checks that reading
// leaves the flag clear while writing, renaming and deleting set it.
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
        // Written and closed before the watch begins, so this change must not show up in the
        // probe.
        f.write("content");
        f.close();
        // O_PATH gives a descriptor that refers to the file without opening its content, and it
        // stays valid when the file is renamed or deleted.
        const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
        ASSERT_TRUE(monitor.watchFD(fd));
        c.action(path);
        EXPECT_EQ(monitor.probeFD(fd), c.changed) << c.what;
        // The watch ends before the descriptor is closed, because a closed number can be given to
        // another file at once.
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

// Covers three situations in turn: no stored version, two stored versions, and a version list that
// has been emptied.
TEST(RVMetadataChangedOperation, AppendsToTheCurrentVersionOrFailsWithoutOne)
{
    UploadFixture f;
    auto metadata = RVFileMetadataInfo::fileMetadataInfo();
    metadata->generateId();
    // Builds a new operation for each run, so no state or error carries over; the metadata object
    // is the same throughout.
    const auto run = [&] {
        auto op = RVMetadataChangedOperation::operation();
        op->setPath(f.source());
        op->setDestPath(f.destPath());
        op->setDeviceFileManager(f.manager);
        op->setFileMetadataInfo(metadata);
        op->execute();
        return op;
    };
    const auto op = run();
    EXPECT_EQ(op->state(), RVTransferStateFailed);
    ASSERT_TRUE(op->errInfo());
    EXPECT_EQ(op->errInfo()->message(), QStringLiteral("The file has no stored version; it is stored again"));
    EXPECT_TRUE(op->needsUpload()) << "with no version to go with, the file is stored again";
    EXPECT_TRUE(op->failedTransiently());

    ASSERT_EQ(f.upload("one", 0), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload("two", 1), RVTransferStateSucceeded);
    const auto again = run();
    EXPECT_EQ(again->state(), RVTransferStateSucceeded);
    // The count stays at two: the metadata is attached to the last version and does not create a
    // third.
    EXPECT_EQ(again->versionsCount(), 2u);
    const auto list = f.readList();
    EXPECT_EQ(list->lastVersion()->metadata()->size(), 1);
    EXPECT_EQ(list->lastVersion()->metadata()->first()->id(), metadata->id());
    // Both contents must still restore as they were uploaded.
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{"one", "two"}));

    // A list a power cut emptied has no version to go with: the file is stored again.
    {
        // Opening with Truncate already empties the file, and the enclosing block closes it before
        // the next run reads the list.
        QFile emptied(f.destFolder() + QStringLiteral("/.Ravlo report.txt.plist"));
        ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    const auto lost = run();
    EXPECT_EQ(lost->state(), RVTransferStateFailed);
    EXPECT_TRUE(lost->needsUpload());
    EXPECT_TRUE(lost->failedTransiently());
}
