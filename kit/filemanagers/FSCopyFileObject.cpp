/*
 * Copies one file or symbolic link into an open folder and deletes files or folder trees,
 * answering error codes made from errno. A regular file is first written to an unnamed or
 * temporary file: data, resource fork, attributes, then owner, mode and times. publish() gives it
 * the target name at the end, so a half-written copy does not appear there. CopyState carries
 * descriptors, callbacks, buffer and progress through these steps. Data moves by kernel copy or
 * through the process buffer, and sparse files take their own route. Symbolic links are copied
 * without any callbacks.
 */
#include "kit/filemanagers/FSCopyFileObject.h"

#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileIO.h"

#include "kit/filemanagers/RVAppleDoubleUtils.h"
#include "kit/filemanagers/RVCopiedDataReader.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// The loops compare after a failed try and count from 0, so the 65th taken name ends the search.
constexpr int kTemporaryNameAttempts = 64;
constexpr off_t kReserveThreshold = 1024 * 1024;

// The prefix plus 64 random bits as 16 hex digits, padded with zeros on the left so that the names
// have one length. The name may still be taken: callers create it in a way that fails with EEXIST
// and then ask for another.
QByteArray temporaryName()
{
    QByteArray name(kFSCopyTemporaryPrefix);
    name += QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    return name;
}

// The target must be a single entry of the destination folder. A slash or ".." would lead out of
// it, and a NUL byte would cut the name short once it is passed on as a C string.
bool validName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Reads one extended attribute whole; nullopt when the file has none of that name.
std::optional<QByteArray> readAttribute(int fd, const char *name, int *error)
{
    *error = 0;
    // The value can grow between asking its size and reading it; the read then fails with ERANGE
    // and the size is asked again. After four such rounds the answer is EIO.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            // No such attribute, or a file system without attributes: nullopt with *error left at
            // 0. Callers must look at *error to tell this from a failure.
            if (errno == ENODATA || errno == ENOTSUP)
                return std::nullopt;
            *error = errno;
            return std::nullopt;
        }
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            // The value may have shrunk since its size was asked.
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE) {
            *error = errno;
            return std::nullopt;
        }
    }
    *error = EIO;
    return std::nullopt;
}

// The user-namespace attribute names of a file.
std::vector<QByteArray> userAttributeNames(int fd, int *error)
{
    *error = 0;
    std::vector<QByteArray> names;
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) {
        if (size < 0 && errno != ENOTSUP)
            *error = errno;
        return names;
    }
    QByteArray list(size, Qt::Uninitialized);
    size = flistxattr(fd, list.data(), size_t(list.size()));
    if (size < 0) {
        *error = errno;
        return names;
    }
    // The kernel ends each name with a NUL, so the split leaves an empty last piece, which the
    // prefix test drops along with the other namespaces.
    for (const QByteArray &name : list.left(size).split('\0')) {
        if (name.startsWith("user."))
            names.push_back(name);
    }
    return names;
}

// What the steps of one copy share. The descriptors are borrowed from FSCopyFileObject, which
// keeps them open. bufferSize must be set before ensureBuffer() is called, as the buffer is made
// on first need. total counts source bytes and written counts output bytes, so the two can differ
// when a transform changes sizes.
struct CopyState {
    int sourceFd = -1;
    int targetFd = -1;
    const FSCopyCallbacks *callbacks = nullptr;
    void *context = nullptr;
    uint64_t total = 0;
    uint64_t written = 0;
    std::unique_ptr<char[]> buffer;
    size_t bufferSize = 0;
};

// Passes a block through the transform; answers the block to write.
void transform(CopyState &state, const char *in, uint32_t inSize, const char **out, uint32_t *outSize)
{
    *out = in;
    *outSize = inSize;
    if (state.callbacks && state.callbacks->preWrite) {
        // Both start out as the input, so a callback that changes neither passes the block
        // through.
        const void *block = in;
        uint32_t size = inSize;
        state.callbacks->preWrite(in, inSize, &block, &size, state.context);
        *out = static_cast<const char *>(block);
        *outSize = size;
    }
}

// False asks the caller to stop with kFSCopyAbortedErr. The value -1 alone means that; without a
// progress callback the copy goes on.
bool reportProgress(CopyState &state)
{
    if (state.callbacks && state.callbacks->progress)
        return state.callbacks->progress(state.written, state.total, state.context) != -1;
    return true;
}

// Made on first use, as a copy done wholly by the kernel needs no buffer. The nothrow form turns a
// lack of memory into false instead of an exception.
bool ensureBuffer(CopyState &state)
{
    if (!state.buffer)
        state.buffer.reset(new (std::nothrow) char[state.bufferSize]);
    return bool(state.buffer);
}

// Failures of the kernel copy that mean "not here": fall back to reading and writing.
bool kernelCopyUnavailable(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EBADF;
}

// Chooses the code for a source that ended early: one with no name left was deleted and counts as
// not found, one that still has a name was cut short and counts as an I/O error.
OSErr shortSource(const CopyState &state)
{
    // The source became shorter than it was when the copy started.
    struct stat st {};
    if (fstat(state.sourceFd, &st) == 0 && st.st_nlink == 0)
        return kFSFileNotFoundErr;
    return kFSIOErr;
}

// Moves exactly `size` bytes from the current positions of both descriptors, by kernel copy first
// and by read and write if that is not possible. Bytes added to the source after its size was
// taken are not copied; a source that ends sooner is an error.
OSErr copyData(CopyState &state, uint64_t size)
{
    uint64_t remaining = size;
    // The kernel can copy the data when no preWrite is set or when the callbacks declare that it
    // leaves the bytes unchanged.
    const bool passThrough = !state.callbacks || !state.callbacks->preWrite || state.callbacks->passThrough;
    const FSCopySourceReadProc sourceRead = state.callbacks ? state.callbacks->sourceRead : nullptr;
    // Data that someone watches goes through the process, but for a large file: the kernel
    // copies it, and it is read back beside the copy (see RVCopiedDataReader).
    const bool watchedLarge = sourceRead && size >= RVCopiedDataReader::kMinimumSize;
    bool kernelCopy = passThrough && (!sourceRead || watchedLarge);
    std::optional<RVCopiedDataReader> watched;
    if (kernelCopy && watchedLarge)
        watched.emplace(state.sourceFd, state.bufferSize, sourceRead, state.context);
    while (remaining > 0 && kernelCopy) {
        const size_t want = size_t(std::min<uint64_t>(remaining, kFSKernelCopyBlockSize));
        // Null offsets make the kernel use and advance the descriptors' own positions, which the
        // read and write loop below shares.
        const ssize_t n = copy_file_range(state.sourceFd, nullptr, state.targetFd, nullptr, want, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A change of method is allowed before the first byte has moved, when both positions
            // are still at the start. Later the same error ends the copy.
            if (kernelCopyUnavailable(errno) && state.written == 0) {
                kernelCopy = false;
                watched.reset(); // the data goes through the process below, seen there
                break;
            }
            return FSErrorFromErrno(errno);
        }
        if (n == 0)
            return shortSource(state);
        state.written += uint64_t(n);
        remaining -= uint64_t(n);
        if (watched)
            if (const OSErr error = watched->copied(state.written); error != kFSNoErr)
                return error;
        if (!reportProgress(state))
            return kFSCopyAbortedErr;
    }
    // The loop has ended with nothing remaining, since a fallback would have reset the watcher.
    // Its last answer is therefore the answer for the data.
    if (watched)
        return watched->finish();
    // An empty file gets past this without a buffer.
    if (remaining > 0 && !ensureBuffer(state))
        return kFSGenericErr;
    while (remaining > 0) {
        const size_t want = size_t(std::min<uint64_t>(remaining, state.bufferSize));
        const ssize_t n = ::read(state.sourceFd, state.buffer.get(), want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FSErrorFromErrno(errno);
        }
        if (n == 0)
            return shortSource(state);
        // The watcher sees the source bytes, before any transform.
        if (sourceRead)
            sourceRead(state.buffer.get(), uint32_t(n), state.context);
        const char *out = state.buffer.get();
        uint32_t outSize = uint32_t(n);
        if (!passThrough)
            transform(state, state.buffer.get(), uint32_t(n), &out, &outSize);
        if (!RVFileIO::writeAll(state.targetFd, out, outSize))
            return FSErrorFromErrno(errno);
        // Output and input are counted apart. If a transform turns 65536 bytes into 65600, written
        // grows by 65600 and remaining falls by 65536; the loop must follow the input or it would
        // stop too early.
        state.written += outSize;
        remaining -= uint64_t(n);
        if (!reportProgress(state))
            return kFSCopyAbortedErr;
    }
    return kFSNoErr;
}

// A sparse file copied as it is stored: its data runs only, its holes stay holes. Only for
// copies that pass bytes through unchanged (a transformed hole is no longer zeros). A watcher
// is still shown every byte, holes as the zeros they read as, in order: what it is shown is
// what a reader of the copy gets.
OSErr copySparseData(CopyState &state, uint64_t size)
{
    // Here the fallback may come at any point, unlike in copyData(): both methods work with
    // explicit offsets, so the second can take over exactly where the first stopped.
    bool kernelCopy = true;
    off_t position = 0;
    std::optional<RVCopiedDataReader> watched;
    if (state.callbacks && state.callbacks->sourceRead)
        watched.emplace(state.sourceFd, state.bufferSize, state.callbacks->sourceRead, state.context);
    while (uint64_t(position) < size) {
        // Finds the next run of data. With data at 0-64K and 512K-576K in a 1M file, the rounds
        // copy 0-64K, then 512K-576K, then find no more data and leave the rest to ftruncate.
        off_t data = lseek(state.sourceFd, position, SEEK_DATA);
        if (data < 0) {
            // ENXIO means there is no data at or after this position; it is the normal end and not
            // a failure.
            if (errno != ENXIO)
                return FSErrorFromErrno(errno);
            data = off_t(size); // only a hole is left
        }
        if (uint64_t(data) >= size)
            break;
        off_t hole = lseek(state.sourceFd, data, SEEK_HOLE);
        // Without a usable answer the rest of the file is taken as data. A hole found past `size`,
        // as in a file that has grown, is cut back to it.
        if (hole < 0 || uint64_t(hole) > size)
            hole = off_t(size);
        off_t in = data, out = data;
        // The hole before this run counts as done, so progress jumps over it.
        state.written = uint64_t(data);
        while (in < hole) {
            ssize_t n = -1;
            if (kernelCopy) {
                const size_t want = size_t(std::min<uint64_t>(uint64_t(hole - in), kFSKernelCopyBlockSize));
                n = copy_file_range(state.sourceFd, &in, state.targetFd, &out, want, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // The failed call has moved neither offset, so the next round copies the same
                // range through the buffer.
                if (n < 0 && kernelCopyUnavailable(errno)) {
                    kernelCopy = false;
                    if (!ensureBuffer(state))
                        return kFSGenericErr;
                    continue;
                }
            } else {
                const size_t want = size_t(std::min<uint64_t>(uint64_t(hole - in), state.bufferSize));
                n = pread(state.sourceFd, state.buffer.get(), want, in);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n > 0) {
                    // pwrite may take less than it was given, so the rest is offered again from
                    // where it stopped.
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t w = pwrite(state.targetFd, state.buffer.get() + done, size_t(n - done), out + done);
                        if (w < 0 && errno == EINTR)
                            continue;
                        // A write of 0 bytes is answered as a full volume; otherwise this loop
                        // would not end.
                        if (w <= 0)
                            return FSErrorFromErrno(w < 0 ? errno : ENOSPC);
                        done += w;
                    }
                    in += n;
                    out += n;
                }
            }
            if (n < 0)
                return FSErrorFromErrno(errno);
            if (n == 0)
                return shortSource(state);
            state.written += uint64_t(n);
            // Both methods have advanced `in`, so it is the end of what is copied so far, with the
            // holes before it included.
            if (watched)
                if (const OSErr error = watched->copied(uint64_t(in)); error != kFSNoErr)
                    return error;
            if (!reportProgress(state))
                return kFSCopyAbortedErr;
        }
        position = hole;
    }
    // Gives the copy its full length. The writes end with the last run of data, so a hole at the
    // end, or a file that is all hole, would otherwise be missing.
    if (ftruncate(state.targetFd, off_t(size)) != 0)
        return FSErrorFromErrno(errno);
    state.written = size;
    if (!reportProgress(state))
        return kFSCopyAbortedErr;
    // The copy must end where the source ends now, or it read a file that changed size.
    struct stat st {};
    if (fstat(state.sourceFd, &st) == 0 && uint64_t(st.st_size) < size)
        return shortSource(state);
    if (watched) {
        // Covers a hole at the end of the file, which no run of data has reported.
        if (const OSErr error = watched->copied(size); error != kFSNoErr)
            return error;
        return watched->finish();
    }
    return kFSNoErr;
}

// The resource fork goes through the transform after the data, then is set as a whole.
OSErr copyResourceFork(CopyState &state, const QByteArray &fork)
{
    // An empty fork needs no buffer, yet it is still set below as an empty attribute.
    if (!fork.isEmpty() && !ensureBuffer(state))
        return kFSGenericErr;
    QByteArray out;
    out.reserve(fork.size());
    qsizetype offset = 0;
    while (offset < fork.size()) {
        // The chunks are at most one buffer long: a fork of 100000 bytes with a buffer of 65536
        // goes in two, 65536 and 34464.
        const uint32_t chunk = uint32_t(std::min<qsizetype>(fork.size() - offset, qsizetype(state.bufferSize)));
        // The transform may expect a writable block of its own; hand it a copy in the buffer.
        memcpy(state.buffer.get(), fork.constData() + offset, chunk);
        const char *block = state.buffer.get();
        uint32_t blockSize = chunk;
        if (!state.callbacks || !state.callbacks->passThrough)
            transform(state, state.buffer.get(), chunk, &block, &blockSize);
        out.append(block, blockSize);
        // Counts on from the data, so progress runs through data and fork as one total.
        state.written += blockSize;
        offset += chunk;
        if (!reportProgress(state))
            return kFSCopyAbortedErr;
    }
    if (fsetxattr(state.targetFd, kRVResourceForkAttributeName, out.constData(), size_t(out.size()), 0) != 0) {
        // Kept at once, as logging may change errno.
        const int error = errno;
        RVLOG_ERROR(QStringLiteral("The destination cannot hold a resource fork of %1 bytes: %2")
                        .arg(out.size()).arg(QString::fromLocal8Bit(strerror(error))));
        // These are taken to mean that the volume cannot hold the fork and get one code. ENOTSUP
        // in particular would become kFSGenericErr in FSErrorFromErrno().
        if (error == ENOTSUP || error == E2BIG || error == ENOSPC || error == ERANGE || error == EPERM)
            return kFSTooLargeErr;
        return FSErrorFromErrno(error);
    }
    return kFSNoErr;
}

// Copies the named attributes one by one. The resource fork is left out because copyResourceFork()
// has already written it, possibly transformed, and the raw value would overwrite that.
OSErr copyAttributes(CopyState &state, const std::vector<QByteArray> &names)
{
    int error = 0;
    for (const QByteArray &name : names) {
        if (name == kRVResourceForkAttributeName)
            continue;
        const std::optional<QByteArray> value = readAttribute(state.sourceFd, name.constData(), &error);
        if (error)
            return FSErrorFromErrno(error);
        // The attribute was removed after the names were listed; the copy goes on without it.
        if (!value)
            continue;
        if (fsetxattr(state.targetFd, name.constData(), value->constData(), size_t(value->size()), 0) != 0) {
            error = errno;
            if (error == ENOTSUP) {
                // A volume without extended attributes (FAT): the metadata has no place there.
                RVLOG_WARN(QStringLiteral("The destination keeps no extended attributes; %1 not copied")
                               .arg(QString::fromLatin1(name)));
                // Ends the loop with success, since the remaining attributes would meet the same
                // refusal.
                return kFSNoErr;
            }
            return error == E2BIG || error == ENOSPC ? kFSTooLargeErr : FSErrorFromErrno(error);
        }
    }
    return kFSNoErr;
}

// Mode, owner and times of the finished copy, through its descriptor.
OSErr applyMetadata(int fd, const struct stat &source, const std::optional<FSCopyOwner> &owner)
{
    // `source` was read before the copy began, so its times are those from before the data was
    // read. The order matters: a change of owner can clear set-id bits, so the mode follows it,
    // and the times come after all data is written.
    const uid_t uid = owner ? owner->uid : source.st_uid;
    const gid_t gid = owner ? owner->gid : source.st_gid;
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return FSErrorFromErrno(errno);
    // EPERM is passed over here and below: a process without the privilege still gets its copy,
    // with the owner, mode or times it was able to set.
    if ((now.st_uid != uid || now.st_gid != gid) && fchown(fd, uid, gid) != 0 && errno != EPERM)
        return FSErrorFromErrno(errno);
    mode_t mode = source.st_mode & 07777;
    // Set-id bits stay only on a copy that keeps the source's owner.
    if (uid != source.st_uid || gid != source.st_gid)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    if ((now.st_mode & 07777) != mode && fchmod(fd, mode) != 0 && errno != EPERM)
        return FSErrorFromErrno(errno);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (futimens(fd, times) != 0 && errno != EPERM)
        return FSErrorFromErrno(errno);
    return kFSNoErr;
}

// Moves a named temporary file or link to its target name within one folder. Replacing is a plain
// rename, which swaps the old file for the new in one step. Without it an existing target makes
// the rename fail, usually as kFSDuplicateNameErr, and the caller must remove the temporary.
OSErr finish(int folderFd, const QByteArray &temporary, const QByteArray &target, uint32_t duplicateAction)
{
    if (duplicateAction == kFSDuplicateReplace) {
        if (renameat(folderFd, temporary.constData(), folderFd, target.constData()) != 0)
            return FSErrorFromErrno(errno);
        return kFSNoErr;
    }
    const int error = RVFileIO::renameNoReplace(folderFd, temporary, target);
    return error == 0 ? kFSNoErr : FSErrorFromErrno(error);
}

// The file being written: unnamed when the file system can make one (it then vanishes by
// itself on any failure, even a crash), else under a fresh temporary name.
struct TargetFile {
    // `temporary` stays empty while the file is unnamed; publish() fills it in when it has to
    // replace a file.
    RVFileDescriptor fd;
    QByteArray temporary;
    bool anonymous = false;
};

OSErr createTarget(int folderFd, TargetFile &target, mode_t unnamedMode)
{
    // An unnamed file can take its permission bits at once (nothing can open it by a name):
    // most copies then need no change of mode once they are complete.
    target.fd.reset(openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, unnamedMode & 0777));
    if (target.fd.valid()) {
        target.anonymous = true;
        return kFSNoErr;
    }
    // These errors mean that the kernel or the file system cannot make unnamed files. Others, such
    // as a full volume or a folder without write access, would hit a named file as well and are
    // returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
        return FSErrorFromErrno(errno);
    for (int attempt = 0;; ++attempt) {
        target.temporary = temporaryName();
        // O_EXCL makes sure the file is new and not one that already had this name. Mode 0600
        // keeps it to its owner until applyMetadata() sets the final bits.
        target.fd.reset(openat(folderFd, target.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (target.fd.valid())
            return kFSNoErr;
        if (errno != EEXIST || attempt >= kTemporaryNameAttempts)
            return FSErrorFromErrno(errno);
    }
}

// Puts the complete copy in place under its target name.
OSErr publish(int folderFd, TargetFile &target, const QByteArray &name, uint32_t duplicateAction)
{
    if (!target.anonymous) {
        // Some file systems report a failed write as late as close, so this is checked before the
        // copy takes its name. release() gives the descriptor away first, so it is not closed
        // twice.
        OSErr result = ::close(target.fd.release()) != 0 ? FSErrorFromErrno(errno) : kFSNoErr;
        if (result == kFSNoErr)
            result = finish(folderFd, target.temporary, name, duplicateAction);
        if (result != kFSNoErr)
            unlinkat(folderFd, target.temporary.constData(), 0);
        return result;
    }
    // A link cannot take a name in use. That gives the duplicate check and the publishing in one
    // step.
    int error = RVFileIO::linkUnnamed(target.fd.get(), folderFd, name);
    if (error == 0)
        return kFSNoErr;
    if (error != EEXIST || duplicateAction != kFSDuplicateReplace)
        return FSErrorFromErrno(error);
    // Replacing a file: name the copy beside it, then rename it over the old one.
    for (int attempt = 0;; ++attempt) {
        target.temporary = temporaryName();
        error = RVFileIO::linkUnnamed(target.fd.get(), folderFd, target.temporary);
        if (error == 0)
            break;
        if (error != EEXIST || attempt >= kTemporaryNameAttempts)
            return FSErrorFromErrno(error);
    }
    if (renameat(folderFd, target.temporary.constData(), folderFd, name.constData()) != 0) {
        // Once linked, the file has a name and no longer vanishes by itself, so the name must go.
        // errno is kept first because unlinkat may change it.
        error = errno;
        unlinkat(folderFd, target.temporary.constData(), 0);
        return FSErrorFromErrno(error);
    }
    return kFSNoErr;
}

// Copies the link's own text and not what it points to. The new link is made under a temporary
// name, dressed with owner and times, and then moved by finish(), as for a named regular file.
OSErr copySymbolicLink(int sourceDirFd, const QByteArray &source, const struct stat &st, int folderFd,
                       const QByteArray &target, uint32_t duplicateAction, const std::optional<FSCopyOwner> &owner)
{
    QByteArray link(qMax<qsizetype>(st.st_size, 0) + 1, Qt::Uninitialized);
    const ssize_t n = readlinkat(sourceDirFd, source.constData(), link.data(), size_t(link.size()));
    if (n < 0)
        return FSErrorFromErrno(errno);
    // readlinkat writes no final NUL; truncate() cuts the array to the text and ends it with one,
    // which symlinkat needs.
    link.truncate(n);
    QByteArray temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = temporaryName();
        if (symlinkat(link.constData(), folderFd, temporary.constData()) == 0)
            break;
        if (errno != EEXIST || attempt >= kTemporaryNameAttempts)
            return FSErrorFromErrno(errno);
    }
    const uid_t uid = owner ? owner->uid : st.st_uid;
    const gid_t gid = owner ? owner->gid : st.st_gid;
    // The results of this call and of utimensat are not looked at: a link is kept even where its
    // owner or times cannot be set. No mode is set for it.
    fchownat(folderFd, temporary.constData(), uid, gid, AT_SYMLINK_NOFOLLOW);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(folderFd, temporary.constData(), times, AT_SYMLINK_NOFOLLOW);
    const OSErr result = finish(folderFd, temporary, target, duplicateAction);
    if (result != kFSNoErr)
        unlinkat(folderFd, temporary.constData(), 0);
    return result;
}

// Takes over folderFd: the directory stream owns it and closedir() closes it, so the caller must
// not. Deletion stops at the first entry that fails, and what was deleted before stays deleted.
OSErr deleteFolderContents(int folderFd)
{
    DIR *dir = fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return FSErrorFromErrno(errno);
    }
    OSErr result = kFSNoErr;
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, ".."))
            continue;
        // Entries are named relative to this open folder, so the paths do not grow with depth. One
        // descriptor stays open for each level of folders being emptied.
        result = FSDeleteObjects(dirfd(dir), RVFileName::decode(name));
        if (result != kFSNoErr)
            break;
    }
    closedir(dir);
    return result;
}

} // namespace

// Folds many errno values into few codes: EEXIST from a link or rename, and ENOTEMPTY from
// removing a folder, both become kFSDuplicateNameErr. A value not listed, EINTR or ENOTSUP for
// example, becomes kFSGenericErr, so callers that care about one must test for it first.
OSErr FSErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return kFSNoErr;
    case EACCES:
    case EPERM:
    case EROFS:
        return kFSAccessDeniedErr;
    case ENOSPC:
    case EDQUOT:
        return kFSNoSpaceErr;
    case EFBIG:
    case E2BIG:
        return kFSTooLargeErr;
    case ENOENT:
        return kFSFileNotFoundErr;
    case EEXIST:
    case ENOTEMPTY:
        return kFSDuplicateNameErr;
    case ENOTDIR:
    case ELOOP:
        return kFSNotAFolderErr;
    case EISDIR:
        return kFSNotAFileErr;
    case ENAMETOOLONG:
        return kFSNameTooLongErr;
    case EINVAL:
    case EBADF:
        return kFSParamErr;
    case EIO:
    case ENODEV:
    case ENXIO:
    case ESTALE:
    case ENOTCONN:
    case ESHUTDOWN:
        return kFSIOErr;
    default:
        return kFSGenericErr;
    }
}

// Opens and checks the source, creates the target file, fills it and publishes it. From the
// reservation of space on, a step runs while `result` is still kFSNoErr, so a failure falls
// through to the one clean-up at the end. An existing target is untouched until publish().
OSErr FSCopyFileObject(int sourceDirFd, const QString &source, int destinationFolderFd,
                       uint32_t duplicateAction, const QString &newName,
                       const FSCopyCallbacks *callbacks, void *context,
                       const std::optional<FSCopyOwner> &owner)
{
    if (source.isEmpty() || destinationFolderFd < 0)
        return kFSParamErr;
    const QByteArray sourcePath = RVFileName::encode(source);
    // A null new name takes the last part of the source path: "a/b/c.txt" gives "c.txt". An empty
    // but non-null name, or a source ending in a slash, gives an empty target and is refused
    // below.
    QByteArray target = RVFileName::encode(newName.isNull() ? source.section(QLatin1Char('/'), -1) : newName);
    if (!validName(target))
        return kFSParamErr;

    // A name to keep is not asked about first: the copy takes it only once complete, in one
    // step that fails where something holds it (see publish), and the caller has usually just
    // learnt that nothing does.
    CopyState state;
    state.callbacks = callbacks;
    state.context = context;
    RVFileDescriptor sourceFd(RVSourceReader::open([&] {
        // O_NOFOLLOW makes a symbolic link fail with ELOOP, which leads to the link copy below.
        // O_NONBLOCK keeps a named pipe without a writer from blocking the open; the file type is
        // checked afterwards.
        return openat(sourceDirFd, sourcePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }));
    if (!sourceFd.valid()) {
        if (errno == ELOOP) {
            struct stat link {};
            // ELOOP can also come from a circle of links higher up in the path, so the last part
            // is checked to be a link itself.
            if (fstatat(sourceDirFd, sourcePath.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
                return copySymbolicLink(sourceDirFd, sourcePath, link, destinationFolderFd, target, duplicateAction, owner);
        }
        return FSErrorFromErrno(errno);
    }
    struct stat st {};
    if (fstat(sourceFd.get(), &st) != 0)
        return FSErrorFromErrno(errno);
    // Folders, pipes and devices can be opened as well, but they end here before anything is
    // created.
    if (!S_ISREG(st.st_mode))
        return kFSNotAFileErr;
    state.sourceFd = sourceFd.get();

    int error = 0;
    // Listed once, before the data: the sourceOpened callback gets the same names that
    // copyAttributes() uses at the end.
    const std::vector<QByteArray> attributes = userAttributeNames(sourceFd.get(), &error);
    if (error)
        return FSErrorFromErrno(error);
    if (callbacks && callbacks->sourceOpened && callbacks->sourceOpened(sourceFd.get(), st, attributes, context) != 0)
        return kFSCopyAbortedErr;
    std::optional<QByteArray> resourceFork;
    if (std::find(attributes.begin(), attributes.end(), QByteArray(kRVResourceForkAttributeName)) != attributes.end()) {
        // Read whole before the target exists, since its size belongs to the total that progress
        // reports. If it vanished since the listing, the copy goes on without a fork.
        resourceFork = readAttribute(sourceFd.get(), kRVResourceForkAttributeName, &error);
        if (error)
            return FSErrorFromErrno(error);
    }
    // 5000000 bytes of data and a fork of 300 give a total of 5000300.
    state.total = uint64_t(st.st_size) + uint64_t(resourceFork ? resourceFork->size() : 0);
    // A file of 10 bytes gets a buffer of 65536, a very large one gets kFSCopyBlockSize. The lower
    // bound also serves a small file with a large resource fork.
    state.bufferSize = size_t(std::clamp<uint64_t>(uint64_t(st.st_size), 64 * 1024, kFSCopyBlockSize));

    TargetFile targetFile;
    // The source's permission bits where they let the owner write (attributes are written
    // before the mode is set at the end).
    const mode_t unnamedMode = (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR) ? st.st_mode & 0777 : 0600;
    const OSErr created = createTarget(destinationFolderFd, targetFile, unnamedMode);
    if (created != kFSNoErr)
        return created;
    RVFileDescriptor &targetFd = targetFile.fd;
    state.targetFd = targetFd.get();

    OSErr result = kFSNoErr;
    // Fewer blocks than bytes: a sparse file, stored sparse when nothing transforms its bytes.
    const bool passThrough = !callbacks || !callbacks->preWrite || callbacks->passThrough;
    // st_blocks counts units of 512 bytes: a file of 1048576 bytes with 8 blocks stores 4096 and
    // is sparse. An empty file is not, as 0 is not below 0.
    const bool sparse = passThrough && S_ISREG(st.st_mode) && uint64_t(st.st_blocks) * 512 < uint64_t(st.st_size);
    if (st.st_size >= kReserveThreshold && !sparse) {
        // Reserve the whole size up front: a full volume shows before any data is moved, and
        // large files are not fragmented.
        posix_fadvise(sourceFd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // KEEP_SIZE reserves blocks without changing the length, so the file still ends where the
        // last write ends. A file system that cannot reserve is no failure.
        if (fallocate(targetFd.get(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            result = FSErrorFromErrno(errno);
    }
    if (result == kFSNoErr)
        result = sparse ? copySparseData(state, uint64_t(st.st_size)) : copyData(state, uint64_t(st.st_size));
    if (result == kFSNoErr && resourceFork)
        result = copyResourceFork(state, *resourceFork);
    struct stat after {};
    if (result == kFSNoErr) {
        // A source removed while it was read is not a file worth keeping any more.
        if (fstat(sourceFd.get(), &after) != 0 || after.st_nlink == 0)
            result = kFSFileNotFoundErr;
    }
    // Called once data and fork are written but before the copy has its name, so an answer other
    // than 0 still discards it.
    if (result == kFSNoErr && callbacks && callbacks->sourceCopied && callbacks->sourceCopied(sourceFd.get(), after, context) != 0)
        result = kFSCopyAbortedErr;
    if (result == kFSNoErr)
        result = copyAttributes(state, attributes);
    if (result == kFSNoErr)
        result = applyMetadata(targetFd.get(), st, owner);
    if (result == kFSNoErr)
        return publish(destinationFolderFd, targetFile, target, duplicateAction);
    // A named temporary must be removed by hand, while an unnamed file goes when its descriptor is
    // closed.
    if (!targetFile.anonymous)
        unlinkat(destinationFolderFd, targetFile.temporary.constData(), 0);
    return result;
}

// The form for paths: opens the destination folder and hands its descriptor on, so all later steps
// work in that same folder even if it is renamed meanwhile. A relative source path starts from the
// current directory.
OSErr FSCopyFileObject(const QString &source, const QString &destinationFolder, uint32_t duplicateAction,
                       const QString &newName, const FSCopyCallbacks *callbacks, void *context,
                       const std::optional<FSCopyOwner> &owner)
{
    if (source.isEmpty() || destinationFolder.isEmpty())
        return kFSParamErr;
    RVFileDescriptor folder(open(RVFileName::encode(destinationFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return errno == ENOTDIR ? kFSNotAFolderErr : FSErrorFromErrno(errno);
    return FSCopyFileObject(AT_FDCWD, source, folder.get(), duplicateAction, newName, callbacks, context, owner);
}

// Deletes one entry of the folder dirFd, a folder with all it holds. deleteFolderContents() calls
// back here for its entries, so the two walk a tree together and a folder goes after its contents.
// A failure leaves the tree partly deleted.
OSErr FSDeleteObjects(int dirFd, const QString &name)
{
    if (name.isEmpty())
        return kFSParamErr;
    const QByteArray local = RVFileName::encode(name);
    struct stat st {};
    // Looks at the entry itself: a symbolic link to a folder is removed as a link, and the folder
    // it points to keeps its contents.
    if (fstatat(dirFd, local.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FSErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW holds to that even if the folder is exchanged for a link after the check
        // above.
        const int folder = openat(dirFd, local.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return FSErrorFromErrno(errno);
        const OSErr result = deleteFolderContents(folder);
        if (result != kFSNoErr)
            return result;
        // Works on an empty folder alone. An entry added since it was emptied makes this fail with
        // ENOTEMPTY, which is answered as kFSDuplicateNameErr.
        if (unlinkat(dirFd, local.constData(), AT_REMOVEDIR) != 0)
            return FSErrorFromErrno(errno);
        return kFSNoErr;
    }
    if (unlinkat(dirFd, local.constData(), 0) != 0)
        return FSErrorFromErrno(errno);
    return kFSNoErr;
}
