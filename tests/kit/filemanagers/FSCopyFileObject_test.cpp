/*
 * Checks the copying of single files with their metadata, and the deletion of trees, on real file
 * systems. A copy hands data blocks to a transform callback, or leaves the copying to the kernel
 * when the callbacks are marked as pass-through, and it reports progress as it goes; an optional
 * further callback is shown the data. The callbacks share one context object, through which the
 * tests record what happened or make a copy fail. Most tests then compare the result with data
 * computed separately. After a failure they also look for an untouched old target and for
 * temporary files left behind.
 */
#include "kit/Utils/RVContentDigest.h"
#include "kit/filemanagers/FSCopyFileObject.h"
#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/filemanagers/RVCopiedDataReader.h"
#include "platform/files/RVFileDescriptor.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using TestSupport::TemporaryFolder;

namespace {

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper and is recorded, but the calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// The marker text keeps a missing file apart from an empty one, which some tests expect.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The l variant acts on a link itself instead of its target, and flags of 0 create the attribute
// or replace it.
bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    return lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

// The buffer is larger than the 64 KiB Linux allows for one attribute value, so a negative result
// doesn't come from lack of room. The marker keeps an absent attribute apart from an empty one.
QByteArray attribute(const QString &path, const char *name)
{
    char buffer[70000];
    const ssize_t n = lgetxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
    return n < 0 ? QByteArray("<none>") : QByteArray(buffer, n);
}

// Without the i / 251 term the bytes would repeat every 256, and a block copied to the wrong place
// could go unnoticed. With it, byte 0 is the seed and byte 256 is the seed plus 1.
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(seed + i * 7 + i / 251);
    return data;
}

// A stream transform whose output depends on the position in the stream, as a stream
// cipher's does: data and resource fork must go through it as one stream.
struct StreamXor {
    // Offset in the whole stream, carried from call to call and from the data into the resource
    // fork.
    uint64_t position = 0;
    // Holds the transformed block after the callback returns, because the copy is handed a pointer
    // into it. The next call replaces it.
    QByteArray out;
    uint64_t lastWritten = 0;
    uint64_t lastTotal = 0;
    int progressCalls = 0;
    // Optional hook whose result is passed back to the copy: 0 continues, and the -1 used below
    // aborts. Calls are numbered from 1.
    std::function<int32_t(int call)> onProgress;

    // Computes the expected result in one go, from any starting offset. The key byte depends on
    // the offset: 5 at offset 0, 36 at offset 1. Splitting a stream into blocks gives the same
    // bytes only if each block starts at its true offset.
    static QByteArray apply(const QByteArray &in, uint64_t start)
    {
        QByteArray result = in;
        for (qsizetype i = 0; i < result.size(); ++i)
            result[i] = char(result[i] ^ char((start + uint64_t(i)) * 31 + 5));
        return result;
    }
};

void xorPreWrite(const void *in, uint32_t size, const void **out, uint32_t *outSize, void *context)
{
    auto *state = static_cast<StreamXor *>(context);
    // The block is transformed with the offset of its first byte, so the position may only move on
    // afterwards.
    state->out = StreamXor::apply(QByteArray(static_cast<const char *>(in), size), state->position);
    state->position += size;
    *out = state->out.constData();
    *outSize = uint32_t(state->out.size());
}

int32_t recordProgress(uint64_t written, uint64_t total, void *context)
{
    auto *state = static_cast<StreamXor *>(context);
    state->lastWritten = written;
    state->lastTotal = total;
    // Counted before the hook runs, so the first report is call 1.
    ++state->progressCalls;
    return state->onProgress ? state->onProgress(state->progressCalls) : 0;
}

// Leaves out the pass-through flag, which other tests set as the third member, so the blocks go
// through the transform.
const FSCopyCallbacks kCallbacks{&xorPreWrite, &recordProgress};

// A copy whose data someone watches (as the digest of a stored copy does): what it was shown.
struct Watched {
    // Has to stay the first member: the failure test passes a Watched as context to xorPreWrite,
    // which reads it as a StreamXor.
    StreamXor progress;
    RVContentDigest digest;
};

// The digest depends on order as well as content, so blocks shown twice, skipped or swapped change
// it.
void watch(const void *block, uint32_t size, void *context)
{
    static_cast<Watched *>(context)->digest.update(block, size);
}

// Hands the same block back without copying it, as fits callbacks marked as pass-through.
void passOn(const void *in, uint32_t size, const void **out, uint32_t *outSize, void *context)
{
    (void)context;
    *out = in;
    *outSize = size;
}

// Unwraps the shared context, so that the counting and the abort hook work the same with and
// without a watcher.
int32_t watchedProgress(uint64_t written, uint64_t total, void *context)
{
    return recordProgress(written, total, &static_cast<Watched *>(context)->progress);
}

// Hidden entries are included because a leftover temporary file may have a name that starts with a
// dot. System adds dangling links and special files.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FSCopyFileObject, CopiesDataForkAndMetadataThroughTheTransformAsOneStream)
{
    TemporaryFolder folder;
    const QString source = folder.filePath(QStringLiteral("source.bin"));
    const QString target = folder.filePath(QStringLiteral("out"));
    QDir().mkdir(target);
    // The extra 123 bytes make the last block a short one, and the resource fork then continues
    // the stream from an offset off the block boundary.
    const QByteArray data = pattern(3 * int(kFSCopyBlockSize) + 123, 3);
    const QByteArray fork = pattern(3000, 9);
    const QByteArray finderInfo = pattern(32, 1);
    writeFile(source, data);
    ASSERT_TRUE(setAttribute(source, kRVResourceForkAttributeName, fork));
    ASSERT_TRUE(setAttribute(source, kRVFinderInfoAttributeName, finderInfo));
    ASSERT_TRUE(setAttribute(source, "user.other", "value"));
    ASSERT_EQ(chmod(QFile::encodeName(source).constData(), 0640), 0);
    // The first entry is the access time, the second the modification time. They are set last
    // because writing the file would change the modification time, and the 500 ns show whether
    // fractions of a second survive.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

    StreamXor state;
    ASSERT_EQ(FSCopyFileObject(source, target, kFSDuplicateReplace, QStringLiteral("copy.bin"), &kCallbacks, &state), kFSNoErr);

    const QString copy = target + QStringLiteral("/copy.bin");
    EXPECT_EQ(readFile(copy), StreamXor::apply(data, 0));
    // The fork's key continues where the data ended. Had the copy restarted the stream at 0 for
    // the fork, these bytes would differ.
    EXPECT_EQ(attribute(copy, kRVResourceForkAttributeName), StreamXor::apply(fork, uint64_t(data.size())));
    // Finder info and other attributes are copied as they are, outside the transformed stream.
    EXPECT_EQ(attribute(copy, kRVFinderInfoAttributeName), finderInfo);
    EXPECT_EQ(attribute(copy, "user.other"), QByteArray("value"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    // Progress counts the data and the resource fork, 3000 bytes here, but not the other
    // attributes.
    EXPECT_EQ(state.lastTotal, uint64_t(data.size() + fork.size()));
    EXPECT_EQ(state.lastWritten, state.lastTotal);
    EXPECT_TRUE(temporaryLeftovers(target).isEmpty());
}

TEST(FSCopyFileObject, PassThroughCopyIsExactAndSkipsTheTransform)
{
    TemporaryFolder folder;
    const QString source = folder.filePath(QStringLiteral("plain"));
    // Two full kernel blocks and 5 bytes take three steps, which is where the minimum of three
    // progress calls below comes from.
    const QByteArray data = pattern(2 * int(kFSKernelCopyBlockSize) + 5, 6);
    writeFile(source, data);
    ASSERT_TRUE(setAttribute(source, kRVResourceForkAttributeName, "fork"));
    QDir().mkdir(folder.filePath(QStringLiteral("out")));
    StreamXor state;
    // The transform is supplied although it must not run: if it did, both the copied bytes and
    // state.position would give it away.
    const FSCopyCallbacks callbacks{&xorPreWrite, &recordProgress, true};
    // An empty name keeps the name of the source, here "plain".
    ASSERT_EQ(FSCopyFileObject(source, folder.filePath(QStringLiteral("out")), kFSDuplicateReplace, QString(), &callbacks, &state),
              kFSNoErr);
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("out/plain"))), data);
    EXPECT_EQ(attribute(folder.filePath(QStringLiteral("out/plain")), kRVResourceForkAttributeName), QByteArray("fork"));
    EXPECT_EQ(state.position, 0u);  // never called
    // The 4 added bytes are the resource fork, "fork".
    EXPECT_EQ(state.lastWritten, uint64_t(data.size() + 4));
    EXPECT_GE(state.progressCalls, 3);

    // A second copy replaces the first and leaves nothing else behind.
    writeFile(source, "newer");
    ASSERT_EQ(FSCopyFileObject(source, folder.filePath(QStringLiteral("out")), kFSDuplicateReplace, QString(), &callbacks, &state),
              kFSNoErr);
    // The new content is far shorter than the old, so bytes left over from the first copy would
    // show.
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("out/plain"))), QByteArray("newer"));
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("plain")});
}

// The data a copy's watcher is shown is the whole data fork, once and in order, whether it
// passes through the process (small files) or the kernel copies it and it is read back beside
// the copy (large ones, sizes not a multiple of any block).
TEST(FSCopyFileObject, AWatchedCopyShowsEveryByteOnceInOrder)
{
    // The sizes are an empty file, a small one, one byte below the reader's minimum, and one well
    // above it that ends one byte past a 4096-byte page.
    const qsizetype sizes[] = {0, 5000, qsizetype(RVCopiedDataReader::kMinimumSize) - 1,
                               2 * qsizetype(RVCopiedDataReader::kMinimumSize) + 4097};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        TemporaryFolder folder;
        const QString source = folder.filePath(QStringLiteral("source"));
        const QByteArray data = pattern(size, 4);
        writeFile(source, data);
        QDir().mkdir(folder.filePath(QStringLiteral("out")));
        // A new context for each size, since the digest adds up all it is shown.
        Watched watched;
        FSCopyCallbacks callbacks{&passOn, &watchedProgress, true};
        callbacks.sourceRead = &watch;
        ASSERT_EQ(FSCopyFileObject(source, folder.filePath(QStringLiteral("out")), kFSDuplicateReplace, QString(), &callbacks, &watched),
                  kFSNoErr);
        EXPECT_EQ(readFile(folder.filePath(QStringLiteral("out/source"))), data);
        // The byte count catches data shown twice or not at all; the digest also catches the wrong
        // order.
        EXPECT_EQ(watched.digest.bytes(), uint64_t(size));
        EXPECT_EQ(watched.digest.digest(), RVContentDigest::of(data));
    }
}

// A file with holes (a disk image, or a stored copy whose blocks a failing disk or a power cut
// punched out, its size and date kept) is copied sparse, and its watcher is still shown every
// byte a reader gets, the holes as zeros: a digest made of them is that of the file.
TEST(FSCopyFileObject, ASparseCopyShowsItsHolesAsZeros)
{
    struct Case {
        const char *name;
        qsizetype size;
        std::vector<std::pair<qsizetype, qsizetype>> holes; // offset, length (page-aligned)
    };
    const qsizetype big = 5 * 1024 * 1024;
    // In turn: 64 KiB missing from the middle of 200 KiB; the first 512 KiB and last 256 KiB of 3
    // MiB; all of 5 MiB; and 5 MiB with data left at 0 to 1, 3 to 4 and 4.5 to 5 MiB. Between them
    // they cover files that start or end with a hole and files that start or end with data.
    const Case cases[] = {
        {"a hole inside", 200 * 1024, {{64 * 1024, 64 * 1024}}},
        {"holes at both ends", 3 * 1024 * 1024, {{0, 512 * 1024}, {3 * 1024 * 1024 - 256 * 1024, 256 * 1024}}},
        {"all holes, large", big, {{0, big}}},
        {"holes and data runs, large", big, {{1024 * 1024, 2 * 1024 * 1024}, {4 * 1024 * 1024, 512 * 1024}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const QString source = folder.filePath(QStringLiteral("source"));
        QByteArray data = pattern(c.size, 6);
        writeFile(source, data);
        {
            // The inner block closes this descriptor before the copy starts.
            RVFileDescriptor fd(open(QFile::encodeName(source).constData(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            for (const auto &[offset, length] : c.holes) {
                // Linux accepts hole punching only together with the keep-size flag, so a hole at
                // the end leaves the file length as it was.
                if (fallocate(fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0)
                    GTEST_SKIP() << "this file system punches no holes: " << strerror(errno);
                // The expected data gets the same zeros a reader sees in the hole.
                data.replace(offset, length, QByteArray(length, '\0'));
            }
            // Flushes the file so that the block count read below reflects what is really
            // allocated.
            fsync(fd.get());
        }
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(source).constData(), &st), 0);
        // st_blocks counts units of 512 bytes. For the first case about 136 of 200 KiB stay
        // allocated. Without this check the test could pass on a file that has no holes.
        ASSERT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size)) << "not sparse";
        QDir().mkdir(folder.filePath(QStringLiteral("out")));
        Watched watched;
        FSCopyCallbacks callbacks{&passOn, &watchedProgress, true};
        callbacks.sourceRead = &watch;
        ASSERT_EQ(FSCopyFileObject(source, folder.filePath(QStringLiteral("out")), kFSDuplicateReplace, QString(), &callbacks, &watched),
                  kFSNoErr);
        EXPECT_EQ(readFile(folder.filePath(QStringLiteral("out/source"))), data);
        EXPECT_EQ(watched.digest.bytes(), uint64_t(c.size));
        EXPECT_EQ(watched.digest.digest(), RVContentDigest::of(data));
    }
}

TEST(FSCopyFileObject, CopiesEmptyDataWithAResourceFork)
{
    TemporaryFolder folder;
    const QString source = folder.filePath(QStringLiteral("forkonly"));
    // With no data there are no blocks to drive the copy, yet the fork must still arrive. The copy
    // also has to cope with null callbacks and a null context here.
    writeFile(source, QByteArray());
    ASSERT_TRUE(setAttribute(source, kRVResourceForkAttributeName, "fork bytes"));
    QDir().mkdir(folder.filePath(QStringLiteral("out")));
    ASSERT_EQ(FSCopyFileObject(source, folder.filePath(QStringLiteral("out")), kFSDuplicateReplace, QString(), nullptr, nullptr),
              kFSNoErr);
    const QString copy = folder.filePath(QStringLiteral("out/forkonly"));
    EXPECT_EQ(readFile(copy), QByteArray());
    EXPECT_EQ(attribute(copy, kRVResourceForkAttributeName), QByteArray("fork bytes"));
}

// Every failure leaves the previous file of the target name as it was and no temporary file.
TEST(FSCopyFileObject, FailuresKeepTheOldTargetAndLeaveNoTemporary)
{
    struct Case {
        std::string name;
        // Gets the number of the progress call and the source path, so a case can abort or damage
        // the source at a chosen moment.
        std::function<int32_t(int call, const QString &source)> onProgress;
        OSErr expected;
    };
    const std::vector<Case> cases = {
        {"abort on the first block", [](int, const QString &) { return -1; }, kFSCopyAbortedErr},
        {"abort later", [](int call, const QString &) { return call == 2 ? -1 : 0; }, kFSCopyAbortedErr},
        {"source deleted mid-copy",
         [](int call, const QString &source) {
             // An open file stays readable on Linux after its name is removed, so reading alone
             // wouldn't notice this. The copy has to look the name up again to report it as
             // missing.
             if (call == 1)
                 QFile::remove(source);
             return 0;
         },
         kFSFileNotFoundErr},
        {"source truncated mid-copy",
         [](int call, const QString &source) {
             // Cuts the source to 10 bytes after the first block. The copy must report an error
             // instead of passing off a shorter file as complete.
             if (call == 1)
                 truncate(QFile::encodeName(source).constData(), 10);
             return 0;
         },
         kFSIOErr},
    };
    // Every way of moving the bytes: through the transform, by the kernel for a transform
    // that passes blocks through, and by the kernel with the data read back for a watcher.
    enum Way { Transformed, KernelCopy, KernelCopyWatched };
    for (const Way way : {Transformed, KernelCopy, KernelCopyWatched}) {
        // Both kernel ways use pass-through callbacks; only the last adds a watcher.
        const bool passThrough = way != Transformed;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name + (way == Transformed ? " (transformed)" : way == KernelCopy ? " (kernel copy)" : " (watched)"));
            TemporaryFolder folder;
            const QString source = folder.filePath(QStringLiteral("source"));
            // Three blocks of the size this way of copying uses, so the first and second progress
            // calls come while data is still to be copied.
            writeFile(source, pattern(3 * int(passThrough ? kFSKernelCopyBlockSize : kFSCopyBlockSize), 1));
            const QString out = folder.filePath(QStringLiteral("out"));
            QDir().mkdir(out);
            writeFile(out + QStringLiteral("/target"), "old target");

            Watched watched;
            // A reference to the part of the context that watchedProgress reports to, so the hook
            // set here is the one the copy calls.
            StreamXor &state = watched.progress;
            state.onProgress = [&](int call) { return c.onProgress(call, source); };
            FSCopyCallbacks callbacks{&xorPreWrite, &watchedProgress, passThrough};
            if (way == KernelCopyWatched)
                callbacks.sourceRead = &watch;
            EXPECT_EQ(FSCopyFileObject(source, out, kFSDuplicateReplace, QStringLiteral("target"), &callbacks, &watched), c.expected);
            // An untouched target shows that the new data was not written straight into the old
            // file.
            EXPECT_EQ(readFile(out + QStringLiteral("/target")), QByteArray("old target"));
            EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("target")});
        }
    }
}

TEST(FSCopyFileObject, RefusesFoldersExistingNamesAndBadArguments)
{
    TemporaryFolder folder;
    const QString out = folder.filePath(QStringLiteral("out"));
    QDir().mkdir(out);
    QDir().mkdir(folder.filePath(QStringLiteral("sub")));
    writeFile(folder.filePath(QStringLiteral("file")), "new");
    writeFile(out + QStringLiteral("/file"), "old");

    // Each call gets one thing wrong, and the error names it: a folder as source, a taken name
    // with the keep option, a missing source, a file as destination folder, and a slash in the new
    // name.
    EXPECT_EQ(FSCopyFileObject(folder.filePath(QStringLiteral("sub")), out, kFSDuplicateReplace, QString(), nullptr, nullptr),
              kFSNotAFileErr);
    EXPECT_EQ(FSCopyFileObject(folder.filePath(QStringLiteral("file")), out, kFSDuplicateKeep, QString(), nullptr, nullptr),
              kFSDuplicateNameErr);
    EXPECT_EQ(FSCopyFileObject(folder.filePath(QStringLiteral("missing")), out, kFSDuplicateReplace, QString(), nullptr, nullptr),
              kFSFileNotFoundErr);
    EXPECT_EQ(FSCopyFileObject(folder.filePath(QStringLiteral("file")), folder.filePath(QStringLiteral("file")),
                               kFSDuplicateReplace, QString(), nullptr, nullptr),
              kFSNotAFolderErr);
    EXPECT_EQ(FSCopyFileObject(folder.filePath(QStringLiteral("file")), out, kFSDuplicateReplace, QStringLiteral("a/b"), nullptr,
                               nullptr),
              kFSParamErr);
    // Checked once after all the refusals, so none of them may have changed the old file or added
    // an entry.
    EXPECT_EQ(readFile(out + QStringLiteral("/file")), QByteArray("old"));
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("file")});
}

TEST(FSCopyFileObject, CopiesASymbolicLinkAsALink)
{
    TemporaryFolder folder;
    const QString link = folder.filePath(QStringLiteral("link"));
    // symlink() doesn't check its target, so the test works whether or not that file exists. A
    // copy that followed the link would give a plain file without a link target.
    ASSERT_EQ(symlink("/etc/hostname", QFile::encodeName(link).constData()), 0);
    const QString out = folder.filePath(QStringLiteral("out"));
    QDir().mkdir(out);
    ASSERT_EQ(FSCopyFileObject(link, out, kFSDuplicateReplace, QString(), nullptr, nullptr), kFSNoErr);
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/link")).symLinkTarget(), QStringLiteral("/etc/hostname"));
}

TEST(FSCopyFileObject, GivesTheCopyTheRequestedOwnerAndDropsSetIdBits)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "changing owners needs root";
    TemporaryFolder folder;
    const QString source = folder.filePath(QStringLiteral("tool"));
    writeFile(source, "#!/bin/sh\n");
    // The leading 4 is the set-user-id bit, which must not survive a change of owner.
    ASSERT_EQ(chmod(QFile::encodeName(source).constData(), 04755), 0);
    const QString out = folder.filePath(QStringLiteral("out"));
    QDir().mkdir(out);
    // User and group differ from each other and from root, so a swapped or ignored id shows.
    ASSERT_EQ(FSCopyFileObject(source, out, kFSDuplicateReplace, QString(), nullptr, nullptr, FSCopyOwner{1234, 5678}), kFSNoErr);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(out + QStringLiteral("/tool")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // The mask 07777 includes the set-id bits, so a plain 0755 proves that they are gone while the
    // other permissions are kept.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(FSCopyFileObject, FailsOnFullAndReadOnlyVolumesWithoutTouchingTheOldTarget)
{
    TemporaryFolder folder;
    const QString source = folder.filePath(QStringLiteral("big"));
    writeFile(source, pattern(2 * 1024 * 1024, 4));

    // A large file fails when its space is reserved; a smaller one (not reserved) when the
    // volume fills up while it is written, through the transform and by the kernel.
    const QString medium = folder.filePath(QStringLiteral("medium"));
    writeFile(medium, pattern(900 * 1024, 5));
    struct FullCase {
        const char *name;
        int volumeKiB;
        QString source;
        bool passThrough;
    };
    // 2 MiB can't fit on a 1 MiB volume, and 900 KiB can't fit on one of 512 KiB. The last two
    // cases differ only in who moves the bytes.
    for (const FullCase &c : {FullCase{"space reserved up front", 1024, source, false},
                              FullCase{"full while writing", 512, medium, false},
                              FullCase{"full while the kernel copies", 512, medium, true}}) {
        SCOPED_TRACE(c.name);
        // Each case gets its own empty volume, so what one copy writes can't fill up the next
        // one's.
        ScratchVolume tiny(ScratchVolume::Kind::Tmpfs, c.volumeKiB);
        if (!tiny.mounted())
            GTEST_SKIP() << tiny.reason().toStdString();
        const QString name = QFileInfo(c.source).fileName();
        // The old target takes the name of the source because the copy is called with an empty
        // name.
        writeFile(tiny.path() + QLatin1Char('/') + name, "old target");
        StreamXor state;
        const FSCopyCallbacks callbacks{&xorPreWrite, &recordProgress, c.passThrough};
        EXPECT_EQ(FSCopyFileObject(c.source, tiny.path(), kFSDuplicateReplace, QString(), &callbacks, &state), kFSNoSpaceErr);
        EXPECT_EQ(readFile(tiny.path() + QLatin1Char('/') + name), QByteArray("old target"));
        // The listing includes hidden files, so a partly written temporary file would fail here.
        EXPECT_EQ(entries(tiny.path()), QStringList{name});
    }
    {
        SCOPED_TRACE("read-only volume");
        // 8 MiB would hold the 2 MiB source easily, which leaves the read-only state as the reason
        // for the failure.
        ScratchVolume volume(ScratchVolume::Kind::Tmpfs, 8192);
        ASSERT_TRUE(volume.mounted()) << volume.reason().toStdString();
        writeFile(volume.path() + QStringLiteral("/big"), "old target");
        // The old target has to be written before this; afterwards the volume takes no more files.
        ASSERT_TRUE(volume.remount(true));
        EXPECT_EQ(FSCopyFileObject(source, volume.path(), kFSDuplicateReplace, QString(), nullptr, nullptr), kFSAccessDeniedErr);
        EXPECT_EQ(readFile(volume.path() + QStringLiteral("/big")), QByteArray("old target"));
        EXPECT_TRUE(temporaryLeftovers(volume.path()).isEmpty());
    }
}

// A resource fork the destination cannot hold is an error, not a silent loss.
TEST(FSCopyFileObject, ResourceForkTheVolumeCannotHoldFailsLoudly)
{
    // A large fork needs a source volume that holds one: tmpfs does.
    ScratchVolume sourceVolume(ScratchVolume::Kind::Tmpfs, 4096);
    if (!sourceVolume.mounted())
        GTEST_SKIP() << sourceVolume.reason().toStdString();
    const QString source = sourceVolume.path() + QStringLiteral("/forked");
    writeFile(source, "data");
    // 20000 bytes are within what tmpfs takes for one attribute but above the ext4 limit that the
    // second case relies on.
    ASSERT_TRUE(setAttribute(source, kRVResourceForkAttributeName, pattern(20000, 2)));
    struct Case {
        const char *name;
        ScratchVolume::Kind kind;
        int sizeKiB;
    };
    // Counts the volumes tried, because a machine may be able to mount one kind and not the other.
    int ran = 0;
    QStringList skipped;
    for (const Case &c : {Case{"FAT: no extended attributes", ScratchVolume::Kind::Vfat, 8192},
                          Case{"ext4: fork above the attribute limit", ScratchVolume::Kind::Ext4, 8192}}) {
        SCOPED_TRACE(c.name);
        ScratchVolume volume(c.kind, c.sizeKiB);
        if (!volume.mounted()) {
            skipped << QStringLiteral("%1 (%2)").arg(QLatin1String(c.name), volume.reason());
            // GTEST_SKIP would leave the whole test here, so an unavailable volume is only noted
            // and the next one still gets its turn.
            continue;
        }
        ++ran;
        EXPECT_EQ(FSCopyFileObject(source, volume.path(), kFSDuplicateReplace, QString(), nullptr, nullptr), kFSTooLargeErr);
        // The 4 bytes of data would have fit. The copy must still leave no file, since one without
        // its fork would look complete.
        EXPECT_FALSE(QFile::exists(volume.path() + QStringLiteral("/forked")));
        EXPECT_TRUE(temporaryLeftovers(volume.path()).isEmpty());
    }
    if (!skipped.isEmpty())
        std::cout << "not tested: " << skipped.join(QStringLiteral("; ")).toStdString() << std::endl;
    // With no volume tried, nothing was checked, and the test reports a skip instead of a pass.
    if (ran == 0)
        GTEST_SKIP() << "no volume could be mounted";
}

TEST(FSDeleteObjects, RemovesATreeWithoutFollowingLinks)
{
    TemporaryFolder folder;
    const QString outside = folder.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    writeFile(outside + QStringLiteral("/keep"), "keep");
    const QString tree = folder.filePath(QStringLiteral("tree"));
    QDir().mkpath(tree + QStringLiteral("/a/b"));
    writeFile(tree + QStringLiteral("/a/b/file"), "x");
    // A link inside the tree points to a folder beside it. A deletion that went through the link
    // would take the file "keep" with it.
    ASSERT_EQ(symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + QStringLiteral("/a/link")).constData()), 0);

    // AT_FDCWD makes a relative path start at the current directory, as in the *at system calls.
    EXPECT_EQ(FSDeleteObjects(AT_FDCWD, tree), kFSNoErr);
    EXPECT_FALSE(QFileInfo::exists(tree));
    // The link was removed with the tree, but what it points to is still there.
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep")), QByteArray("keep"));
    // Deleting what is already gone is reported, not taken as success.
    EXPECT_EQ(FSDeleteObjects(AT_FDCWD, tree), kFSFileNotFoundErr);
}
