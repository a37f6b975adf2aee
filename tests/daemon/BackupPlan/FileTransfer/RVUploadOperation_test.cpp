#include "UploadFixture.h"

#include "kit/Utils/RVContentDigest.h"
#include "kit/info/RVException.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Runs the upload of a generation again, as the next pass does for a file still pending.
void uploadAgain(UploadFixture &f, const QByteArray &content, int generation)
{
    ASSERT_NE(f.upload(content, generation), RVTransferStateNew);
}


const QByteArray kV1("first version of the report\n");
const QByteArray kV2("second version, somewhat longer than the first one\n");
const QByteArray kV3(200 * 1024, 'x'); // several blocks, so a copy can be stopped midway

QString stepName(RVUploadStep step)
{
    switch (step) {
    case RVUploadStep::BeforeCopy: return QStringLiteral("before the copy");
    case RVUploadStep::MidCopy: return QStringLiteral("mid-copy");
    case RVUploadStep::AfterCopy: return QStringLiteral("after the copy");
    case RVUploadStep::AfterDatedRename: return QStringLiteral("after the dated rename");
    case RVUploadStep::AfterPlainRename: return QStringLiteral("after the plain rename");
    case RVUploadStep::BeforeListWrite: return QStringLiteral("before the list write");
    case RVUploadStep::AfterListWrite: return QStringLiteral("after the list write");
    }
    return QString();
}

const RVUploadStep kSteps[] = {RVUploadStep::BeforeCopy,       RVUploadStep::MidCopy,         RVUploadStep::AfterCopy,
                               RVUploadStep::AfterDatedRename, RVUploadStep::AfterPlainRename, RVUploadStep::BeforeListWrite,
                               RVUploadStep::AfterListWrite};

enum class Fault { Throw, Kill, DestinationGone, SourceChanged };

// A destination as a server is: it keeps no modification dates and reads no digests cheaply,
// so only the names and sizes of its copies tell them apart.
class ServerLikeManager : public RVMountableDeviceFileManager {
public:
    bool keepsModificationDates() override { return false; }
    QDateTime fileDate(const QString &) override { return {}; }
    std::optional<QByteArray> digestOfFile(const QString &) override { return std::nullopt; }
};

void useServerLikeDestination(UploadFixture &f)
{
    auto manager = std::make_shared<ServerLikeManager>();
    manager->setRootPath(f.root);
    manager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    manager->setMountPath(QStringLiteral("/"));
    manager->setMaxFilePathLength(4096);
    f.manager = manager;
}

} // namespace

TEST(RVUploadOperation, FirstAndLaterUploadsKeepEveryVersionUnderItsOwnName)
{
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    EXPECT_FALSE(f.last->hadPreviousVersions());
    EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1});
    ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
    EXPECT_TRUE(f.last->hadPreviousVersions());
    ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
    EXPECT_EQ(f.last->versionsCount(), 3u);
    // All three were made in the same second: each still got a dated name of its own.
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2, kV3}));
    EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    // The same modification date again: nothing copied, the list unchanged.
    const QByteArray listBefore = f.manager->contentOfFile(f.readList()->metaContentFilePath()).value();
    ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
    EXPECT_TRUE(f.last->sameVersionExisted());
    EXPECT_EQ(f.last->deletedVersionsSize(), uint64_t(kV3.size()));
    EXPECT_EQ(f.manager->contentOfFile(f.readList()->metaContentFilePath()).value(), listBefore);
}

// The version keeps the dates of the state of the file it copied: its access, its last
// attribute change and (where the file system keeps it) its creation, as the list reads back.
TEST(RVUploadOperation, AVersionKeepsTheDatesOfTheStateItCopied)
{
    UploadFixture f;
    f.writeSource(kV1, 0);
    const QDateTime accessed = f.baseTime.addSecs(-3600);
    const struct timespec times[2] = {{accessed.toSecsSinceEpoch(), 0}, {f.baseTime.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(f.source()).constData(), times, 0), 0);
    struct statx stx {};
    ASSERT_EQ(statx(AT_FDCWD, QFile::encodeName(f.source()).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx), 0);

    auto op = f.makeUpload(0);
    op->execute();
    ASSERT_EQ(op->state(), RVTransferStateSucceeded);
    const auto version = f.readList()->lastVersion();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->accessDate().toSecsSinceEpoch(), accessed.toSecsSinceEpoch());
    EXPECT_EQ(version->attributeModDate().toSecsSinceEpoch(), qint64(stx.stx_ctime.tv_sec));
    if (stx.stx_mask & STATX_BTIME) {
        EXPECT_EQ(version->createDate().toSecsSinceEpoch(), qint64(stx.stx_btime.tv_sec));
    }
    EXPECT_EQ(version->lastModifiedDate().toSecsSinceEpoch(), f.baseTime.toSecsSinceEpoch());
}

TEST(RVUploadOperation, VersionLimitNKeepsNPlusOneCopies)
{
    UploadFixture f;
    const QList<QByteArray> contents{"a1\n", "b22\n", "c333\n", "d4444\n", "e55555\n"};
    for (int i = 0; i < contents.size(); ++i)
        ASSERT_EQ(f.upload(contents[i], i, 2), RVTransferStateSucceeded) << i;
    EXPECT_EQ(f.restoreAll(), contents.mid(2));
    EXPECT_EQ(f.last->deletedVersionsSize(), uint64_t(contents[1].size()));
    EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    UploadFixture none;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(none.upload(contents[i], i, 0), RVTransferStateSucceeded);
    EXPECT_EQ(none.restoreAll(), QList<QByteArray>{contents[2]});
    EXPECT_TRUE(none.strayFiles().isEmpty());
}

// Lists keep dates to the second, sources have fractions: an upload of what is already
// stored (a retry after a crash, a rescan after a catalog rebuild) adds no version.
TEST(RVUploadOperation, StoredVersionIsRecognisedDespiteFractionsOfSeconds)
{
    UploadFixture f;
    f.writeSource(kV1, 0);
    f.setSourceTime(250);
    auto first = f.makeUpload(0);
    first->execute();
    ASSERT_EQ(first->state(), RVTransferStateSucceeded);
    for (int again = 0; again < 2; ++again) {
        auto retry = f.makeUpload(0);
        retry->execute();
        ASSERT_EQ(retry->state(), RVTransferStateSucceeded);
        EXPECT_TRUE(retry->sameVersionExisted());
    }
    EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1});

    // An edit in the same second with other bytes is a new version all the same.
    f.writeSource(kV2, 0);
    f.setSourceTime(750);
    auto edit = f.makeUpload(0);
    edit->execute();
    ASSERT_EQ(edit->state(), RVTransferStateSucceeded);
    EXPECT_FALSE(edit->sameVersionExisted());
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
    // The version records the source as copied: its own date and size.
    const auto last = f.readList()->lastVersion();
    EXPECT_EQ(PlistValue::toUInt64(last->actualSize()), uint64_t(kV2.size()));
    EXPECT_EQ(last->lastModifiedDate().toSecsSinceEpoch(), f.baseTime.toSecsSinceEpoch());
}

// A kill after the current copy took its dated name, in the same second as the previous
// version: the next upload finishes the job instead of failing for ever, whether the edit
// changed the size or not, and the next edit adds its version.
TEST(RVUploadOperation, KillAfterTheDatedRenameIsRecoveredWithinTheSameSecond)
{
    const QByteArray sameSize = QByteArray(kV1).replace("first", "other");
    for (const QByteArray &second : {kV2, sameSize}) {
        for (RVUploadStep at : {RVUploadStep::AfterDatedRename, RVUploadStep::AfterPlainRename, RVUploadStep::BeforeListWrite}) {
            SCOPED_TRACE((stepName(at) + (second.size() == kV1.size() ? QStringLiteral(", same size") : QString())).toStdString());
            UploadFixture f;
            f.writeSource(kV1, 0);
            f.setSourceTime(200);
            auto first = f.makeUpload(0);
            first->execute();
            ASSERT_EQ(first->state(), RVTransferStateSucceeded);
            f.writeSource(second, 0);
            f.setSourceTime(800);
            ASSERT_TRUE(f.uploadKilledAt(0, at));
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto next = f.makeUpload(0);
                next->execute();
                ASSERT_EQ(next->state(), RVTransferStateSucceeded)
                    << (next->errInfo() ? next->errInfo()->message().toStdString() : std::string());
            }
            EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, second}));
            ASSERT_EQ(f.upload(kV3, 5), RVTransferStateSucceeded)
                << (f.last->errInfo() ? f.last->errInfo()->message().toStdString() : std::string());
            EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, second, kV3}));
            QStringList stray = f.strayFiles();
            stray.removeIf([](const QString &name) { return name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('@')); });
            EXPECT_TRUE(stray.isEmpty()) << stray.join(QLatin1Char(',')).toStdString();
        }
    }
}

// Each copy keeps the digest of its data as stored (ciphered on a secure plan). A current copy
// that lost its bytes under its name, size and date (a power cut) is not taken for the source's
// state: the next upload stores the file again.
TEST(RVUploadOperation, CopiesKeepTheDigestOfTheirDataAndADamagedCurrentCopyIsStoredAgain)
{
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        UploadFixture f;
        if (secure)
            f.password = UploadFixture::planPassword("digest");
        ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
        ASSERT_EQ(f.upload(kV3, 1), RVTransferStateSucceeded);
        auto list = f.readList();
        const auto versions = list->versions();
        ASSERT_EQ(versions.size(), 2u);
        for (const auto &version : versions) {
            QFile copy(f.destFolder() + QLatin1Char('/') + list->fileNameForVersionId(version->id()));
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(list->digestForVersionId(version->id()), RVContentDigest::of(copy.readAll()));
        }

        const QString current = f.destFolder() + QStringLiteral("/report.txt");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(current).constData(), &st), 0);
        {
            QFile copy(current);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
            copy.write(QByteArray(kV3.size(), '\0'));
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(current).constData(), times, 0), 0);

        ASSERT_EQ(f.upload(kV3, 1), RVTransferStateSucceeded);
        EXPECT_FALSE(f.last->sameVersionExisted());
        const QList<QByteArray> stored = f.restoreAll();
        ASSERT_EQ(stored.size(), 3);
        EXPECT_EQ(stored.last(), kV3);
        // Stored again, the copy is taken for the source's state from then on.
        ASSERT_EQ(f.upload(kV3, 1), RVTransferStateSucceeded);
        EXPECT_TRUE(f.last->sameVersionExisted());
    }
}

// A source that became a link (or anything but the scanned regular file) after the scan is
// not stored as a version of the regular file.
TEST(RVUploadOperation, SourceSwappedForALinkIsNotStoredAsTheFile)
{
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    f.writeSource(kV2, 1);
    auto op = f.makeUpload(1);
    auto item = RVFileItem::fileItem();
    item->setSize(uint64_t(kV2.size()));
    item->setPOSIXPermissions(uint16_t(S_IFREG | 0644));
    op->setFileItem(item);
    const QString target = f.folder.filePath(QStringLiteral("elsewhere.txt"));
    QFile other(target);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("not the report");
    other.close();
    ASSERT_TRUE(QFile::remove(f.source()));
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(f.source()).constData()), 0);
    op->execute();
    EXPECT_EQ(op->state(), RVTransferStateFailed);
    EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1});
    EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    ASSERT_TRUE(QFile::remove(f.source()));
    ASSERT_EQ(mkfifo(QFile::encodeName(f.source()).constData(), 0644), 0);
    auto fifo = f.makeUpload(1);
    fifo->setFileItem(item);
    fifo->execute();
    EXPECT_EQ(fifo->state(), RVTransferStateFailed);
    EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1});
}

// A damaged list (garbage, no list at all, emptied or zero-filled as a power cut leaves one) is
// never read as "no versions", nor does it wedge the file: it is set aside, kept, and the file
// is stored again. A plain plan's older copies are listed again from the folder, unverified;
// the current copy, which nothing vouches for, is replaced by the source's and is no version.
// A secure plan cannot read its copies without the list: only the new copy is listed.
TEST(RVUploadOperation, DamagedListIsSetAsideAndTheFileStoredAgain)
{
    const QList<QByteArray> damaged{QByteArray("<?xml version=\"1.0\"?><plist><array><dict><key>id</key>"),
                                    QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"),
                                    QByteArray("\x00\x01garbage", 9), QByteArray(), QByteArray(1800, '\0')};
    for (const bool secure : {false, true}) {
        for (const QByteArray &content : damaged) {
            SCOPED_TRACE(std::string(secure ? "secure, " : "plain, ") + std::to_string(content.size()) + " bytes");
            UploadFixture f;
            if (secure)
                f.password = UploadFixture::planPassword("secret");
            ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
            ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
            const QString listPath = f.destFolder() + QStringLiteral("/.Ravlo report.txt.plist");
            {
                QFile list(listPath);
                ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
                list.write(content);
            }
            ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
            const auto list = f.readList();
            const auto versions = list->versions();
            if (secure) {
                EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV3});
            } else {
                EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV3}));
                ASSERT_EQ(versions.size(), 2u);
                EXPECT_TRUE(list->isUnverified(versions.front()->id())) << "nothing vouches for a copy listed from the folder";
                EXPECT_TRUE(list->digestForVersionId(versions.front()->id()).isEmpty());
            }
            EXPECT_FALSE(list->lastVersionIsUnverified());
            // The new copy's digest is of its bytes as stored (ciphered on a secure plan).
            QFile stored(f.destFolder() + QStringLiteral("/report.txt"));
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
            EXPECT_EQ(list->digestForVersionId(versions.back()->id()), RVContentDigest::of(stored.readAll()));
            const QStringList aside = QDir(f.destFolder()).entryList({QStringLiteral(".Ravlo report.txt.plist.damaged-*")},
                                                                     QDir::Files | QDir::Hidden);
            ASSERT_EQ(aside.size(), 1);
            QFile kept(f.destFolder() + QLatin1Char('/') + aside.first());
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), content);
            // Not wedged: the next look at the same state finds it stored.
            uploadAgain(f, kV3, 2);
            EXPECT_TRUE(f.last->sameVersionExisted());
        }
    }
}

// A power cut during a file's first upload leaves its first copy and its first list both
// emptied (or zero-filled): that is no list and no version, the file is stored again at once
// and stays stored, never failing again and again.
TEST(RVUploadOperation, AFirstCopyAndListLostToAPowerCutAreStoredAgain)
{
    for (const bool zeros : {false, true}) {
        SCOPED_TRACE(zeros ? "zero-filled" : "emptied");
        UploadFixture f;
        ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
        for (const QString &name : {QStringLiteral("report.txt"), QStringLiteral(".Ravlo report.txt.plist")}) {
            QFile file(f.destFolder() + QLatin1Char('/') + name);
            const qint64 size = file.size();
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (zeros)
                file.write(QByteArray(size, '\0'));
        }
        uploadAgain(f, kV1, 0);
        ASSERT_EQ(f.last->state(), RVTransferStateSucceeded) << (f.last->errInfo() ? f.last->errInfo()->message().toStdString() : "");
        EXPECT_FALSE(f.last->sameVersionExisted());
        EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1});
        EXPECT_FALSE(f.readList()->lastVersionIsUnverified());
        uploadAgain(f, kV1, 0);
        EXPECT_TRUE(f.last->sameVersionExisted());
    }
}

// Where the destination's disk takes writes only when flushed, an upload leaves its list
// written but unnamed, for the batch's record: until then the old list stands whole; named
// after the flush, it holds the new version; abandoned (the flush failed), the destination is
// as it was before the upload, and nothing of it is left.
TEST(RVUploadOperation, AListIsNamedOnlyOnceTheBatchsFlushHasMadeItDurable)
{
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    const QString listPath = f.destFolder() + QStringLiteral("/.Ravlo report.txt.plist");
    const auto staged = [&](const QByteArray &content, int generation) {
        f.writeSource(content, generation);
        auto op = f.makeUpload(generation);
        op->setNamesAfterFlush(true);
        op->execute();
        return op;
    };
    QFile list(listPath);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray before = list.readAll();
    list.close();

    const auto named = staged(kV2, 1);
    ASSERT_EQ(named->state(), RVTransferStateSucceeded);
    ASSERT_TRUE(named->hasUnnamedFiles());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(list.readAll(), before) << "the list was named before the flush";
    list.close();
    EXPECT_TRUE(named->nameUnnamedFiles());
    EXPECT_FALSE(named->hasUnnamedFiles());
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
    EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    const auto abandoned = staged(kV3, 2);
    ASSERT_EQ(abandoned->state(), RVTransferStateSucceeded);
    abandoned->abandonUnnamedFiles();
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
    EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    // A first list too: nothing is named until the flush.
    UploadFixture first;
    first.writeSource(kV1, 0);
    auto op = first.makeUpload(0);
    op->setNamesAfterFlush(true);
    op->execute();
    ASSERT_EQ(op->state(), RVTransferStateSucceeded);
    EXPECT_FALSE(QFile::exists(first.destFolder() + QStringLiteral("/.Ravlo report.txt.plist")));
    EXPECT_TRUE(op->nameUnnamedFiles());
    EXPECT_EQ(first.restoreAll(), QList<QByteArray>{kV1});
}

TEST(RVUploadOperation, DatedNameIsNeverOverwritten)
{
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
    // Something already sits where the current copy would go: the upload fails, nothing moves.
    auto list = f.readList();
    const QString dated = f.destFolder() + QLatin1Char('/') + list->lastVersionDatedFileName();
    QFile blocker(dated);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("precious");
    blocker.close();
    EXPECT_FALSE(f.manager->renameFileNoReplace(f.destPath(), QFileInfo(dated).fileName()));
    // The blocker is no copy the list knows: it stays as it is, the current copy takes the next
    // free dated name, and this upload and the next ones succeed.
    ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload(kV1 + kV3, 3), RVTransferStateSucceeded);
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), QByteArray("precious"));
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2, kV3, kV1 + kV3}));
}

// Every step of an upload, every kind of fault: the next run ends with all versions
// restorable byte for byte and nothing unrecorded left beside them.
TEST(RVUploadOperation, FaultAtEveryStepIsRepairedByTheNextRun)
{
    const Fault faults[] = {Fault::Throw, Fault::Kill, Fault::DestinationGone, Fault::SourceChanged};
    for (Fault fault : faults) {
        for (RVUploadStep at : kSteps) {
            SCOPED_TRACE(QStringLiteral("fault %1 %2").arg(int(fault)).arg(stepName(at)).toStdString());
            UploadFixture f;
            ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
            ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
            const QString gone = f.root + QStringLiteral(".gone");
            QByteArray expectedLast = kV3;
            QList<QByteArray> expectedEarlier{kV1, kV2};
            int generation = 2;
            auto hook = [&](RVUploadStep step) {
                if (step != at)
                    return;
                switch (fault) {
                case Fault::Throw:
                    RVException::raise_errInfo(QLatin1String(kRVCopyFailedException),
                                               RVErrorInfo::errorInfoWithPath(f.source(), QStringLiteral("injected")));
                case Fault::Kill:
                    _exit(0);
                case Fault::DestinationGone:
                    ASSERT_TRUE(QDir().rename(f.root, gone));
                    break;
                case Fault::SourceChanged: {
                    QFile s(f.source());
                    ASSERT_TRUE(s.open(QIODevice::Append));
                    s.write("more");
                    break;
                }
                }
            };
            if (fault == Fault::Kill) {
                f.writeSource(kV3, 2);
                auto op = f.makeUpload(2);
                op->setFileMonitor(nullptr); // no other thread's lock in the child
                op->setStepHook(hook);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    op->execute();
                    _exit(op->succeeded() ? 3 : 4);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not reach the step";
            } else {
                const int32_t state = f.upload(kV3, 2, 10, hook);
                if (fault == Fault::DestinationGone) {
                    ASSERT_TRUE(QDir().rename(gone, f.root));
                }
                if (fault == Fault::SourceChanged) {
                    // A change after the copy was checked is the next version's business.
                    const bool beforeCheck = at == RVUploadStep::BeforeCopy || at == RVUploadStep::MidCopy
                                             || at == RVUploadStep::AfterCopy;
                    EXPECT_EQ(state, beforeCheck ? RVTransferStateFailed : RVTransferStateSucceeded);
                    expectedLast = kV3 + "more";
                    if (!beforeCheck)
                        expectedEarlier << kV3;
                    generation = 3;
                } else if (at != RVUploadStep::AfterListWrite) {
                    EXPECT_EQ(state, RVTransferStateFailed);
                }
            }
            // The older copies are never touched, whatever state the fault left.
            const QList<QByteArray> now = f.restoreAll();
            ASSERT_GE(now.size(), 2);
            EXPECT_EQ(now[0], kV1);
            // Where the process lived on and the destination stayed, the list and the names
            // agree at once: what the list calls the current version is what a restore gives.
            if (fault == Fault::Throw) {
                EXPECT_EQ(now, at == RVUploadStep::AfterListWrite ? (QList<QByteArray>{kV1, kV2, kV3})
                                                                  : (QList<QByteArray>{kV1, kV2}));
            }

            // The next run.
            QFile s(f.source());
            ASSERT_TRUE(s.open(QIODevice::ReadOnly));
            const QByteArray current = s.readAll();
            s.close();
            ASSERT_EQ(f.upload(current, generation), RVTransferStateSucceeded);
            EXPECT_EQ(f.restoreAll(), expectedEarlier + QList<QByteArray>{expectedLast});
            QStringList stray = f.strayFiles();
            // A copy stopped by a killed process or a lost destination leaves its temporary
            // file; nothing else.
            if (fault == Fault::Kill || fault == Fault::DestinationGone)
                stray.removeIf([](const QString &name) { return name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('@')); });
            EXPECT_TRUE(stray.isEmpty()) << stray.join(QLatin1Char(',')).toStdString();
        }
    }
}

// A lost answer can take the current copy away (or leave it short) after its list was written:
// on a destination that keeps no dates too, the list's word is not taken for it, and the file
// is stored again.
TEST(RVUploadOperation, OnADestinationWithoutDatesACopyGoneFromUnderItsListIsStoredAgain)
{
    UploadFixture f;
    useServerLikeDestination(f);
    ASSERT_EQ(f.upload(kV2, 0), RVTransferStateSucceeded);
    const QString current = f.destFolder() + QStringLiteral("/report.txt");
    ASSERT_TRUE(QFile::remove(current));
    ASSERT_EQ(f.upload(kV2, 0), RVTransferStateSucceeded);
    EXPECT_FALSE(f.last->sameVersionExisted());
    ASSERT_EQ(f.restoreAll().last(), kV2);

    ASSERT_TRUE(QFile::resize(current, kV2.size() / 2));
    ASSERT_EQ(f.upload(kV2, 0), RVTransferStateSucceeded);
    EXPECT_FALSE(f.last->sameVersionExisted());
    EXPECT_EQ(f.restoreAll().last(), kV2);
    // Whole again, the copy is taken for the source's state.
    ASSERT_EQ(f.upload(kV2, 0), RVTransferStateSucceeded);
    EXPECT_TRUE(f.last->sameVersionExisted());
}

// An upload stopped at any step on a destination that keeps no dates, with versions of one
// size: the next run tells the recorded copy from the one the list never named by their names,
// and every version keeps its own bytes.
TEST(RVUploadOperation, OnADestinationWithoutDatesAKillAtEveryStepIsRepairedByTheNextRun)
{
    const QByteArray v1(300, 'a'), v2(300, 'b'), v3(300, 'c');
    for (const RVUploadStep at : kSteps) {
        SCOPED_TRACE(stepName(at).toStdString());
        UploadFixture f;
        useServerLikeDestination(f);
        ASSERT_EQ(f.upload(v1, 0), RVTransferStateSucceeded);
        ASSERT_EQ(f.upload(v2, 1), RVTransferStateSucceeded);
        f.writeSource(v3, 2);
        ASSERT_TRUE(f.uploadKilledAt(2, at));
        ASSERT_EQ(f.upload(v3, 2), RVTransferStateSucceeded);
        EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{v1, v2, v3}));
    }
}

// A list whose bytes cannot be fetched (a connection lost as it is read) is no damaged list: it
// is neither set aside nor made again from the copies, and the upload is tried again later.
TEST(RVUploadOperation, AListThatCannotBeFetchedIsNotTakenForADamagedOne)
{
    class UnreadableLists : public ServerLikeManager {
    public:
        std::optional<QByteArray> contentOfFileOrMissing(const QString &path, bool &missing) override
        {
            missing = false;
            if (failing && RVFileMetaContent::isMetaContentFile(path))
                return std::nullopt;
            return ServerLikeManager::contentOfFileOrMissing(path, missing);
        }
        bool failing = false;
    };
    UploadFixture f;
    auto manager = std::make_shared<UnreadableLists>();
    manager->setRootPath(f.root);
    manager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    manager->setMountPath(QStringLiteral("/"));
    manager->setMaxFilePathLength(4096);
    f.manager = manager;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
    const QString listPath = f.destFolder() + QStringLiteral("/.Ravlo report.txt.plist");
    QFile before(listPath);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray listBefore = before.readAll();

    manager->failing = true;
    EXPECT_EQ(f.upload(kV3, 2), RVTransferStateFailed);
    manager->failing = false;
    QFile after(listPath);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), listBefore);
    EXPECT_TRUE(f.strayFiles().filter(QStringLiteral("damaged")).isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();

    ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2, kV3}));
}

// A file the Finder is still copying carries the type 'brok' in its Finder information: it is
// not stored while it does, first copy or edit, and nothing of it is left at the destination.
// Any other type, or none, is stored.
TEST(RVUploadOperation, AFileMarkedBusyByItsFinderInformationIsNotStored)
{
    const auto finderInfo = [](const char type[4]) {
        QByteArray info(32, '\0');
        std::memcpy(info.data(), type, 4);
        return info;
    };
    struct Case {
        const char *what;
        QByteArray info; // empty: none
        bool stored;
    };
    const Case cases[] = {
        {"busy", finderInfo("brok"), false},
        {"another type", finderInfo("TEXT"), true},
        {"no Finder information", QByteArray(), true},
    };
    for (const bool edit : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (edit ? ", an edit" : ", a first copy"));
            UploadFixture f;
            if (edit)
                ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
            f.writeSource(kV2, 1);
            if (!c.info.isEmpty()) {
                if (setxattr(QFile::encodeName(f.source()).constData(), "user.com.apple.FinderInfo", c.info.constData(),
                             size_t(c.info.size()), 0)
                    != 0)
                    GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
            }
            auto op = f.makeUpload(1);
            op->execute();
            EXPECT_EQ(op->state(), c.stored ? RVTransferStateSucceeded : RVTransferStateFailed);
            if (!c.stored) {
                ASSERT_TRUE(op->errInfo());
                EXPECT_EQ(op->errInfo()->message(), QStringLiteral("File was still being written during upload"));
            }
            const QList<QByteArray> expected = edit ? (c.stored ? QList<QByteArray>{kV1, kV2} : QList<QByteArray>{kV1})
                                                    : (c.stored ? QList<QByteArray>{kV2} : QList<QByteArray>{});
            EXPECT_EQ(f.restoreAll(), expected);
            EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();
        }
    }
}

// A first copy and its list take their names at once, without a temporary name: a fault at
// any step leaves either nothing or what the next run takes away, never a copy the list does
// not know under the plain name once the run is over.
TEST(RVUploadOperation, FaultAtEveryStepOfAFirstUploadIsRepairedByTheNextRun)
{
    for (const Fault fault : {Fault::Throw, Fault::Kill, Fault::SourceChanged}) {
        for (const RVUploadStep at : kSteps) {
            if (at == RVUploadStep::AfterDatedRename)
                continue; // a first upload has no current copy to move
            SCOPED_TRACE(stepName(at).toStdString() + (fault == Fault::Throw ? " / throw" : fault == Fault::Kill ? " / kill" : " / change"));
            UploadFixture f;
            const auto hook = [&](RVUploadStep step) {
                if (step != at)
                    return;
                if (fault == Fault::Throw)
                    RVException::raise_errInfo(QLatin1String(kRVCopyFailedException),
                                               RVErrorInfo::errorInfoWithPath(f.source(), QStringLiteral("injected")));
                if (fault == Fault::Kill)
                    _exit(0);
                QFile s(f.source());
                ASSERT_TRUE(s.open(QIODevice::Append));
                s.write("more");
            };
            if (fault == Fault::Kill) {
                // No other thread while the process forks: one that holds a lock then would
                // leave the child waiting for ever.
                f.monitor.reset();
                f.writeSource(kV1, 0);
                ASSERT_TRUE(f.uploadKilledAt(0, at));
            } else {
                const int32_t state = f.upload(kV1, 0, 10, hook);
                const bool changedBeforeCheck = fault == Fault::SourceChanged
                                                && (at == RVUploadStep::BeforeCopy || at == RVUploadStep::MidCopy
                                                    || at == RVUploadStep::AfterCopy);
                const bool stored = at == RVUploadStep::AfterListWrite || (fault == Fault::SourceChanged && !changedBeforeCheck);
                if (!(fault == Fault::Throw && at == RVUploadStep::AfterListWrite)) { // stored, then failed
                    EXPECT_EQ(state, stored ? RVTransferStateSucceeded : RVTransferStateFailed);
                }
                // Where the process lived on, a failed run took its copy away again.
                if (!stored) {
                    EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/report.txt")));
                    EXPECT_TRUE(f.readList()->versions().empty());
                }
            }
            QFile s(f.source());
            ASSERT_TRUE(s.open(QIODevice::ReadOnly));
            const QByteArray current = s.readAll();
            s.close();
            ASSERT_EQ(f.upload(current, 1), RVTransferStateSucceeded)
                << (f.last->errInfo() ? f.last->errInfo()->message().toStdString() : std::string());
            const QList<QByteArray> now = f.restoreAll();
            ASSERT_FALSE(now.isEmpty());
            EXPECT_EQ(now.last(), current);
            EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();
        }
    }
}

// What another puts under the plain name or the list's name while a first upload runs is
// never replaced: the upload fails and leaves it, and takes its own copy away.
TEST(RVUploadOperation, AFirstUploadLeavesAloneWhatShowsUpUnderItsNames)
{
    const QByteArray planted("put there by someone else\n");
    for (const RVUploadStep at : {RVUploadStep::BeforeCopy, RVUploadStep::BeforeListWrite}) {
        SCOPED_TRACE(stepName(at).toStdString());
        UploadFixture f;
        const QString target = at == RVUploadStep::BeforeCopy ? f.destFolder() + QStringLiteral("/report.txt")
                                                              : f.readList()->metaContentFilePath();
        const QString plantedPath = at == RVUploadStep::BeforeCopy ? target : f.root + QStringLiteral("/Ravlo/Plan") + target;
        const int32_t state = f.upload(kV1, 0, 10, [&](RVUploadStep step) {
            if (step != at)
                return;
            QFile file(plantedPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(planted);
        });
        EXPECT_EQ(state, RVTransferStateFailed);
        QFile file(plantedPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), planted);
        if (at == RVUploadStep::BeforeListWrite) {
            EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/report.txt")));
        }
    }
}

TEST(RVUploadOperation, FullDestinationFailsTheCopyAndKeepsEarlierVersions)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "a small file system to fill needs a tmpfs mount, which needs root";
    TestSupport::TemporaryFolder mountPoint;
    ASSERT_EQ(mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=256k"), 0)
        << strerror(errno);
    {
        UploadFixture f(mountPoint.path());
        ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
        ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
        EXPECT_EQ(f.upload(QByteArray(512 * 1024, 'z'), 2), RVTransferStateFailed);
        EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
        EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();
        ASSERT_EQ(f.upload(kV3, 3), RVTransferStateSucceeded);
        EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2, kV3}));
    }
    umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
}

// The destination fills up (bytes or inodes) between the copy and the list write: the upload
// fails, the names go back to what the list records, and it succeeds once there is room.
TEST(RVUploadOperation, DestinationFullBeforeTheListWriteUndoesTheCopy)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "a small file system to fill needs a tmpfs mount, which needs root";
    struct Case {
        const char *options;
        bool byInodes;
    };
    for (const Case &c : {Case{"size=1m", false}, Case{"size=8m,nr_inodes=64", true}}) {
        SCOPED_TRACE(c.options);
        TestSupport::TemporaryFolder mountPoint;
        ASSERT_EQ(mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, c.options), 0) << strerror(errno);
        {
            UploadFixture f(mountPoint.path());
            ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
            ASSERT_EQ(f.upload(kV2, 1), RVTransferStateSucceeded);
            const QString filler = mountPoint.path() + QStringLiteral("/filler");
            QDir().mkpath(filler);
            auto fill = [&](RVUploadStep step) {
                if (step != RVUploadStep::BeforeListWrite)
                    return;
                for (int i = 0; i < 100000; ++i) {
                    QFile file(filler + QStringLiteral("/%1").arg(i));
                    if (!file.open(QIODevice::WriteOnly))
                        break;
                    if (!c.byInodes && file.write(QByteArray(64 * 1024, 'f')) <= 0)
                        break;
                    if (!file.flush())
                        break;
                }
            };
            EXPECT_EQ(f.upload(kV3, 2, 10, fill), RVTransferStateFailed);
            EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
            EXPECT_TRUE(f.strayFiles().isEmpty()) << f.strayFiles().join(QLatin1Char(',')).toStdString();
            ASSERT_TRUE(QDir(filler).removeRecursively());
            ASSERT_EQ(f.upload(kV3, 2), RVTransferStateSucceeded);
            EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2, kV3}));
        }
        umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
    }
}

// A sparse file is stored sparse: a destination far smaller than the file's length takes it,
// and it comes back with the same bytes.
TEST(RVUploadOperation, SparseFilesAreStoredSparse)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "a small file system needs a tmpfs mount, which needs root";
    TestSupport::TemporaryFolder mountPoint;
    ASSERT_EQ(mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=8m"), 0) << strerror(errno);
    {
        UploadFixture f(mountPoint.path());
        const qint64 length = 64 * 1024 * 1024;
        const QByteArray head(4096, 'h'), middle(4096, 'm');
        {
            QFile s(f.source());
            ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
            s.write(head);
            s.seek(length / 2);
            s.write(middle);
            ASSERT_TRUE(s.resize(length));
        }
        struct stat sourceStat {};
        ASSERT_EQ(stat(QFile::encodeName(f.source()).constData(), &sourceStat), 0);
        if (uint64_t(sourceStat.st_blocks) * 512 >= uint64_t(length))
            GTEST_SKIP() << "the source's file system keeps no holes";
        f.setSourceTime(0);
        auto op = f.makeUpload(0);
        op->execute();
        ASSERT_EQ(op->state(), RVTransferStateSucceeded) << (op->errInfo() ? op->errInfo()->message().toStdString() : std::string());
        const QString stored = f.destFolder() + QStringLiteral("/report.txt");
        struct stat storedStat {};
        ASSERT_EQ(stat(QFile::encodeName(stored).constData(), &storedStat), 0);
        EXPECT_EQ(storedStat.st_size, length);
        EXPECT_LT(uint64_t(storedStat.st_blocks) * 512, uint64_t(1024 * 1024));
        QFile a(f.source()), b(stored);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll());
    }
    umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
}

TEST(RVUploadOperation, SecureUploadsGetAFreshVectorPerCopy)
{
    UploadFixture f;
    f.password = UploadFixture::planPassword("correct horse battery staple");
    ASSERT_EQ(f.upload(kV3, 0), RVTransferStateSucceeded);
    ASSERT_EQ(f.upload(kV3, 1), RVTransferStateSucceeded); // same bytes, new version
    auto list = f.readList();
    const auto versions = list->versions();
    ASSERT_EQ(versions.size(), 2u);
    const QByteArray iv0 = list->ivForVersionId(versions[0]->id());
    const QByteArray iv1 = list->ivForVersionId(versions[1]->id());
    EXPECT_EQ(iv0.size(), 16);
    EXPECT_EQ(iv1.size(), 16);
    EXPECT_NE(iv0, iv1);
    for (const auto &v : versions)
        EXPECT_TRUE(PlistValue::toBool(v->encrypted()));
    QFile a(f.destFolder() + QLatin1Char('/') + list->fileNameForVersionId(versions[0]->id()));
    QFile b(f.destFolder() + QStringLiteral("/report.txt"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray storedA = a.readAll(), storedB = b.readAll();
    EXPECT_EQ(storedA.size(), kV3.size());
    EXPECT_NE(storedA, kV3);
    EXPECT_NE(storedA, storedB);
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV3, kV3}));
    EXPECT_NE(f.restoreAll(UploadFixture::planPassword("wrong password")).first(), kV3);
    // The check value kept on the destination (the digest of the password bytes) is not the key.
    QByteArray checkValue = f.password;
    RVPasswordUtils::hashPassword(&checkValue);
    EXPECT_NE(f.restoreAll(checkValue).first(), kV3);

    // A plain plan keeps plain copies and says so.
    UploadFixture plain;
    ASSERT_EQ(plain.upload(kV1, 0), RVTransferStateSucceeded);
    EXPECT_FALSE(PlistValue::toBool(plain.readList()->lastVersion()->encrypted()));
    EXPECT_TRUE(plain.readList()->ivForVersionId(plain.readList()->lastVersion()->id()).isEmpty());
}

namespace {
// A destination that sends blocks as read, like a file server without the transform.
class PassThroughManager : public RVMountableDeviceFileManager {
public:
    bool transformsContent() override { return false; }
};
} // namespace

TEST(RVUploadOperation, SecurePlanRefusesADestinationThatCannotEncrypt)
{
    UploadFixture f;
    auto manager = std::make_shared<PassThroughManager>();
    manager->setRootPath(f.root);
    manager->setDeviceRootPath(QStringLiteral("Ravlo/Plan"));
    manager->setMountPath(QStringLiteral("/"));
    manager->setMaxFilePathLength(4096);
    f.manager = manager;
    f.password = UploadFixture::planPassword("secret");
    EXPECT_EQ(f.upload(kV1, 0), RVTransferStateFailedNoRetry);
    EXPECT_FALSE(QFileInfo::exists(f.destFolder() + QStringLiteral("/report.txt")));

    f.password.clear();
    UploadFixture noPassword;
    noPassword.password.clear();
    noPassword.writeSource(kV1, 0);
    auto op = noPassword.makeUpload(0);
    op->setIsSecure(true);
    op->execute();
    EXPECT_EQ(op->state(), RVTransferStateFailed);
    ASSERT_TRUE(op->errInfo());
    EXPECT_EQ(op->errInfo()->message(), QStringLiteral("Password not available"));
}

TEST(RVUploadOperation, OutcomesForMissingSourceLongPathAndAbort)
{
    UploadFixture f;
    auto op = f.makeUpload(0);
    op->execute(); // the source was never written
    EXPECT_EQ(op->state(), RVTransferStateFailed);
    EXPECT_EQ(op->errInfo()->message(), QStringLiteral("Source file doesn't exist"));

    f.manager->setMaxFilePathLength(10);
    f.writeSource(kV1, 0);
    auto tooLong = f.makeUpload(0);
    tooLong->execute();
    EXPECT_EQ(tooLong->state(), RVTransferStateFailedNoRetry);
    f.manager->setMaxFilePathLength(4096);

    // An abort during the copy leaves the aborted state and no error record.
    f.writeSource(kV3, 1);
    auto aborted = f.makeUpload(1);
    std::thread stopper;
    aborted->setStepHook([&](RVUploadStep step) {
        if (step != RVUploadStep::MidCopy)
            return;
        stopper = std::thread([aborted] { aborted->abort(); });
        // The copy goes on once the abort was asked, however late the other thread runs.
        for (int i = 0; i < 3000 && !aborted->abortRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    aborted->execute();
    if (stopper.joinable())
        stopper.join();
    EXPECT_EQ(aborted->state(), RVTransferStateAborted);
    EXPECT_FALSE(aborted->errInfo());
    EXPECT_TRUE(f.strayFiles().isEmpty());
}

TEST(RVUploadOperation, AWatchedSourceChangedDuringItsCopyIsTriedAgainOnceItHoldsStill)
{
    // A file still being written when its copy starts is watched; a change seen in the middle
    // of the copy stops it and is told as a change (tried again soon), whatever error the
    // destination made of the stopped copy.
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    const std::pair<const char *, QByteArray> cases[] = {{"appended to", QByteArray("more")},
                                                         {"rewritten", QByteArray(kV2.size(), 'z')}};
    for (const auto &[what, change] : cases) {
        f.writeSource(kV2, 1);
        auto op = f.makeUpload(1);
        op->setStepHook([&](RVUploadStep step) {
            if (step != RVUploadStep::MidCopy)
                return;
            QFile s(f.source());
            ASSERT_TRUE(s.open(QIODevice::ReadWrite));
            s.seek(change.size() == 4 ? s.size() : 0);
            s.write(change);
        });
        op->execute();
        EXPECT_EQ(op->state(), RVTransferStateFailed) << what;
        ASSERT_TRUE(op->errInfo()) << what;
        EXPECT_EQ(op->errInfo()->message(), QStringLiteral("File was modified during upload")) << what;
        EXPECT_TRUE(op->failedTransiently()) << what;
        EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1}) << what;
        EXPECT_TRUE(f.strayFiles().isEmpty()) << what;
    }
}

TEST(RVUploadOperation, ASettledSourceChangedDuringItsCopyIsCaughtWithoutWatchingIt)
{
    // Small files whose last change lies a few seconds back are not watched while they are
    // copied: the stamps taken before and after must tell every change on their own.
    UploadFixture f;
    ASSERT_EQ(f.upload(kV1, 0), RVTransferStateSucceeded);
    struct Case {
        const char *what;
        std::function<void(const QString &)> change;
        bool toldModified = true; // else the copy itself finds its source gone
    };
    const Case cases[] = {
        {"rewritten in place, same size", [](const QString &p) {
             QFile s(p);
             ASSERT_TRUE(s.open(QIODevice::ReadWrite));
             s.write(QByteArray(kV2.size(), 'z'));
         }},
        {"appended to", [](const QString &p) {
             QFile s(p);
             ASSERT_TRUE(s.open(QIODevice::Append));
             s.write("more");
         }},
        {"replaced under its name", [](const QString &p) {
             QFile s(p + QStringLiteral(".new"));
             ASSERT_TRUE(s.open(QIODevice::WriteOnly));
             s.write(kV2);
             s.close();
             ASSERT_EQ(::rename(QFile::encodeName(p + QStringLiteral(".new")).constData(), QFile::encodeName(p).constData()), 0);
         }, false},
        {"made read-only", [](const QString &p) { QFile::setPermissions(p, QFileDevice::ReadOwner); }},
    };
    // Writes the second version and waits until its last change is settled (the upload then
    // leaves it unwatched).
    const auto writeSettled = [&] {
        f.writeSource(kV2, 1);
        struct stat st {};
        if (::stat(QFile::encodeName(f.source()).constData(), &st) != 0)
            return false;
        const QDeadlineTimer settled(10000);
        while (QDateTime::currentSecsSinceEpoch() < qint64(st.st_ctim.tv_sec) + 3 && !settled.hasExpired())
            QThread::msleep(50);
        return true;
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(writeSettled());
        auto op = f.makeUpload(1);
        op->setFileMonitor(nullptr); // the stamps alone
        op->setStepHook([&](RVUploadStep step) {
            if (step == RVUploadStep::MidCopy)
                c.change(f.source());
        });
        op->execute();
        EXPECT_EQ(op->state(), RVTransferStateFailed) << c.what;
        ASSERT_TRUE(op->errInfo()) << c.what;
        if (c.toldModified) {
            EXPECT_EQ(op->errInfo()->message(), QStringLiteral("File was modified during upload")) << c.what;
            EXPECT_TRUE(op->failedTransiently()) << c.what;
        }
        EXPECT_EQ(f.restoreAll(), QList<QByteArray>{kV1}) << c.what;
        QFile::setPermissions(f.source(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Left alone, the same settled file is stored.
    ASSERT_TRUE(writeSettled());
    auto op = f.makeUpload(1);
    op->setFileMonitor(nullptr);
    op->execute();
    EXPECT_EQ(op->state(), RVTransferStateSucceeded);
    EXPECT_EQ(f.restoreAll(), (QList<QByteArray>{kV1, kV2}));
}
