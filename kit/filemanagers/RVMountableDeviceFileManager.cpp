#include "kit/filemanagers/RVMountableDeviceFileManager.h"

#include "kit/Utils/RVContentDigest.h"

#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileIO.h"
#include "platform/fsevents/RVOwnWriteFolders.h"

#include "kit/AppleCategories/NSCatFileManager.h"
#include "kit/filemanagers/RVFSFileCopyOperation.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/info/RVFileSystemInfo.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"
#include "platform/files/RVNoFollowPath.h"
#include "platform/files/RVThreadFSIdentity.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr char kManagerExceptionName[] = "RVMountableDeviceFileManagerException";
constexpr char kCopyOperationExceptionName[] = "RVFSFileCopyOperationException";

using Components = QList<QByteArray>;

// Calls `take` with each name of an encoded path (no encoded name holds a '/' byte but the
// separators), skipping empty and "." names; false for a ".." name, which would leave the
// destination.
template <typename Take>
bool forEachName(const QByteArray &encoded, Take &&take)
{
    for (qsizetype start = 0; start < encoded.size();) {
        qsizetype end = encoded.indexOf('/', start);
        if (end < 0)
            end = encoded.size();
        const QByteArrayView name = QByteArrayView(encoded).sliced(start, end - start);
        start = end + 1;
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..")
            return false;
        take(name);
    }
    return true;
}

// Splits a path into its names; false for a ".." name.
bool splitComponents(const QString &path, Components &out)
{
    const QByteArray encoded = RVFileName::encode(path);
    out.reserve(out.size() + encoded.count('/') + 1); // grown once: many threads split paths at once
    return forEachName(encoded, [&out](QByteArrayView name) { out.append(name.toByteArray()); });
}

QString joinPath(const QString &base, const QString &relative)
{
    QString result = base;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += part;
    }
    return result;
}

QString lastComponent(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

RVFileDescriptor openFolder(const QString &absolute)
{
    return RVFileDescriptor(open(RVFileName::encode(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct WalkOptions {
    bool create = false;
    bool changeOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

enum class WalkFailure { None, NotAFolder, Other };

// Opens the folder at `components` below `rootFd` without following a symbolic link or leaving
// the root; with `create`, missing folders are made and given to the owner through their own
// descriptors. errno holds the cause of a failure.
RVFileDescriptor walk(int rootFd, const Components &components, const WalkOptions &options, WalkFailure *failure = nullptr,
                qsizetype *failedAt = nullptr)
{
    RVNoFollowPath::BeneathOptions beneath;
    beneath.create = options.create;
    beneath.changeOwner = options.changeOwner;
    beneath.uid = options.uid;
    beneath.gid = options.gid;
    beneath.failedAt = failedAt;
    RVFileDescriptor folder(
        RVNoFollowPath::openBeneath(rootFd, components.join('/'), O_RDONLY | O_DIRECTORY | O_CLOEXEC, beneath));
    if (failure) {
        const int error = errno;
        *failure = folder.valid() ? WalkFailure::None
                   : error == ENOTDIR || error == ELOOP ? WalkFailure::NotAFolder
                                                        : WalkFailure::Other;
        errno = error;
    }
    return folder;
}

using Identity = RVThreadFSIdentity::Identity;

// Whose rights an operation on the destination uses: the owner's (the account the destination
// belongs to) when the process may act as another account and the owner is not root, else
// the calling thread's own.
std::optional<Identity> actingOwner(int32_t uid, int32_t gid, const std::vector<gid_t> &groups)
{
    if (uid == 0 || !RVThreadFSIdentity::mayChange())
        return std::nullopt;
    return Identity{uid_t(uid), gid_t(gid), groups};
}

// The owner's rights on the calling thread for as long as it lives; the caller's come back at
// its end. Nothing may be done on the destination when it is not valid.
class OwnerRights {
public:
    explicit OwnerRights(const std::optional<Identity> &owner)
    {
        if (owner)
            m_lend.emplace(*owner);
        if (!isValid())
            RVLOG_ERROR(QStringLiteral("Cannot take the rights of user %1 on the destination").arg(owner->uid));
    }
    bool isValid() const { return !m_lend || m_lend->isValid(); }

private:
    std::optional<RVThreadFSIdentity::Lend> m_lend;
};

// Hands a transfer's progress reports to its delegate with the rights the caller had before
// the transfer took the owner's: what the delegate does (the daemon's own records, events)
// is never done as the owner. Blocks pass through unchanged in rights; the transform is only
// computation.
class CallerRightsCallbacks : public RVCopyCallbacks {
public:
    CallerRightsCallbacks(RVCopyCallbacks *inner, Identity caller) : m_inner(inner), m_caller(std::move(caller)) {}

    int32_t copyProgress(uint64_t bytes, uint64_t bytesTotal) override
    {
        const RVThreadFSIdentity::Lend caller(m_caller);
        return caller.isValid() ? m_inner->copyProgress(bytes, bytesTotal) : -1;
    }
    void preWrite(const void *buffer, uint32_t inSize, const void **outBufferPtr, uint32_t *outSizePtr) override
    {
        m_inner->preWrite(buffer, inSize, outBufferPtr, outSizePtr);
    }
    bool passesDataThrough() const override { return m_inner->passesDataThrough(); }
    bool observesData() const override { return m_inner->observesData(); }
    void dataRead(const void *buffer, uint32_t size) override { m_inner->dataRead(buffer, size); }
    bool checksSource() const override { return m_inner->checksSource(); }
    int32_t sourceOpened(int fd, const struct stat &st, const std::vector<QByteArray> &attributeNames) override
    {
        const RVThreadFSIdentity::Lend caller(m_caller);
        return caller.isValid() ? m_inner->sourceOpened(fd, st, attributeNames) : -1;
    }
    int32_t sourceCopied(int fd, const struct stat &st) override
    {
        const RVThreadFSIdentity::Lend caller(m_caller);
        return caller.isValid() ? m_inner->sourceCopied(fd, st) : -1;
    }

private:
    RVCopyCallbacks *m_inner;
    Identity m_caller;
};

// The owner of a manager's settings, as actingOwner() sees it.
template <typename Settings>
std::optional<Identity> ownerOf(const Settings &s)
{
    return actingOwner(s.uid, s.gid, s.ownerGroups);
}

// What opens every operation on the destination: the manager's settings as they are now, and
// their owner's rights on the calling thread for as long as the guard lives. False when the
// rights cannot be taken: nothing may be done then.
template <typename Settings>
class OwnerGuard {
public:
    explicit OwnerGuard(std::shared_ptr<const Settings> settings)
        : m_settings(std::move(settings)), m_rights(ownerOf(*m_settings))
    {
    }
    explicit operator bool() const { return m_rights.isValid(); }
    const Settings &operator*() const { return *m_settings; }

private:
    std::shared_ptr<const Settings> m_settings;
    OwnerRights m_rights;
};

std::vector<gid_t> groupsOf(int32_t uid, int32_t gid)
{
    std::vector<gid_t> groups;
    if (uid > 0)
        if (const auto account = RVUserAccounts::accountWithUID(uid_t(uid)))
            groups = RVUserAccounts::groupsOfAccount(*account);
    if (std::find(groups.begin(), groups.end(), gid_t(gid)) == groups.end())
        groups.insert(groups.begin(), gid_t(gid));
    return groups;
}

QString sixteenDigits()
{
    QString digits;
    for (int i = 0; i < 16; ++i)
        digits += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    return digits;
}

bool readAll(int fd, QByteArray &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer, n);
    }
}

enum class EntryKind { File, Folder, Other };

EntryKind entryKind(int dirFd, const struct dirent *entry)
{
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            return EntryKind::File;
        return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    }
    if (type == DT_REG || type == DT_LNK)
        return EntryKind::File;
    return type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
}

QString typeName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("NSFileTypeDirectory");
    if (S_ISREG(mode))
        return QStringLiteral("NSFileTypeRegular");
    if (S_ISLNK(mode))
        return QStringLiteral("NSFileTypeSymbolicLink");
    if (S_ISSOCK(mode))
        return QStringLiteral("NSFileTypeSocket");
    if (S_ISCHR(mode))
        return QStringLiteral("NSFileTypeCharacterSpecial");
    if (S_ISBLK(mode))
        return QStringLiteral("NSFileTypeBlockSpecial");
    return QStringLiteral("NSFileTypeUnknown");
}

[[noreturn]] void raiseFolderFailure(const QString &source, const QString &folder, int error)
{
    const OSErr code = error == ENOTDIR || error == ELOOP ? kFSNotAFolderErr : FSErrorFromErrno(error);
    const QString text = QStringLiteral("Error %1 while opening the destination folder %2").arg(code).arg(folder);
    RVLOG_ERROR(text);
    QString message;
    switch (code) {
    case kFSAccessDeniedErr:
    case kFSNoSpaceErr:
    case kFSFileNotFoundErr:
    case kFSIOErr:
        message = RVFSFileCopyOperation::messageForError(code);
        break;
    case kFSNotAFolderErr:
        message = QStringLiteral("Destination folder doesn't exist");
        break;
    default:
        message = QStringLiteral("Unable to copy file to destination - unknown error");
    }
    RVException::raise_errInfo_reason(QString::fromLatin1(kCopyOperationExceptionName),
                                      RVErrorInfo::errorInfoWithPath(source, message), text);
}

// Why the folders of the device root below the destination folder `rootFd` may not be used by
// a plan of `owner`: a folder that is another account's (root's are fine: nobody else can make
// one) or that others may write. A folder holding the plan's folder may be written by others
// when it is sticky (nobody but its owners can then move or remove what is in it); the plan's
// folder itself never. Names that do not exist yet end the walk: the owner makes them.
QString foreignPlanFolder(int rootFd, const QString &rootPath, const QString &deviceRootPath, uid_t owner)
{
    Components names;
    if (!splitComponents(deviceRootPath, names))
        return QStringLiteral("The backup folder on the destination is not a folder below the destination folder");
    RVFileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    QString path = rootPath;
    for (qsizetype i = 0; i < names.size() && current.valid(); ++i) {
        path = joinPath(path, RVFileName::decode(names.at(i)));
        RVFileDescriptor next(openat(current.get(), names.at(i).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                return QStringLiteral("%1 on the destination is a link or not a folder").arg(path);
            return QString();
        }
        struct stat st {};
        if (fstat(next.get(), &st) != 0)
            return QString();
        if (st.st_uid != owner && st.st_uid != 0)
            return QStringLiteral("The folder %1 on the destination belongs to another user").arg(path);
        const bool last = i == names.size() - 1;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (last || !(st.st_mode & S_ISVTX)))
            return QStringLiteral("The folder %1 on the destination may be changed by other users").arg(path);
        current = std::move(next);
    }
    return QString();
}

// A folder descriptor that the folder cache and the operations using it may share.
class SharedFolder {
public:
    SharedFolder() = default;
    SharedFolder(RVFileDescriptor &&fd) : m_fd(std::make_shared<RVFileDescriptor>(std::move(fd))) {}
    SharedFolder &operator=(RVFileDescriptor &&fd)
    {
        m_fd = std::make_shared<RVFileDescriptor>(std::move(fd));
        return *this;
    }
    int get() const { return m_fd ? m_fd->get() : -1; }
    bool valid() const { return get() >= 0; }

private:
    std::shared_ptr<RVFileDescriptor> m_fd;
};

// A place below the destination folder: its folder, opened safely, and its name there.
struct RVMountableDeviceFileManagerLocation {
    SharedFolder folder;
    QByteArray name;
    bool ok = false;
    QString rootPath, deviceRootPath, relative;
    // Its full path, for messages and checks (put together only when asked).
    QString absolute() const { return joinPath(joinPath(rootPath, deviceRootPath), relative); }
};

} // namespace

// The folders below the destination that operations opened lately, by their path below the
// root: the uploads of a batch work in a few folders, each reached once instead of by a walk
// per operation. A folder is reached the same way either way (no link followed). Folders are
// kept only within a span (beginKeepingFolders .. endKeepingFolders, around a batch): a kept
// folder holds its volume busy, so none outlives the work that opened it. An entry lives a
// second at most, is used only while the device root is still the folder it was (not moved,
// replaced or unmounted meanwhile), and goes when the daemon removes or renames that folder or
// one above it. Within a span the device root's identity is looked up again after kRootCheck,
// not for every operation (an operation makes several look-ups).
struct RVMountableDeviceFileManager::FolderCache {
    static constexpr qint64 kLifetimeMs = 1000;
    static constexpr auto kRootCheck = std::chrono::milliseconds(50);
    static constexpr size_t kMaxEntries = 256;
    struct Entry {
        SharedFolder folder;
        qint64 openedAtMs = 0;
        dev_t rootDevice = 0;
        ino_t rootInode = 0;
        bool madeHere = false; // reached by a walk that may make folders, after the plan folder was checked
    };
    // A kept folder above the one a key names, and how many names of that key reach it.
    struct Ancestor {
        SharedFolder folder;
        qsizetype names = 0;
        bool madeHere = false;
    };
    // The device root as it is now; nullopt when it cannot be seen.
    std::optional<std::pair<dev_t, ino_t>> rootIdentity(const QString &rootPath, const QString &deviceRootPath);
    // The names of the device root below the root, and the cache key of the device root;
    // false for a device root that would leave the root.
    bool rootParts(const QString &rootPath, const QString &deviceRootPath, Components &names, QByteArray &rootKey);
    // The cache key of the device root alone; `named` tells whether it holds a name after the root.
    bool rootKey(const QString &rootPath, const QString &deviceRootPath, QByteArray &key, bool &named);
    bool keeping() const { return spans.load() > 0; }
    std::shared_mutex mutex; // shared by look-ups
    std::map<QByteArray, Entry> entries;
    std::atomic<uint32_t> spans = 0; // spans open; nothing is kept while none is (changed under mutex)

    // A stale entry is only passed over here: the next insert replaces it.
    std::optional<SharedFolder> find(const QByteArray &key, const std::optional<std::pair<dev_t, ino_t>> &root)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::shared_lock guard(mutex);
        const auto found = entries.find(key);
        if (found == entries.end() || expired(found->second, now) || !root || root->first != found->second.rootDevice
            || root->second != found->second.rootInode)
            return std::nullopt;
        return found->second.folder;
    }
    // The deepest kept folder strictly above the one `key` names (the root's own names count:
    // the device root and the folders between count as above), or nullopt. Keys hold the
    // root's path, a NUL, then names joined by '/': every '/' after the NUL ends an ancestor.
    std::optional<Ancestor> nearestAbove(const QByteArray &key, const std::optional<std::pair<dev_t, ino_t>> &root,
                                         bool madeHereOnly = false)
    {
        const qsizetype namesStart = key.indexOf('\0');
        if (namesStart < 0 || !root)
            return std::nullopt;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::shared_lock guard(mutex);
        if (entries.empty())
            return std::nullopt;
        qsizetype names = key.count('/') - key.left(namesStart).count('/') + (key.size() > namesStart + 1 ? 1 : 0);
        for (qsizetype end = key.lastIndexOf('/'); end > namesStart; end = key.lastIndexOf('/', end - 1)) {
            --names;
            const auto found = entries.find(key.left(end));
            if (found == entries.end() || expired(found->second, now) || root->first != found->second.rootDevice
                || root->second != found->second.rootInode || (madeHereOnly && !found->second.madeHere))
                continue;
            return Ancestor{found->second.folder, names, found->second.madeHere};
        }
        return std::nullopt;
    }
    void insert(const QByteArray &key, const SharedFolder &folder, const std::optional<std::pair<dev_t, ino_t>> &root,
                bool madeHere = false)
    {
        if (!root)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::lock_guard guard(mutex);
        if (spans == 0)
            return;
        if (entries.size() >= kMaxEntries)
            std::erase_if(entries, [&](const auto &entry) {
                return expired(entry.second, now) || entry.second.rootDevice != root->first || entry.second.rootInode != root->second;
            });
        if (entries.size() >= kMaxEntries)
            entries.clear();
        entries[key] = Entry{folder, now, root->first, root->second, madeHere};
    }
    // Forgets `key` and every folder below it (the keys from key + "/" up to key + "0").
    void forget(const QByteArray &key)
    {
        std::lock_guard guard(mutex);
        entries.erase(key);
        entries.erase(entries.lower_bound(key + '/'), entries.lower_bound(key + char('/' + 1)));
    }
    void clear()
    {
        std::map<QByteArray, Entry> closing;
        {
            std::lock_guard guard(mutex);
            closing.swap(entries);
        }
        forgetRootSeen();
        // Closed here, outside the lock.
    }
    void begin()
    {
        std::lock_guard guard(mutex);
        ++spans;
    }
    void end()
    {
        std::map<QByteArray, Entry> closing;
        {
            std::lock_guard guard(mutex);
            if (spans == 0 || --spans > 0)
                return;
            closing.swap(entries);
        }
        forgetRootSeen();
    }

private:
    // The parts of the last root and device root asked for: every operation of a plan asks
    // for the same ones, so their names are split and encoded once.
    struct RootMemo {
        QString rootPath, deviceRootPath;
        bool valid = false;
        Components names;
        QByteArray rootKey, identityPath;
    };
    std::shared_ptr<const RootMemo> memo(const QString &rootPath, const QString &deviceRootPath);
    // The device root's identity as last looked up within the span, and when.
    struct RootSeen {
        std::shared_ptr<const RootMemo> root;
        std::pair<dev_t, ino_t> identity;
        std::chrono::steady_clock::time_point at;
    };
    void forgetRootSeen()
    {
        std::lock_guard guard(memoMutex);
        rootSeen.reset();
    }
    std::mutex memoMutex;
    std::shared_ptr<const RootMemo> lastRoot;
    std::optional<RootSeen> rootSeen;

    static bool expired(const Entry &entry, qint64 now)
    {
        return now - entry.openedAtMs < 0 || now - entry.openedAtMs >= kLifetimeMs;
    }
};

std::shared_ptr<const RVMountableDeviceFileManager::FolderCache::RootMemo>
RVMountableDeviceFileManager::FolderCache::memo(const QString &rootPath, const QString &deviceRootPath)
{
    std::lock_guard guard(memoMutex);
    if (!lastRoot || lastRoot->rootPath != rootPath || lastRoot->deviceRootPath != deviceRootPath) {
        auto made = std::make_shared<RootMemo>();
        made->rootPath = rootPath;
        made->deviceRootPath = deviceRootPath;
        made->valid = splitComponents(deviceRootPath, made->names);
        made->rootKey = RVFileName::encode(rootPath) + '\0' + made->names.join('/');
        made->identityPath = RVFileName::encode(joinPath(rootPath, deviceRootPath));
        lastRoot = std::move(made);
    }
    return lastRoot;
}

std::optional<std::pair<dev_t, ino_t>> RVMountableDeviceFileManager::FolderCache::rootIdentity(const QString &rootPath,
                                                                                              const QString &deviceRootPath)
{
    const auto parts = memo(rootPath, deviceRootPath);
    const auto now = std::chrono::steady_clock::now();
    if (spans.load() > 0) {
        std::lock_guard guard(memoMutex);
        if (rootSeen && rootSeen->root == parts && now - rootSeen->at < kRootCheck)
            return rootSeen->identity;
    }
    struct stat st {};
    if (::stat(parts->identityPath.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const auto identity = std::make_pair(st.st_dev, st.st_ino);
    if (spans.load() > 0) {
        std::lock_guard guard(memoMutex);
        rootSeen = RootSeen{parts, identity, now};
    }
    return identity;
}

bool RVMountableDeviceFileManager::FolderCache::rootKey(const QString &rootPath, const QString &deviceRootPath, QByteArray &key,
                                                        bool &named)
{
    const auto parts = memo(rootPath, deviceRootPath);
    key = parts->rootKey;
    named = !parts->names.isEmpty();
    return parts->valid;
}

bool RVMountableDeviceFileManager::FolderCache::rootParts(const QString &rootPath, const QString &deviceRootPath, Components &names,
                                                          QByteArray &rootKey)
{
    const auto parts = memo(rootPath, deviceRootPath);
    names = parts->names;
    rootKey = parts->rootKey;
    return parts->valid;
}

namespace {

// The names of `relative` below the root (the device root's first) and the cache key of the
// folder they name: the root, then those names. False for a path that would leave the root.
bool namesBelowRoot(RVMountableDeviceFileManager::FolderCache &cache, const QString &rootPath, const QString &deviceRootPath,
                    const QString &relative, Components &components, QByteArray &key)
{
    Components rootNames, names;
    if (!cache.rootParts(rootPath, deviceRootPath, rootNames, key) || !splitComponents(relative, names))
        return false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0 || !rootNames.isEmpty())
            key += '/';
        key += names.at(i);
    }
    components = std::move(rootNames);
    components.append(std::move(names));
    return true;
}

// The cache key of the item `relative` names below the device root, read from its encoded bytes
// without splitting it into a list (what a look-up in the cache needs), and where its last name
// starts in the key; `parentEnd` is where the key of the folder holding it ends. False for a
// path that names the device root itself or would leave the root.
bool keyBelowRoot(RVMountableDeviceFileManager::FolderCache &cache, const QString &rootPath, const QString &deviceRootPath,
                  const QString &relative, QByteArray &key, qsizetype &parentEnd, qsizetype &nameStart)
{
    bool named = false;
    if (!cache.rootKey(rootPath, deviceRootPath, key, named))
        return false;
    const QByteArray encoded = RVFileName::encode(relative);
    key.reserve(key.size() + encoded.size() + 1);
    bool any = false;
    const bool below = forEachName(encoded, [&](QByteArrayView name) {
        parentEnd = key.size();
        if (named)
            key += '/';
        nameStart = key.size();
        key += name;
        named = any = true;
    });
    return below && any;
}

// Resolves `relative` (below the device root) to its folder and name; the folder is reached
// without following links, or taken from `cache` when it was reached a moment ago. A path
// naming the device root itself has the destination folder's parent as folder.
RVMountableDeviceFileManagerLocation locate(const QString &rootPath, const QString &deviceRootPath, const QString &relative,
                                            RVMountableDeviceFileManager::FolderCache *cache = nullptr)
{
    RVMountableDeviceFileManagerLocation location;
    if (rootPath.isEmpty())
        return location;
    location.rootPath = rootPath;
    location.deviceRootPath = deviceRootPath;
    location.relative = relative;
    std::optional<std::pair<dev_t, ino_t>> rootNow;
    bool rootLookedUp = false;
    if (cache && cache->keeping()) {
        // A folder reached a moment ago needs no list of names.
        QByteArray key;
        qsizetype parentEnd = 0, nameStart = 0;
        if (keyBelowRoot(*cache, rootPath, deviceRootPath, relative, key, parentEnd, nameStart)) {
            rootNow = cache->rootIdentity(rootPath, deviceRootPath);
            rootLookedUp = true;
            if (auto folder = cache->find(key.left(parentEnd), rootNow)) {
                location.folder = *folder;
                location.name = key.mid(nameStart);
                location.ok = true;
                return location;
            }
        }
    }
    Components components;
    QByteArray key;
    if (cache ? !namesBelowRoot(*cache, rootPath, deviceRootPath, relative, components, key)
              : !splitComponents(deviceRootPath, components) || !splitComponents(relative, components)) {
        errno = EINVAL;
        return location;
    }
    if (components.isEmpty()) {
        const QString root = rootPath.size() > 1 && rootPath.endsWith(QLatin1Char('/')) ? rootPath.chopped(1) : rootPath;
        const qsizetype slash = root.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || slash == root.size() - 1) {
            errno = EINVAL;
            return location;
        }
        location.folder = openFolder(slash == 0 ? QStringLiteral("/") : root.left(slash));
        location.name = RVFileName::encode(root.mid(slash + 1));
        location.ok = location.folder.valid();
        return location;
    }
    location.name = components.takeLast();
    if (cache) // the key names the folder, without the last name
        key.chop(location.name.size() + (components.isEmpty() ? 0 : 1));
    if (cache && !rootLookedUp) {
        rootNow = cache->rootIdentity(rootPath, deviceRootPath);
        if (auto folder = cache->find(key, rootNow)) {
            location.folder = *folder;
            location.ok = true;
            return location;
        }
    }
    // The rest of the way from the deepest folder above it that was reached a moment ago (a
    // new folder's files ask for it before it is made: its parent answers at once).
    const auto above = cache ? cache->nearestAbove(key, rootNow) : std::nullopt;
    if (above) {
        location.folder = walk(above->folder.get(), components.mid(above->names), WalkOptions());
    } else {
        const RVFileDescriptor root = openFolder(rootPath);
        if (!root.valid())
            return location;
        location.folder = walk(root.get(), components, WalkOptions());
    }
    location.ok = location.folder.valid();
    if (cache && location.ok) {
        cache->insert(key, location.folder, rootNow);
        // Kept open for the copies written there next: the watchers need not hear of them.
        RVOwnWriteFolders::folderOpened(location.folder.get());
    }
    return location;
}

// Forgets the cached folders at and below `relative` (below the device root).
void forgetFolders(RVMountableDeviceFileManager::FolderCache &cache, const QString &rootPath, const QString &deviceRootPath,
                   const QString &relative)
{
    Components components;
    QByteArray key;
    if (!namesBelowRoot(cache, rootPath, deviceRootPath, relative, components, key)) {
        cache.clear();
        return;
    }
    cache.forget(key);
}

// Opens the folder at `relative` itself, safely.
RVFileDescriptor openBelowRoot(const QString &rootPath, const QString &deviceRootPath, const QString &relative)
{
    if (rootPath.isEmpty())
        return RVFileDescriptor();
    Components components;
    if (!splitComponents(deviceRootPath, components) || !splitComponents(relative, components)) {
        errno = EINVAL;
        return RVFileDescriptor();
    }
    const RVFileDescriptor root = openFolder(rootPath);
    if (!root.valid())
        return RVFileDescriptor();
    return walk(root.get(), components, WalkOptions());
}

// The item at a path below the plan folder, reached with the owner's rights, which stay taken
// on this thread for as long as it lives. Not ok when the rights cannot be taken (nothing may
// be done then) or no folder leads to the item.
struct OwnedItem {
    template <typename Settings>
    OwnedItem(const Settings &s, const QString &path, RVMountableDeviceFileManager::FolderCache *cache)
        : owner(ownerOf(s))
    {
        if (owner.isValid())
            location = locate(s.rootPath, s.deviceRootPath, path, cache);
    }
    bool ok() const { return owner.isValid() && location.ok; }
    // The item's status: a link's own unless `follow`. False when there is none.
    bool status(struct stat &st, bool follow = false) const
    {
        return ok() && fstatat(location.folder.get(), location.name.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    }

    const OwnerRights owner;
    RVMountableDeviceFileManagerLocation location;
};

} // namespace

RVMountableDeviceFileManager::RVMountableDeviceFileManager()
    : m_folderCache(std::make_unique<FolderCache>())
{
    auto first = std::make_shared<Settings>();
    first->uid = int32_t(getuid());
    first->gid = int32_t(getgid());
    first->ownerGroups = groupsOf(first->uid, first->gid);
    m_settings = std::move(first);
}

RVMountableDeviceFileManager::~RVMountableDeviceFileManager() = default;

std::shared_ptr<RVMountableDeviceFileManager> RVMountableDeviceFileManager::fileManager()
{
    return std::make_shared<RVMountableDeviceFileManager>();
}

std::shared_ptr<const RVMountableDeviceFileManager::Settings> RVMountableDeviceFileManager::settings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

template <typename Change>
void RVMountableDeviceFileManager::changeSettings(Change &&change, bool forgetFolders)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto next = std::make_shared<Settings>(*m_settings);
    change(*next);
    m_settings = std::move(next);
    if (forgetFolders)
        m_folderCache->clear();
}

QString RVMountableDeviceFileManager::mountPath() const { return settings()->mountPath; }
void RVMountableDeviceFileManager::setMountPath(const QString &path)
{
    changeSettings([&](Settings &s) { s.mountPath = path; }, false);
}
QString RVMountableDeviceFileManager::rootPath() const { return settings()->rootPath; }
void RVMountableDeviceFileManager::setRootPath(const QString &path)
{
    changeSettings([&](Settings &s) { s.rootPath = path; }, true);
}
QString RVMountableDeviceFileManager::deviceRootPath() const { return settings()->deviceRootPath; }
void RVMountableDeviceFileManager::setDeviceRootPath(const QString &path)
{
    changeSettings([&](Settings &s) { s.deviceRootPath = path; }, true);
}
int32_t RVMountableDeviceFileManager::uid() const { return settings()->uid; }
void RVMountableDeviceFileManager::setUID(int32_t uid)
{
    const std::vector<gid_t> groups = groupsOf(uid, gid());
    changeSettings(
        [&](Settings &s) {
            s.uid = uid;
            s.ownerGroups = groups;
        },
        true);
}
int32_t RVMountableDeviceFileManager::gid() const { return settings()->gid; }
void RVMountableDeviceFileManager::setGID(int32_t gid)
{
    const std::vector<gid_t> groups = groupsOf(uid(), gid);
    changeSettings(
        [&](Settings &s) {
            s.gid = gid;
            s.ownerGroups = groups;
        },
        true);
}
void RVMountableDeviceFileManager::setMaxFilePathLength(uint32_t length)
{
    changeSettings([&](Settings &s) { s.maxFilePathLength = length; }, false);
}
uint32_t RVMountableDeviceFileManager::maxFilePathLength() const { return settings()->maxFilePathLength; }

QString RVMountableDeviceFileManager::fullPath() const
{
    const auto held = settings();
    const Settings &s = *held;
    if (s.rootPath.isNull())
        return QString();
    return joinPath(s.rootPath, s.deviceRootPath);
}

void RVMountableDeviceFileManager::beginKeepingFolders()
{
    m_folderCache->begin();
}

void RVMountableDeviceFileManager::endKeepingFolders()
{
    m_folderCache->end();
}

void RVMountableDeviceFileManager::dropKeptFolders()
{
    m_folderCache->clear();
}

bool RVMountableDeviceFileManager::synchronize()
{
    const OwnerGuard guard(settings());
    if (!guard)
        return false;
    const Settings &s = *guard;
    if (s.rootPath.isNull())
        return false;
    // One flush of the whole volume holding the destination: far cheaper than one per file.
    const RVFileDescriptor root = openFolder(s.rootPath);
    return root.valid() && ::syncfs(root.get()) == 0;
}

bool RVMountableDeviceFileManager::createDirectoryAtPath(const QString &path)
{
    const auto held = settings();
    const Settings &s = *held;
    const OwnedItem item(s, path, m_folderCache.get());
    if (!item.ok())
        return false;
    const RVMountableDeviceFileManagerLocation &location = item.location;
    struct stat st {};
    if (item.status(st))
        return S_ISDIR(st.st_mode);
    if (mkdirat(location.folder.get(), location.name.constData(), 0777) != 0) {
        if (errno != EEXIST)
            return false;
        return item.status(st) && S_ISDIR(st.st_mode);
    }
    if (!fsIgnoresOwnership()) {
        // Only the folder made here, through its own descriptor: a name replaced meanwhile by
        // a link is not followed.
        RVFileDescriptor created(openat(location.folder.get(), location.name.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (created.valid())
            fchown(created.get(), uid_t(s.uid), gid_t(s.gid));
    }
    return true;
}

bool RVMountableDeviceFileManager::createRecursiveDirectoryAtPath(const QString &path)
{
    const OwnerGuard guard(settings());
    if (!guard)
        return false;
    const Settings &s = *guard;
    if (s.rootPath.isEmpty())
        return false;
    Components components;
    QByteArray key;
    qsizetype parentEnd = 0, nameStart = 0;
    // Folders are kept only within a span: outside one there is nothing to look for or keep.
    const bool keeping = m_folderCache->keeping();
    std::optional<std::pair<dev_t, ino_t>> rootNow;
    auto reachedAMomentAgo = [&] {
        rootNow = m_folderCache->rootIdentity(s.rootPath, s.deviceRootPath);
        return m_folderCache->find(key, rootNow).has_value();
    };
    // The folder is looked for before any list of names is made.
    const bool keyed = keeping && keyBelowRoot(*m_folderCache, s.rootPath, s.deviceRootPath, path, key, parentEnd, nameStart);
    if (keyed && reachedAMomentAgo())
        return true;
    if (!namesBelowRoot(*m_folderCache, s.rootPath, s.deviceRootPath, path, components, key)) {
        RVLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
        return false;
    }
    if (keeping && !keyed && reachedAMomentAgo())
        return true;
    const bool ignoresOwnership = fsIgnoresOwnership();
    // A folder above it that a walk like this one reached a moment ago (the plan folder was
    // checked then) is where the way starts; else the destination folder, once the plan folder
    // is checked.
    const auto above = keeping ? m_folderCache->nearestAbove(key, rootNow, !ignoresOwnership) : std::nullopt;
    RVFileDescriptor root;
    if (!above) {
        root = openFolder(s.rootPath);
        if (!root.valid()) {
            RVLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
            return false;
        }
        if (!ignoresOwnership) {
            // Nothing is made or entered below a plan folder that others could read or change.
            const QString foreign = foreignPlanFolder(root.get(), s.rootPath, s.deviceRootPath, uid_t(s.uid));
            if (!foreign.isEmpty()) {
                RVLOG_ERROR(QStringLiteral("Cannot create directory at destination. Reason: %1").arg(foreign));
                errno = EACCES;
                return false;
            }
        }
    }
    WalkOptions options;
    options.create = true;
    options.changeOwner = !ignoresOwnership;
    options.uid = uid_t(s.uid);
    options.gid = gid_t(s.gid);
    WalkFailure failure = WalkFailure::None;
    qsizetype failedAt = -1;
    const qsizetype skipped = above ? above->names : 0;
    const Components rest = components.mid(skipped);
    // Kept with the owner's folders made here; the watchers need not hear of the copies
    // written there next. The device root may have been made just now: its identity is taken
    // again.
    const auto keep = [&](const QByteArray &folderKey, const SharedFolder &folder) {
        if (!keeping)
            return;
        if (!rootNow)
            rootNow = m_folderCache->rootIdentity(s.rootPath, s.deviceRootPath);
        m_folderCache->insert(folderKey, folder, rootNow, true);
        RVOwnWriteFolders::folderOpened(folder.get());
    };
    const int start = above ? above->folder.get() : root.get();
    RVFileDescriptor folder;
    if (keeping && rest.size() >= 2) {
        // Its parent is kept as well: the folders made beside it next start from there.
        SharedFolder parent(walk(start, rest.first(rest.size() - 1), options, &failure, &failedAt));
        if (parent.valid()) {
            keep(key.left(key.lastIndexOf('/')), parent);
            folder = walk(parent.get(), rest.last(1), options, &failure, &failedAt);
            if (failedAt >= 0)
                failedAt += rest.size() - 1;
        }
    } else {
        folder = walk(start, rest, options, &failure, &failedAt);
    }
    if (folder.valid()) {
        keep(key, SharedFolder(std::move(folder)));
        return true;
    }
    if (failedAt >= 0)
        failedAt += skipped;
    if (failure == WalkFailure::NotAFolder && failedAt == components.size() - 1)
        RVLOG_ERROR(QStringLiteral("Cannot create directory at destination. Reason: a file with the same name already exists"));
    else
        RVLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
    return false;
}

bool RVMountableDeviceFileManager::deleteRecursiveDirectoryAtPath(const QString &path)
{
    // A leading "/" counts as a name of its own and is never removed, so a path written with
    // one loses all its named folders and one written without keeps its first folder.
    QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        names.prepend(QStringLiteral("/"));
    const OwnerGuard guard(settings());
    if (!guard)
        return false;
    const Settings &s = *guard;
    for (qsizetype n = names.size(); n >= 2; --n) {
        const QString relative = names.mid(0, n).join(QLatin1Char('/'));
        forgetFolders(*m_folderCache, s.rootPath, s.deviceRootPath, relative);
        RVMountableDeviceFileManagerLocation location = locate(s.rootPath, s.deviceRootPath, relative, m_folderCache.get());
        struct stat st {};
        if (!location.ok || fstatat(location.folder.get(), location.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISDIR(st.st_mode) || FSDeleteObjects(location.folder.get(), RVFileName::decode(location.name)) != kFSNoErr) {
            RVLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
    }
    return true;
}

bool RVMountableDeviceFileManager::existsDirectory(const QString &path)
{
    const OwnedItem item(*settings(), path, m_folderCache.get());
    struct stat st {};
    return item.status(st, true) && S_ISDIR(st.st_mode);
}

bool RVMountableDeviceFileManager::existsFile(const QString &path)
{
    const OwnedItem item(*settings(), path, m_folderCache.get());
    struct stat st {};
    if (!item.status(st))
        return false;
    if (S_ISLNK(st.st_mode) && item.status(st, true))
        return !S_ISDIR(st.st_mode);
    return !S_ISDIR(st.st_mode);
}

bool RVMountableDeviceFileManager::createFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content, true, true);
}

bool RVMountableDeviceFileManager::createNewFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content, false, true);
}

bool RVMountableDeviceFileManager::stageFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content, false, false);
}

namespace {

// Why the calling thread's last write to a destination failed (0 when it did not).
thread_local int t_lastWriteError = 0;

} // namespace

bool RVMountableDeviceFileManager::lastWriteFailedForAFault()
{
    if (t_lastWriteError == EIO)
        return true;
    if (t_lastWriteError != EROFS)
        return false;
    // Refused as read-only by a volume that is not mounted read-only: its file system turned
    // itself so, after errors (ext4 once its journal aborted).
    const auto held = settings();
    struct statvfs st {};
    return !held->rootPath.isNull() && statvfs(RVFileName::encode(held->rootPath).constData(), &st) == 0 && !(st.f_flag & ST_RDONLY);
}

bool RVMountableDeviceFileManager::writeFile(const QString &path, const QByteArray &content, bool replace, bool durable)
{
    t_lastWriteError = 0;
    return writeFileAndName(path, content, replace, durable);
}

bool RVMountableDeviceFileManager::writeFileAndName(const QString &path, const QByteArray &content, bool replace, bool durable)
{
    const auto held = settings();
    const Settings &s = *held;
    const OwnedItem item(s, path, m_folderCache.get());
    if (!item.owner.isValid())
        return false;
    const RVMountableDeviceFileManagerLocation &location = item.location;
    // The paths of messages, put together only for one.
    const auto folderPath = [&location] {
        const QString absolute = location.absolute();
        return absolute.left(absolute.lastIndexOf(QLatin1Char('/')));
    };
    if (!location.ok || location.name.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Unable to save data to %1. Data %2")
                        .arg(folderPath() + QStringLiteral("/."), content.isNull() ? QStringLiteral("is nil.") : QStringLiteral("is not nil.")));
        return false;
    }
    const int folder = location.folder.get();
    // A new name is given to an unnamed file once it is complete: nothing to clear away after
    // a crash, and one change of the folder instead of two.
    RVFileDescriptor fd;
    if (!replace)
        fd.reset(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    const bool unnamed = fd.valid();
    QByteArray temporary;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temporary = RVFileName::encode(QLatin1Char('.') + sixteenDigits());
        fd.reset(openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd.valid() && errno != EEXIST)
            break;
    }
    const auto temporaryPath = [&] { return folderPath() + QLatin1Char('/') + RVFileName::decode(temporary); };
    if (!fd.valid() || !RVFileIO::writeAll(fd.get(), content)) {
        t_lastWriteError = errno;
        RVLOG_ERROR(QStringLiteral("Unable to save data to %1. Data %2")
                        .arg(unnamed ? location.absolute() : temporaryPath(), content.isNull() ? QStringLiteral("is nil.") : QStringLiteral("is not nil.")));
        if (fd.valid() && !unnamed)
            unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    if (!fsIgnoresOwnership()) {
        // Made with the owner's rights, the file is usually the owner's already (not in a
        // set-group-id folder, say): a change of owner would only cost a journal entry.
        struct stat st {};
        if (fstat(fd.get(), &st) != 0 || st.st_uid != uid_t(s.uid) || st.st_gid != gid_t(s.gid))
            fchown(fd.get(), uid_t(s.uid), gid_t(s.gid));
    }
    // Its bytes on the disk before anything names it: a name the journal (or a file system with
    // none) keeps after a power cut never leads to a file emptied or zero-filled.
    if (durable && fdatasync(fd.get()) != 0) {
        t_lastWriteError = errno;
        RVLOG_ERROR(QStringLiteral("Unable to save data to %1: the disk did not take it (%2)")
                        .arg(unnamed ? location.absolute() : temporaryPath(), QString::fromLocal8Bit(strerror(errno))));
        if (!unnamed)
            unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    int error = 0;
    if (unnamed) {
        error = RVFileIO::linkUnnamed(fd.get(), folder, location.name);
    } else {
        fd.reset();
        if (replace)
            error = renameat(folder, temporary.constData(), folder, location.name.constData()) == 0 ? 0 : errno;
        else
            error = RVFileIO::renameNoReplace(folder, temporary, location.name);
        if (error != 0)
            unlinkat(folder, temporary.constData(), 0);
    }
    if (error != 0) {
        t_lastWriteError = error;
        const QString text = QStringLiteral("Unable to move %1 to %2. Error code = %3")
                                 .arg(unnamed ? QStringLiteral("a new file") : temporaryPath(), location.absolute())
                                 .arg(FSErrorFromErrno(error));
        // A name longer than the file system takes is an answer (probes ask it on purpose), as
        // is a name already taken when none was to be replaced.
        if (error == ENAMETOOLONG || (error == EEXIST && !replace))
            RVLOG_INFO(text);
        else
            RVLOG_ERROR(text);
        return false;
    }
    return true;
}

bool RVMountableDeviceFileManager::removeDirectory(const QString &path)
{
    const OwnerGuard guard(settings());
    if (!guard)
        return false;
    const Settings &s = *guard;
    forgetFolders(*m_folderCache, s.rootPath, s.deviceRootPath, path);
    RVMountableDeviceFileManagerLocation location = locate(s.rootPath, s.deviceRootPath, path, m_folderCache.get());
    return location.ok && FSDeleteObjects(location.folder.get(), RVFileName::decode(location.name)) == kFSNoErr;
}

bool RVMountableDeviceFileManager::removeFile(const QString &path)
{
    return removeDirectory(path);
}

bool RVMountableDeviceFileManager::renameFile(const QString &path, const QString &toName)
{
    return renameItem(path, toName, true);
}

bool RVMountableDeviceFileManager::renameFileNoReplace(const QString &path, const QString &toName)
{
    return renameItem(path, toName, false);
}

bool RVMountableDeviceFileManager::renameItem(const QString &path, const QString &toName, bool replace)
{
    const OwnerGuard guard(settings());
    if (!guard)
        return false;
    const Settings &s = *guard;
    // Either name may be a folder: neither is taken from the cache again.
    forgetFolders(*m_folderCache, s.rootPath, s.deviceRootPath, path);
    forgetFolders(*m_folderCache, s.rootPath, s.deviceRootPath, path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/')) + 1)) + toName);
    RVMountableDeviceFileManagerLocation location = locate(s.rootPath, s.deviceRootPath, path, m_folderCache.get());
    if (!location.ok)
        return false;
    const QByteArray target = RVFileName::encode(toName);
    // The same name is no change when the rename may replace, and a name taken when it may not.
    if (replace && target == location.name)
        return true;
    if (toName.isEmpty() || toName.contains(QLatin1Char('/')) || toName == QLatin1String(".") || toName == QLatin1String(".."))
        return false;
    if (target == location.name)
        return false;
    if (replace)
        return renameat(location.folder.get(), location.name.constData(), location.folder.get(), target.constData()) == 0;
    if (const int error = RVFileIO::renameNoReplace(location.folder.get(), location.name, target)) {
        errno = error;
        return false;
    }
    return true;
}

uint64_t RVMountableDeviceFileManager::fileSize(const QString &path)
{
    struct stat st {};
    if (!OwnedItem(*settings(), path, m_folderCache.get()).status(st))
        return ~uint64_t(0);
    return uint64_t(st.st_blocks) * 512;
}

std::optional<uint64_t> RVMountableDeviceFileManager::fileLength(const QString &path)
{
    struct stat st {};
    if (!OwnedItem(*settings(), path, m_folderCache.get()).status(st))
        return std::nullopt;
    return uint64_t(st.st_size);
}

std::optional<QByteArray> RVMountableDeviceFileManager::digestOfFile(const QString &path)
{
    const OwnerGuard guard(settings());
    if (!guard)
        return std::nullopt;
    const Settings &s = *guard;
    RVMountableDeviceFileManagerLocation location = locate(s.rootPath, s.deviceRootPath, path, m_folderCache.get());
    if (!location.ok)
        return std::nullopt;
    RVFileDescriptor fd(openat(location.folder.get(), location.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    RVContentDigest digest;
    std::vector<char> buffer(size_t(std::clamp<off_t>(st.st_size, 4096, kFSCopyBlockSize)));
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        digest.update(buffer.data(), size_t(n));
    }
    return digest.digest();
}

QDateTime RVMountableDeviceFileManager::fileDate(const QString &path)
{
    struct stat st {};
    if (!OwnedItem(*settings(), path, m_folderCache.get()).status(st))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

void RVMountableDeviceFileManager::setFileDate(const QString &path, const QDateTime &date)
{
    if (!date.isValid())
        return;
    const OwnedItem item(*settings(), path, m_folderCache.get());
    if (!item.ok())
        return;
    const RVMountableDeviceFileManagerLocation &location = item.location;
    const qint64 ms = date.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000;
    utimensat(location.folder.get(), location.name.constData(), times, AT_SYMLINK_NOFOLLOW);
}

std::optional<QByteArray> RVMountableDeviceFileManager::contentOfFile(const QString &path)
{
    bool missing = false;
    return contentOfFileOrMissing(path, missing);
}

std::optional<QByteArray> RVMountableDeviceFileManager::contentOfFileOrMissing(const QString &path, bool &missing)
{
    // Missing as existsFile() tells it, without a second look-up when the read says so.
    missing = true;
    const OwnedItem item(*settings(), path, m_folderCache.get());
    if (!item.ok())
        return std::nullopt;
    const RVMountableDeviceFileManagerLocation &location = item.location;
    RVFileDescriptor fd(openat(location.folder.get(), location.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        missing = errno == ENOENT || !existsFile(path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        missing = S_ISDIR(st.st_mode);
        return std::nullopt;
    }
    missing = false;
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    if (!readAll(fd.get(), data))
        return std::nullopt;
    return data;
}

void RVMountableDeviceFileManager::willRead(const QStringList &paths)
{
    constexpr off_t kAheadBytes = 2 * 1024 * 1024;
    const OwnerGuard guard(settings());
    if (!guard)
        return;
    const Settings &s = *guard;
    // Paths of one folder usually come together: the folder is opened once for them.
    RVMountableDeviceFileManagerLocation location;
    QString folder;
    for (const QString &path : paths) {
        const QString parent = path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
        if (!location.ok || parent != folder) {
            location = locate(s.rootPath, s.deviceRootPath, path, m_folderCache.get());
            folder = parent;
        } else {
            location.name = RVFileName::encode(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        }
        if (!location.ok || location.name.isEmpty() || location.name == "." || location.name == "..")
            continue;
        RVFileDescriptor fd(openat(location.folder.get(), location.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.valid() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
            posix_fadvise(fd.get(), 0, std::min<off_t>(st.st_size, kAheadBytes), POSIX_FADV_WILLNEED);
    }
}

QStringList RVMountableDeviceFileManager::filesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return files;
}

QStringList RVMountableDeviceFileManager::directoriesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return directories;
}

void RVMountableDeviceFileManager::itemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    const OwnerGuard guard(settings());
    if (!guard)
        return;
    const Settings &s = *guard;
    RVFileDescriptor folder = openBelowRoot(s.rootPath, s.deviceRootPath, path);
    if (!folder.valid())
        return;
    DIR *dir = fdopendir(folder.get());
    if (!dir)
        return;
    const int fd = folder.release();
    while (const struct dirent *entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        switch (entryKind(fd, entry)) {
        case EntryKind::File:
            files.append(RVFileName::decode(entry->d_name));
            break;
        case EntryKind::Folder:
            directories.append(RVFileName::decode(entry->d_name));
            break;
        case EntryKind::Other:
            break;
        }
    }
    closedir(dir);
}

void RVMountableDeviceFileManager::download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate)
{
    const auto held = settings();
    const Settings &s = *held;
    transfer(from, localPath, false, FSCopyOwner{uid_t(s.uid), gid_t(s.gid)}, delegate);
}

void RVMountableDeviceFileManager::upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    const auto held = settings();
    const Settings &s = *held;
    transfer(localPath, to, true, FSCopyOwner{uid_t(s.uid), gid_t(s.gid)}, delegate);
}

void RVMountableDeviceFileManager::uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    const auto held = settings();
    const Settings &s = *held;
    transfer(localPath, to, true, FSCopyOwner{uid_t(s.uid), gid_t(s.gid)}, delegate, kFSDuplicateKeep);
}

void RVMountableDeviceFileManager::download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                                   RVCopyCallbacks *delegate)
{
    transfer(from, localPath, false, FSCopyOwner{uid_t(uid), gid_t(gid)}, delegate);
}

void RVMountableDeviceFileManager::upload_setuid(const QString &localPath, const QString &to, int32_t uid, int32_t gid,
                                                 RVCopyCallbacks *delegate)
{
    transfer(localPath, to, true, FSCopyOwner{uid_t(uid), gid_t(gid)}, delegate);
}

void RVMountableDeviceFileManager::transfer(const QString &source, const QString &target, bool upload,
                                            const std::optional<FSCopyOwner> &owner, RVCopyCallbacks *delegate,
                                            uint32_t duplicateAction)
{
    const auto held = settings();
    const Settings &s = *held;
    const std::optional<Identity> destinationOwner = ownerOf(s);
    if (upload) {
        // The local source to a place below the device root, all of it with the owner's rights
        // but the source's open (through the calling thread's opener) and the delegate's reports.
        const Identity caller = RVThreadFSIdentity::current();
        const OwnerRights rights(destinationOwner);
        if (!rights.isValid())
            RVException::raise_errInfo(QString::fromLatin1(kRVCopyFailedException),
                                       RVErrorInfo::errorInfoWithPath(source, RVFSFileCopyOperation::messageForError(kFSAccessDeniedErr)));
        RVMountableDeviceFileManagerLocation location = locate(s.rootPath, s.deviceRootPath, target, m_folderCache.get());
        const QString absolute = location.absolute();
        validateTransfer(source, absolute, [&source] {
            struct stat st {};
            return stat(RVFileName::encode(source).constData(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : ~uint64_t(0);
        });
        if (!location.ok || location.name.isEmpty())
            raiseFolderFailure(source, absolute.left(absolute.lastIndexOf(QLatin1Char('/'))), location.ok ? EINVAL : errno);
        std::optional<CallerRightsCallbacks> callerReports;
        if (destinationOwner && delegate)
            callerReports.emplace(delegate, caller);
        RVFSFileCopyOperation operation;
        operation.copyFile(AT_FDCWD, source, location.folder.get(), RVFileName::decode(location.name),
                           callerReports ? &*callerReports : delegate, owner, source, duplicateAction);
        return;
    }
    // A stored file to a local place: the stored file is found and opened with the owner's
    // rights, the copy is written with the caller's.
    RVMountableDeviceFileManagerLocation location;
    struct stat st {};
    bool sized = false;
    {
        const OwnerRights rights(destinationOwner);
        if (rights.isValid()) {
            location = locate(s.rootPath, s.deviceRootPath, source, m_folderCache.get());
            sized = location.ok && fstatat(location.folder.get(), location.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        } else {
            location.rootPath = s.rootPath;
            location.deviceRootPath = s.deviceRootPath;
            location.relative = source;
            errno = EACCES;
        }
    }
    const QString stored = location.absolute();
    validateTransfer(stored, target, [&] { return sized ? uint64_t(st.st_blocks) * 512 : ~uint64_t(0); });
    if (!location.ok || location.name.isEmpty())
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVSourceFileDoesntExistException),
                                          RVErrorInfo::errorInfoWithPath(stored, QStringLiteral("Source file doesn't exist")),
                                          QStringLiteral("Error %1 while reaching the stored copy %2")
                                              .arg(FSErrorFromErrno(errno)).arg(stored));
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash <= 0 ? QStringLiteral("/") : target.left(slash);
    const RVFileDescriptor folder = openFolder(folderPath);
    if (!folder.valid())
        raiseFolderFailure(stored, folderPath, errno);
    std::optional<RVSourceReader::Scope> ownerOpens;
    if (destinationOwner)
        ownerOpens.emplace([owner = *destinationOwner](const std::function<int()> &open) {
            const RVThreadFSIdentity::Lend rights(owner);
            if (!rights.isValid()) {
                errno = EACCES;
                return -1;
            }
            return open();
        });
    RVFSFileCopyOperation operation;
    operation.copyFile(location.folder.get(), RVFileName::decode(location.name), folder.get(), target.mid(slash + 1), delegate,
                       owner, stored, duplicateAction);
}

void RVMountableDeviceFileManager::validateTransfer(const QString &source, const QString &target,
                                                    const std::function<uint64_t()> &sizeOfSource)
{
    const std::shared_ptr<RVFileSystemInfo> info = fileSystemInfo();
    if (!info)
        return;
    const QString shortName = info->shortName();
    const bool limited = info->maxFileSize() >= 0 || info->maxVolumeSize() >= 0;
    const uint64_t sourceSize = limited ? sizeOfSource() : ~uint64_t(0);
    constexpr uint64_t kMiB = 1024 * 1024;
    auto exceeds = [&](qint64 limitMiB) {
        if (limitMiB < 0 || uint64_t(limitMiB) > ~uint64_t(0) / kMiB)
            return false;
        return sourceSize > uint64_t(limitMiB) * kMiB;
    };
    if (sourceSize != ~uint64_t(0) && (exceeds(info->maxFileSize()) || exceeds(info->maxVolumeSize())))
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVFileSizeTooLargeException),
                                          RVErrorInfo::errorInfoWithPath(source, QStringLiteral("File size is too large for this volume")),
                                          QStringLiteral("File size %1 is too large for a volume of type \"%2\"").arg(sourceSize).arg(shortName));
    const QStringList illegal = info->illegalChars();
    for (const QString &path : {source, target}) {
        for (const QChar unit : path) {
            for (const QString &character : illegal) {
                if (!character.isEmpty() && character.at(0) == unit) {
                    const QString reason = QStringLiteral("File \"%1\" contains invalid characters for a volume of type \"%2\"").arg(path, shortName);
                    RVLOG_ERROR(reason);
                    RVException::raise_errInfo_reason(QString::fromLatin1(kManagerExceptionName),
                                                      RVErrorInfo::errorInfoWithPath(source, QStringLiteral("File name contains invalid characters")),
                                                      reason);
                }
            }
        }
    }
    const qint32 maxName = info->maxFileNameLength();
    const qsizetype sourceName = lastComponent(source).size();
    if (maxName >= 0 && (sourceName > maxName || lastComponent(target).size() > maxName))
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVFileNameTooLargeException),
                                          RVErrorInfo::errorInfoWithPath(source, QStringLiteral("File name is too long")),
                                          QStringLiteral("File name length %1 is too long for a volume of type %2").arg(sourceName).arg(shortName));
    const qint32 maxPath = info->maxPathLength();
    if (maxPath >= 0 && (source.size() > maxPath || target.size() > maxPath))
        RVException::raise_errInfo_reason(QString::fromLatin1(kRVFilePathTooLargeException),
                                          RVErrorInfo::errorInfoWithPath(source, QStringLiteral("File path is too long")),
                                          QStringLiteral("File path length %1 is too long for a volume of type %2").arg(source.size()).arg(shortName));
}

std::shared_ptr<RVFileSystemInfo> RVMountableDeviceFileManager::fileSystemInfo()
{
    const QString mount = mountPath();
    if (mount.isEmpty())
        return nullptr;
    constexpr qint64 kVolumeFactsLifetimeMs = 2000;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto fresh = [&] {
        return m_volumeFacts.info && m_volumeFacts.mountPath == mount && now - m_volumeFacts.readAtMs >= 0
               && now - m_volumeFacts.readAtMs < kVolumeFactsLifetimeMs;
    };
    {
        // Facts read a moment ago stand for their lifetime: every upload asks for them.
        std::lock_guard<std::mutex> guard(m_volumeFactsMutex);
        if (fresh())
            return m_volumeFacts.info;
    }
    struct stat st {};
    const bool present = ::stat(RVFileName::encode(mount).constData(), &st) == 0;
    std::lock_guard<std::mutex> guard(m_volumeFactsMutex);
    auto info = RVFileSystemInfo::fileSystemInfoWithPath(mount);
    if (present)
        m_volumeFacts = VolumeFacts{mount, st.st_dev, now, info};
    else
        m_volumeFacts = VolumeFacts{};
    return info;
}

std::shared_ptr<RVDiskSpaceInfo> RVMountableDeviceFileManager::diskSpaceInfo()
{
    const QString mount = mountPath();
    struct statvfs sv {};
    if (mount.isEmpty() || statvfs(RVFileName::encode(mount).constData(), &sv) != 0)
        return nullptr;
    const uint64_t total = uint64_t(sv.f_blocks) * sv.f_frsize;
    // A volume out of file nodes takes no new file, whatever bytes it has left.
    const bool noNodes = sv.f_files != 0 && sv.f_favail == 0;
    const uint64_t free = noNodes ? 0 : uint64_t(sv.f_bavail) * sv.f_frsize;
    RVDictionary dict;
    dict.insert(QStringLiteral("freeDiskSpace"), QVariant::fromValue<quint64>(free));
    dict.insert(QStringLiteral("usedDiskSpace"), QVariant::fromValue<quint64>(total > free ? total - free : 0));
    dict.insert(QStringLiteral("totalDiskSpace"), QVariant::fromValue<quint64>(total));
    return RVDiskSpaceInfo::diskSpaceInfoWithDictionary(dict);
}

bool RVMountableDeviceFileManager::supportsDiskSpaceInfo()
{
    return true;
}

bool RVMountableDeviceFileManager::unlockFSItem(const QString &path)
{
    // Files here have no locked flag: an item that exists is never locked.
    const OwnedItem item(*settings(), path, m_folderCache.get());
    if (!item.owner.isValid())
        return false;
    struct stat st {};
    if (!item.status(st)) {
        RVLOG_ERROR(QStringLiteral("Cannot reach %1 to unlock it: error code %2").arg(path, QString::number(FSErrorFromErrno(errno))));
        return false;
    }
    return true;
}

bool RVMountableDeviceFileManager::fsIgnoresOwnership()
{
    // Asked for every file written: the answer for the volume at the mount path is kept for as
    // long as its other facts are.
    constexpr qint64 kLifetimeMs = 2000;
    const QString mount = mountPath();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        std::lock_guard<std::mutex> guard(m_volumeFactsMutex);
        if (m_ignoresOwnership.known && m_ignoresOwnership.mountPath == mount && now - m_ignoresOwnership.readAtMs >= 0
            && now - m_ignoresOwnership.readAtMs < kLifetimeMs)
            return m_ignoresOwnership.value;
    }
    const bool value = NSCatFileManager::hasIgnoreOwnership(mount);
    std::lock_guard<std::mutex> guard(m_volumeFactsMutex);
    m_ignoresOwnership = IgnoresOwnership{true, value, mount, now};
    return value;
}

QString RVMountableDeviceFileManager::planFolderProblem()
{
    const auto held = settings();
    if (held->rootPath.isEmpty() || fsIgnoresOwnership())
        return QString();
    const OwnerGuard guard(held);
    if (!guard)
        return QString();
    const Settings &s = *guard;
    const RVFileDescriptor root = openFolder(s.rootPath);
    if (!root.valid())
        return QString();
    return foreignPlanFolder(root.get(), s.rootPath, s.deviceRootPath, uid_t(s.uid));
}

std::optional<RVFolderIdentity> RVMountableDeviceFileManager::planFolderIdentity()
{
    const auto held = settings();
    if (held->rootPath.isEmpty())
        return std::nullopt;
    const OwnerGuard guard(held);
    if (!guard)
        return std::nullopt;
    const Settings &s = *guard;
    Components names;
    if (!splitComponents(s.deviceRootPath, names))
        return std::nullopt;
    const RVFileDescriptor root = openFolder(s.rootPath);
    if (!root.valid())
        return std::nullopt;
    const RVFileDescriptor folder = names.isEmpty() ? RVFileDescriptor(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0))
                                                    : walk(root.get(), names, WalkOptions());
    struct stat st {};
    if (!folder.valid() || fstat(folder.get(), &st) != 0)
        return std::nullopt;
    RVFolderIdentity identity;
    identity.path = joinPath(s.rootPath, s.deviceRootPath);
    identity.device = uint64_t(st.st_dev);
    identity.inode = uint64_t(st.st_ino);
    struct statfs fs {};
    if (fstatfs(folder.get(), &fs) == 0) {
        uint64_t id = 0;
        static_assert(sizeof(fs.f_fsid) == sizeof(id));
        std::memcpy(&id, &fs.f_fsid, sizeof(id));
        identity.fileSystem = id;
    }
    return identity;
}

bool RVMountableDeviceFileManager::hasReadPermission(const QString &path)
{
    const auto held = settings();
    const Settings &s = *held;
    const QString root = joinPath(s.rootPath, s.deviceRootPath);
    return NSCatFileManager::hasReadPermission(uid_t(s.uid), gid_t(s.gid), joinPath(root, path), root);
}

bool RVMountableDeviceFileManager::hasWritePermission(const QString &path)
{
    const auto held = settings();
    const Settings &s = *held;
    const QString root = joinPath(s.rootPath, s.deviceRootPath);
    return NSCatFileManager::hasWritePermission(uid_t(s.uid), gid_t(s.gid), joinPath(root, path), root);
}

bool RVMountableDeviceFileManager::hasExecutePermission(const QString &path)
{
    const auto held = settings();
    const Settings &s = *held;
    const QString root = joinPath(s.rootPath, s.deviceRootPath);
    return NSCatFileManager::hasExecutePermission(uid_t(s.uid), gid_t(s.gid), joinPath(root, path), root);
}

bool RVMountableDeviceFileManager::canUploadFile(const QString &path)
{
    const auto held = settings();
    const Settings &s = *held;
    const qint64 length = qint64(path.size()) + s.rootPath.size() + s.deviceRootPath.size() + 2;
    return length <= qint64(s.maxFilePathLength);
}

bool RVMountableDeviceFileManager::isValidMountPoint(const QString &path)
{
    return NSCatFileManager::isValidMountPoint(path);
}

QStringList RVMountableDeviceFileManager::itemsAtPath_ofType(const QString &path, const QStringList &types)
{
    QStringList names;
    const auto held = settings();
    const QString mount = held->mountPath;
    if (mount.isEmpty())
        return names;
    const OwnerGuard guard(held);
    if (!guard)
        return names;
    const RVFileDescriptor folder = openFolder(joinPath(mount, path));
    if (!folder.valid())
        return names;
    DIR *dir = fdopendir(fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return names;
    while (const struct dirent *entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && types.contains(typeName(st.st_mode)))
            names.append(RVFileName::decode(entry->d_name));
    }
    closedir(dir);
    return names;
}
