/*
 * Opens, removes and writes files relative to open folder descriptors, so that a link put in the
 * way or a parent renamed meanwhile cannot lead the work elsewhere. openFolder turns an absolute
 * path into such a descriptor; the removals and writeFileAtomically take one along with a single
 * name that isPlainName must accept, while openBeneath takes a whole relative path. removeTree
 * calls itself for children and leaves what is not a folder to removeFile. Failures are described
 * in `error`, except by openBeneath, which reports through errno.
 */
#include "platform/files/RVNoFollowPath.h"

#include "platform/files/RVFileIO.h"
#include "platform/files/RVFileName.h"

#include <QByteArrayList>
#include <QList>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RVNoFollowPath {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Reads errno, so it has to run before another system call can overwrite it.
QString systemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Root, or the account this process is acting as.
bool trustedOwner(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

} // namespace

bool isPlainName(const QByteArray &name)
{
    // A slash would make the kernel walk further than one name, and a zero byte would cut the name
    // short when passed as a C string.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

RVFileDescriptor openFolder(const QString &path, const Options &options, QString *error)
{
    if (!path.startsWith(QLatin1Char('/'))) {
        setError(error, QStringLiteral("not an absolute path: ") + path);
        return RVFileDescriptor();
    }
    RVFileDescriptor current(::open("/", kFolderFlags));
    if (!current.valid()) {
        setError(error, systemError(QStringLiteral("/")));
        return RVFileDescriptor();
    }
    QString walked;
    const QList<QByteArray> parts = RVFileName::encode(path).split('/');
    for (const QByteArray &part : parts) {
        // Leading, doubled and trailing slashes give empty parts: "/var//lib/" walks just "var"
        // and "lib".
        if (part.isEmpty())
            continue;
        walked += QLatin1Char('/') + RVFileName::decode(part);
        if (!isPlainName(part)) {
            setError(error, QStringLiteral("refused path component in ") + path);
            return RVFileDescriptor();
        }
        // O_NOFOLLOW guards only the last name of a path, hence one open per name.
        int fd = ::openat(current.get(), part.constData(), kFolderFlags);
        if (fd < 0 && errno == ENOENT && options.create) {
            // EEXIST means somebody else made the entry in between. The second open has the same
            // flags, so a link placed there is still refused.
            if (::mkdirat(current.get(), part.constData(), options.createMode) != 0 && errno != EEXIST) {
                setError(error, systemError(walked));
                return RVFileDescriptor();
            }
            fd = ::openat(current.get(), part.constData(), kFolderFlags);
        }
        if (fd < 0) {
            // A refused link can show as either errno and a plain file gives ENOTDIR, so the
            // message covers both.
            if (errno == ELOOP || errno == ENOTDIR)
                setError(error, walked + QStringLiteral(" is a link or not a folder"));
            else
                setError(error, systemError(walked));
            return RVFileDescriptor();
        }
        // The parent is closed only now that the child opened from it is held.
        current.reset(fd);
        struct stat st {};
        if (::fstat(current.get(), &st) != 0) {
            setError(error, systemError(walked));
            return RVFileDescriptor();
        }
        // Judged on the open descriptor, not on the name, so the folder checked is the one the
        // walk goes on from.
        if (options.requireTrustedOwner && !trustedOwner(st)) {
            setError(error, walked + QStringLiteral(" belongs to another account"));
            return RVFileDescriptor();
        }
    }
    return current;
}

RemoveResult removeFile(int folder, const QByteArray &name, QString *error)
{
    if (!isPlainName(name)) {
        setError(error, QStringLiteral("refused name"));
        return RemoveResult::Failed;
    }
    struct stat st {};
    // Looks at a link itself; it is the link that gets removed, and its target stays.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return RemoveResult::Missing;
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        setError(error, RVFileName::decode(name) + QStringLiteral(" is a folder"));
        return RemoveResult::Failed;
    }
    if (::unlinkat(folder, name.constData(), 0) != 0) {
        // Somebody else removed it since the look above; that counts as missing, not as a failure.
        if (errno == ENOENT)
            return RemoveResult::Missing;
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    return RemoveResult::Removed;
}

// Works depth first: the children go before their folder, and one descriptor per level stays open
// while they do.
RemoveResult removeTree(int folder, const QByteArray &name, QString *error)
{
    if (!isPlainName(name)) {
        setError(error, QStringLiteral("refused name"));
        return RemoveResult::Failed;
    }
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return RemoveResult::Missing;
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    // A link to a folder is not a folder under AT_SYMLINK_NOFOLLOW, so it is unlinked without
    // being entered.
    if (!S_ISDIR(st.st_mode))
        return removeFile(folder, name, error);

    struct stat parent {};
    if (::fstat(folder, &parent) != 0) {
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    // A device other than the parent's marks a mount. As every level compares with its own parent,
    // mounts deeper down are found too, and the folders above them remain.
    if (parent.st_dev != st.st_dev) {
        setError(error, RVFileName::decode(name) + QStringLiteral(" is a mount point, left alone"));
        return RemoveResult::Failed;
    }
    const int fd = ::openat(folder, name.constData(), kFolderFlags);
    if (fd < 0) {
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    // On success the stream owns the descriptor and closedir closes both; only on failure must it
    // be closed by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    // The folder itself must still be the one that was looked at.
    struct stat opened {};
    if (::fstat(::dirfd(dir), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        ::closedir(dir);
        setError(error, RVFileName::decode(name) + QStringLiteral(" changed while being removed"));
        return RemoveResult::Failed;
    }
    // All names are collected before anything is removed, because deleting during readdir may make
    // it skip entries. They are copied, as the next readdir may overwrite d_name.
    QList<QByteArray> entries;
    while (struct dirent *entry = ::readdir(dir)) {
        const QByteArray child(entry->d_name);
        if (child != "." && child != "..")
            entries.append(child);
    }
    bool ok = true;
    for (const QByteArray &child : entries) {
        QString childError;
        if (removeTree(::dirfd(dir), child, &childError) == RemoveResult::Failed) {
            // The first failure is the one reported, yet the remaining children are still removed.
            // Each level puts its name in front, giving texts like "a/b/c is a mount point, left
            // alone".
            if (ok)
                setError(error, RVFileName::decode(name) + QLatin1Char('/') + childError);
            ok = false;
        }
    }
    ::closedir(dir);
    if (!ok)
        return RemoveResult::Failed;
    // Fails when an entry was added after the names were collected, as the folder is then not
    // empty.
    if (::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0) {
        setError(error, systemError(RVFileName::decode(name)));
        return RemoveResult::Failed;
    }
    return RemoveResult::Removed;
}

// The content goes to a temporary file that is then renamed over the name, so a reader finds
// either the old content or the new, never a part.
bool writeFileAtomically(int folder, const QByteArray &name, const QByteArray &content, mode_t mode,
                         bool refuseLink, QString *error)
{
    if (!isPlainName(name)) {
        setError(error, QStringLiteral("refused name"));
        return false;
    }
    struct stat st {};
    // A failure here is no error, since the name may simply not exist yet. With refuseLink off, a
    // link is replaced by the rename and its target is untouched.
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (refuseLink && S_ISLNK(st.st_mode)) {
            setError(error, RVFileName::decode(name) + QStringLiteral(" is a link, left alone"));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            setError(error, RVFileName::decode(name) + QStringLiteral(" is a folder"));
            return false;
        }
    }
    QByteArray temporary;
    RVFileDescriptor fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        // It lies in the same folder because a rename cannot cross file systems. Cutting the name
        // at 200 bytes gives at most 1 + 200 + 1 + 8 + 4 = 214, below the usual limit of 255.
        temporary = "." + name.left(200) + "." + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd.reset(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a name already taken is worth another random number; other errors would repeat.
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        setError(error, systemError(QStringLiteral("temporary file for ") + RVFileName::decode(name)));
        return false;
    }
    // fchmod sets the exact mode, which the umask would trim at creation. Syncing before the
    // rename keeps a crash from leaving the name on a file whose content never reached the disk.
    const bool written = RVFileIO::writeAll(fd.get(), content) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
    // Closing and renaming may change errno, so the cause of a failed write is kept for the
    // message.
    const int savedErrno = errno;
    fd.reset();
    if (!written || ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        if (written)
            setError(error, systemError(RVFileName::decode(name)));
        else {
            errno = savedErrno;
            setError(error, systemError(RVFileName::decode(name)));
        }
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    ::fsync(folder);
    return true;
}

// Returns a descriptor the caller must close, or -1 with errno set. failedAt stays -1 when no
// single name is to blame.
int openBeneath(int root, const QByteArray &relative, int flags, const BeneathOptions &options)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (options.failedAt)
        *options.failedAt = -1;
    if (relative.isEmpty())
        return ::openat(root, ".", flags);
    struct open_how how;
    // The kernel rejects the call when fields it does not expect are not zero.
    std::memset(&how, 0, sizeof how);
    how.flags = quint64(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename anywhere on the file system raced with the look-up
    // (uploads rename all the time): asked again, it nearly always succeeds.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = int(syscall(SYS_openat2, root, relative.constData(), &how, sizeof how));
        if (fd >= 0)
            return fd;
        if (errno != EAGAIN)
            break;
    }
    const int error = errno;
    // These errors do not settle the matter, so the walk below decides. A leading slash, for one,
    // gives EXDEV here, while the walk skips the empty name and looks beneath root. With create or
    // failedAt set, other errors go on to the walk as well.
    const bool kernelCannot = error == ENOSYS || error == ENAMETOOLONG || error == EAGAIN || error == EXDEV;
    if (!kernelCannot && !options.create && !options.failedAt)
        return -1;

    // One name at a time: older kernels, paths longer than the kernel takes at once, folders to
    // make, or a caller that wants to know which name failed.
    const QList<QByteArray> names = relative.split('/');
    // The last real name gets the caller's flags, so trailing slashes are dropped first: "a/b//"
    // ends at index 1, and "/" alone leaves -1 and opens root itself.
    qsizetype last = names.size() - 1;
    while (last >= 0 && names.at(last).isEmpty())
        --last;
    if (last < 0)
        return ::openat(root, ".", flags);
    // A duplicate, because `current` closes what it holds at each step and root belongs to the
    // caller.
    RVFileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return -1;
    // Counts real names only: in "a//b" a failure at "b" reports 1, though its place in the list
    // is 2.
    qsizetype index = -1;
    const auto fail = [&](int cause) {
        if (options.failedAt)
            *options.failedAt = index;
        errno = cause;
        return -1;
    };
    for (qsizetype i = 0; i <= last; ++i) {
        const QByteArray &name = names.at(i);
        if (name.isEmpty())
            continue;
        ++index;
        // The walk refuses ".." wherever it stands, as it would climb out of the folder just
        // opened.
        if (name == "..")
            return fail(EXDEV);
        // Names on the way must be real folders; only the last one is opened as the caller asked.
        const int nameFlags = i == last ? flags : kFolderFlags;
        int next = ::openat(current.get(), name.constData(), nameFlags);
        if (next < 0 && errno == ENOENT && options.create) {
            const bool made = ::mkdirat(current.get(), name.constData(), options.createMode) == 0;
            if (!made && errno != EEXIST)
                return fail(errno);
            next = ::openat(current.get(), name.constData(), nameFlags);
            // Only a folder made by this call changes owner; one that was there, or that another
            // process made first, keeps its own. A failed change does not fail the open.
            if (made && next >= 0 && options.changeOwner)
                (void)::fchown(next, options.uid, options.gid);
        }
        if (next < 0)
            return fail(errno);
        current.reset(next);
    }
    // Released so that the destructor does not close the descriptor being returned.
    return current.release();
}

} // namespace RVNoFollowPath
