#include "kit/filemanagers/RVFTPDeviceFileManager.h"

#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/filemanagers/RVAppleDoubleBuilder.h"
#include "kit/filemanagers/RVAppleDoubleDecoder.h"
#include "kit/filemanagers/RVDigestingCallbacks.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/info/RVException.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kMaxTreeDepth = 256;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool validName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

QString parentOf(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash > 0 ? path.left(slash) : QString();
}

QString lastComponentOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joinPath(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + QLatin1Char('/') + b;
}

// Components of a path, without empty ones.
QString normalized(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The target of a link, whole, read through a descriptor of the link itself.
std::optional<QByteArray> readLinkTarget(int linkFd)
{
    struct stat st {};
    if (fstat(linkFd, &st) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    qsizetype size = std::max<qsizetype>(qsizetype(st.st_size), 64) + 1;
    for (int attempt = 0; attempt < 8 && size <= 1024 * 1024; ++attempt, size *= 2) {
        QByteArray target(size, Qt::Uninitialized);
        const ssize_t n = readlinkat(linkFd, "", target.data(), size_t(target.size()));
        if (n < 0)
            return std::nullopt;
        if (n < size) {
            target.truncate(n);
            return target;
        }
    }
    return std::nullopt;
}

} // namespace

// The session a thread works through while it holds a lease, with the manager it came from: the
// calls a manager's operation makes to its own other operations go through the same connection.
struct RVFTPHeldSession {
    const RVFTPDeviceFileManager *owner = nullptr;
    RVFTPSession *session = nullptr;
};
static thread_local RVFTPHeldSession t_heldSession;

class RVFTPDeviceFileManager::Lease {
public:
    explicit Lease(RVFTPDeviceFileManager &manager)
        : m_manager(manager)
        , m_previous(t_heldSession)
    {
        if (m_previous.owner == &manager) {
            m_session = m_previous.session;
            return;
        }
        m_session = manager.acquireSession();
        m_owned = true;
        t_heldSession = RVFTPHeldSession{&manager, m_session};
    }
    ~Lease()
    {
        if (!m_owned)
            return;
        t_heldSession = m_previous;
        m_manager.releaseSession(m_session);
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    RVFTPSession *operator->() const { return m_session; }

private:
    RVFTPDeviceFileManager &m_manager;
    const RVFTPHeldSession m_previous;
    RVFTPSession *m_session = nullptr;
    bool m_owned = false;
};

RVFTPDeviceFileManager::RVFTPDeviceFileManager()
{
    m_session.shareListings(m_listings);
    // One helper per upload in flight: the first session stays free for the plan's own requests
    // (its settings, its checks) more often than not.
    for (uint32_t i = 0; i < kConcurrentUploads; ++i) {
        m_helpers.push_back(Helper{std::make_unique<RVFTPSession>()});
        m_helpers.back().session->shareListings(m_listings);
    }
}

RVFTPDeviceFileManager::~RVFTPDeviceFileManager()
{
    if (m_observer)
        RVNotificationCenter::defaultCenter().removeObserver(std::exchange(m_observer, 0));
}

RVFTPSession *RVFTPDeviceFileManager::acquireSession()
{
    std::unique_lock<std::mutex> lock(m_poolMutex);
    for (;;) {
        // The first session whenever it is free: it is the one that logs in and tells of a lost
        // connection. The others only help while it is logged in and busy.
        if (!m_primaryBusy) {
            m_primaryBusy = true;
            return &m_session;
        }
        bool tried = false;
        for (Helper &helper : m_helpers) {
            if (helper.busy || !m_session.isConnected() || nowMs() < helper.retryAtMs)
                continue;
            helper.busy = true;
            lock.unlock();
            // Logged in on first use, and again after the account changed or the link broke.
            const Account a = account();
            const int result = helper.session->connectToHost(a.host, a.user, a.password, a.secure);
            lock.lock();
            if (result == RVFTPSession::kOK)
                return helper.session.get();
            // A server that takes fewer connections is worked with through those it took.
            helper.busy = false;
            helper.retryAtMs = nowMs() + kHelperRetryMs;
            tried = true;
            break;
        }
        if (!tried)
            m_poolFreed.wait(lock);
    }
}

void RVFTPDeviceFileManager::releaseSession(RVFTPSession *session)
{
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (session == &m_session) {
            m_primaryBusy = false;
        } else {
            for (Helper &helper : m_helpers) {
                if (helper.session.get() == session)
                    helper.busy = false;
            }
        }
    }
    m_poolFreed.notify_all();
}

void RVFTPDeviceFileManager::reconnectSoon()
{
    m_session.dropConnectionSoon();
    for (Helper &helper : m_helpers)
        helper.session->dropConnectionSoon();
}

void RVFTPDeviceFileManager::setHost(const QString &host)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.host = host;
}

void RVFTPDeviceFileManager::setUsername(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.user = name;
}

void RVFTPDeviceFileManager::setPassword(const QString &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.password = password;
}

void RVFTPDeviceFileManager::setHost_username_password(const QString &host, const QString &name, const QString &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.host = host;
    m_account.user = name;
    m_account.password = password;
}

void RVFTPDeviceFileManager::setSecure(bool secure)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.secure = secure;
}

QString RVFTPDeviceFileManager::host() const
{
    return account().host;
}

QString RVFTPDeviceFileManager::username() const
{
    return account().user;
}

void RVFTPDeviceFileManager::setDeviceRootPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.deviceRootPath = normalized(path);
}

QString RVFTPDeviceFileManager::deviceRootPath() const
{
    return account().deviceRootPath;
}

void RVFTPDeviceFileManager::setUID(int32_t uid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.uid = uid;
    m_account.idsSet = true;
}

void RVFTPDeviceFileManager::setGID(int32_t gid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.gid = gid;
    m_account.idsSet = true;
}

// The server's folders are reached through the account, never by a local path.
QString RVFTPDeviceFileManager::rootPath() const
{
    return {};
}

// The server keeps no modification date the daemon could read or set.
QDateTime RVFTPDeviceFileManager::fileDate(const QString &)
{
    return {};
}

void RVFTPDeviceFileManager::setFileDate(const QString &, const QDateTime &)
{
}

void RVFTPDeviceFileManager::setMaxFilePathLength(uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account.maxFilePathLength = length;
}

uint32_t RVFTPDeviceFileManager::maxFilePathLength() const
{
    return account().maxFilePathLength;
}

RVFTPDeviceFileManager::Account RVFTPDeviceFileManager::account() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_account;
}

QString RVFTPDeviceFileManager::absolutePath(const QString &path) const
{
    return joinPath(account().deviceRootPath, normalized(path));
}

QString RVFTPDeviceFileManager::sideFilePath(const QString &path)
{
    const QString clean = normalized(path);
    return joinPath(parentOf(clean), QStringLiteral("._") + lastComponentOf(clean));
}

QString RVFTPDeviceFileManager::FTPErrorDescription(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("Invalid parameter");
    case 3:
        return QStringLiteral("Invalid credentials");
    case 4:
        return QStringLiteral("Bad password");
    case 5:
        return QStringLiteral("Already connected to destination");
    case 6:
        return QStringLiteral("Not connected to destination");
    case 7:
        return QStringLiteral("Invalid command");
    case 8:
        return QStringLiteral("Path doesn't exist");
    case 9:
        return QStringLiteral("Invalid connection");
    case 10:
        return QStringLiteral("FTP domain error");
    case 11:
        return QStringLiteral("Server didn't responded in a reasonable time.");
    case 13:
        return QStringLiteral("The server cannot be reached");
    case 15:
        return QStringLiteral("Transfer was aborted");
    case 17:
        return QStringLiteral("The server has no space left");
    case 18:
        return QStringLiteral("Network problem occured during transfer.");
    case 20:
        return QStringLiteral("The server's certificate is not trusted");
    default:
        return QStringLiteral("Unknown error: %1").arg(code);
    }
}

bool RVFTPDeviceFileManager::connect()
{
    const Account a = account();
    if (a.host.isEmpty() || a.user.isEmpty()) {
        m_ftpError = 2;
        return false;
    }
    if (m_session.isConnected())
        return true;
    if (!m_observer) {
        m_observer = RVNotificationCenter::defaultCenter().addObserver(
            QLatin1String(kFTPSessionDisconnected), &m_session, [this](const RVNotification &) { sessionDidDisconnect(); });
    }
    m_announced = false;
    const int result = m_session.connectToHost(a.host, a.user, a.password, a.secure);
    m_ftpError = result;
    if (result != RVFTPSession::kOK) {
        RVLOG_ERROR(QStringLiteral("Cannot connect to the FTP server %1 as %2: %3")
                        .arg(a.host, a.user, FTPErrorDescription(result)));
        return false;
    }
    return true;
}

void RVFTPDeviceFileManager::disconnect()
{
    // Asked for: no notice of a lost connection.
    if (m_observer)
        RVNotificationCenter::defaultCenter().removeObserver(std::exchange(m_observer, 0));
    m_session.disconnect();
    for (Helper &helper : m_helpers)
        helper.session->disconnect();
}

bool RVFTPDeviceFileManager::isConnected() const
{
    return m_session.isConnected();
}

void RVFTPDeviceFileManager::sessionDidDisconnect()
{
    // Told once per connection; posted from a thread of its own, so that whoever holds a lock
    // while calling this manager is never called back under it.
    if (m_announced.exchange(true))
        return;
    RVLOG_WARN(QStringLiteral("The connection to the FTP server %1 is lost").arg(host()));
    const void *sender = this;
    std::thread([sender] {
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFTPDeviceFileManagerDisconnected), sender);
    }).detach();
}

std::optional<RVFTPSession::Item> RVFTPDeviceFileManager::attributes(const QString &absolute)
{
    Lease s(*this);
    RVFTPSession::Item item;
    if (s->checkExistenceOfPath(absolute, &item) != RVFTPSession::kOK)
        return std::nullopt;
    return item;
}

std::optional<RVFTPSession::Item> RVFTPDeviceFileManager::walkedAttributes(const QString &absolute)
{
    Lease s(*this);
    const QString clean = normalized(absolute);
    if (clean.isEmpty())
        return attributes(clean);
    QList<RVFTPSession::Item> content;
    if (s->contentsOfDirectory(parentOf(clean), content, true) != RVFTPSession::kOK)
        return std::nullopt;
    const QString name = lastComponentOf(clean);
    for (const RVFTPSession::Item &item : std::as_const(content)) {
        if (item.name == name)
            return item;
    }
    return std::nullopt;
}

bool RVFTPDeviceFileManager::createDirectoryAtPath(const QString &path)
{
    Lease s(*this);
    // One folder made at a time: two uploads into a new folder would both make it, and the one
    // refused costs its connection (a refused command ends it).
    std::lock_guard<std::mutex> making(m_folderCreation);
    const QString absolute = absolutePath(path);
    if (const auto item = attributes(absolute))
        return item->isDirectory;
    return s->createDirectory(absolute) == RVFTPSession::kOK;
}

bool RVFTPDeviceFileManager::createRecursiveDirectoryAtPath(const QString &path)
{
    Lease s(*this);
    std::lock_guard<std::mutex> making(m_folderCreation);
    return s->createDirectory(absolutePath(path)) == RVFTPSession::kOK;
}

bool RVFTPDeviceFileManager::deleteRecursiveDirectoryAtPath(const QString &path)
{
    Lease s(*this);
    // As on every destination: a leading "/" counts as a name of its own and is never removed.
    // Whole trees go as they are on the server now, whatever was listed before.
    s->forgetListings();
    QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/')))
        names.prepend(QStringLiteral("/"));
    for (qsizetype n = names.size(); n >= 2 || (n >= 1 && names.first() != QLatin1String("/")); --n) {
        const QString relative = names.mid(0, n).join(QLatin1Char('/'));
        const QString absolute = absolutePath(relative);
        const auto item = walkedAttributes(absolute);
        // The deepest folder goes with everything in it; the enclosing ones only when that left
        // them empty.
        const bool removed = item && item->isDirectory && !item->isLink
                             && (n == names.size() ? removeTree(absolute, 0)
                                                   : s->deleteDirectory(absolute) == RVFTPSession::kOK);
        if (!removed) {
            RVLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
        if (n == 1)
            break;
    }
    return true;
}

bool RVFTPDeviceFileManager::existsDirectory(const QString &path)
{
    const auto item = attributes(absolutePath(path));
    return item && item->isDirectory;
}

bool RVFTPDeviceFileManager::existsFile(const QString &path)
{
    const auto item = attributes(absolutePath(path));
    return item && (!item->isDirectory || item->isLink);
}

bool RVFTPDeviceFileManager::createFile(const QString &path, const QByteArray &content)
{
    Lease s(*this);
    const QString absolute = absolutePath(path);
    if (!validName(lastComponentOf(normalized(path))))
        return false;
    // Written under a temporary name, then renamed over the old file.
    const QString temporary = joinPath(parentOf(absolute), QLatin1Char('.') + NSRavloStringUtils::generateRand());
    if (s->uploadFromData(content, temporary) != RVFTPSession::kOK) {
        s->deleteFile(temporary);
        return false;
    }
    const int renamed = renameSettled(temporary, absolute);
    if (renamed == RVFTPSession::kOK)
        return true;
    // What the temporary name still holds was never named. Taken away, it can no longer be
    // renamed by a command the server is still carrying out; one already gone when it is taken
    // away was renamed after all.
    if (s->deleteFile(temporary) != RVFTPSession::kOK && outcomeUnknown(renamed)
        && s->checkExistenceOfPath(temporary) == RVFTPSession::kPathMissing && s->checkExistenceOfPath(absolute) == RVFTPSession::kOK) {
        RVLOG_WARN(QStringLiteral("The answer to the rename of %1 to %2 was lost; the server had renamed it").arg(temporary, absolute));
        return true;
    }
    return false;
}

bool RVFTPDeviceFileManager::outcomeUnknown(int result)
{
    return result == RVFTPSession::kTimeout || result == RVFTPSession::kNetworkFailure || result == RVFTPSession::kUnreachable
           || result == RVFTPSession::kOther;
}

int RVFTPDeviceFileManager::renameSettled(const QString &from, const QString &to)
{
    Lease s(*this);
    const int result = s->rename(from, to);
    if (!outcomeUnknown(result))
        return result;
    // The session forgot the folders' listings: these are read afresh, on a new connection.
    const int source = s->checkExistenceOfPath(from);
    if (source != RVFTPSession::kPathMissing)
        return result;
    if (s->checkExistenceOfPath(to) != RVFTPSession::kOK)
        return result;
    RVLOG_WARN(QStringLiteral("The answer to the rename of %1 to %2 was lost; the server had renamed it").arg(from, to));
    return RVFTPSession::kOK;
}

bool RVFTPDeviceFileManager::createNewFile(const QString &path, const QByteArray &content)
{
    Lease s(*this);
    if (attributes(absolutePath(path)))
        return false;
    return createFile(path, content);
}

bool RVFTPDeviceFileManager::removeTree(const QString &absolute, int depth)
{
    Lease s(*this);
    if (depth > kMaxTreeDepth)
        return false;
    QList<RVFTPSession::Item> content;
    if (s->contentsOfDirectory(absolute, content, true) != RVFTPSession::kOK)
        return false;
    for (const RVFTPSession::Item &item : std::as_const(content)) {
        const QString child = joinPath(absolute, item.name);
        // A link the server lists is removed as a link, never followed.
        const bool ok = item.isDirectory && !item.isLink ? removeTree(child, depth + 1)
                                                         : s->deleteFile(child) == RVFTPSession::kOK;
        if (!ok)
            return false;
    }
    return s->deleteDirectory(absolute) == RVFTPSession::kOK;
}

bool RVFTPDeviceFileManager::removeDirectory(const QString &path)
{
    Lease s(*this);
    const QString clean = normalized(path);
    if (clean.isEmpty())
        return false;
    const QString absolute = absolutePath(clean);
    s->forgetListings();
    const auto item = walkedAttributes(absolute);
    if (!item)
        return false;
    if (!item->isDirectory || item->isLink)
        return removeFile(path);
    return removeTree(absolute, 0);
}

bool RVFTPDeviceFileManager::removeFile(const QString &path)
{
    Lease s(*this);
    const QString clean = normalized(path);
    if (clean.isEmpty())
        return false;
    const QString absolute = absolutePath(clean);
    const QString side = sideFilePath(absolute);
    const bool hasSide = attributes(side).has_value();
    const int removed = s->deleteFile(absolute);
    // A lost answer: gone is gone.
    if (removed != RVFTPSession::kOK && !(outcomeUnknown(removed) && s->checkExistenceOfPath(absolute) == RVFTPSession::kPathMissing))
        return false;
    return !hasSide || s->deleteFile(side) == RVFTPSession::kOK;
}

bool RVFTPDeviceFileManager::renameFile(const QString &path, const QString &toName)
{
    Lease s(*this);
    const QString clean = normalized(path);
    if (clean.isEmpty() || !validName(toName))
        return false;
    if (lastComponentOf(clean) == toName)
        return true;
    // Names of this form hold the metadata of other files.
    if (toName.startsWith(QLatin1String("._"))) {
        RVLOG_ERROR(QStringLiteral("A file cannot be stored on an FTP destination under the name %1").arg(toName));
        return false;
    }
    const QString absolute = absolutePath(clean);
    const QString target = joinPath(parentOf(absolute), toName);
    const QString side = sideFilePath(absolute);
    const bool hasSide = attributes(side).has_value();
    if (renameSettled(absolute, target) != RVFTPSession::kOK)
        return false;
    if (!hasSide)
        return true;
    const int sideMoved = renameSettled(side, sideFilePath(target));
    if (sideMoved == RVFTPSession::kOK)
        return true;
    // The data goes back under its old name: a file never stays apart from its metadata. Not
    // when the side file's move is not known: it may have followed.
    if (outcomeUnknown(sideMoved)) {
        RVLOG_ERROR(QStringLiteral("Whether the metadata of %1 followed it to %2 is not known").arg(absolute, target));
        return false;
    }
    if (renameSettled(target, absolute) != RVFTPSession::kOK)
        RVLOG_ERROR(QStringLiteral("The metadata of %1 could not follow it to %2").arg(absolute, target));
    return false;
}

uint64_t RVFTPDeviceFileManager::fileSize(const QString &path)
{
    const auto item = attributes(absolutePath(path));
    return item && !item->isDirectory ? uint64_t(item->size) : 0;
}

std::optional<uint64_t> RVFTPDeviceFileManager::fileLength(const QString &path)
{
    const auto item = attributes(absolutePath(path));
    if (!item || (item->isDirectory && !item->isLink) || item->size < 0)
        return std::nullopt;
    return uint64_t(item->size);
}

std::optional<QByteArray> RVFTPDeviceFileManager::contentOfFile(const QString &path)
{
    Lease s(*this);
    QByteArray data;
    if (s->downloadToData(absolutePath(path), data, kMaxContentSize) != RVFTPSession::kOK)
        return std::nullopt;
    return data;
}

std::optional<QByteArray> RVFTPDeviceFileManager::contentOfFileOrMissing(const QString &path, bool &missing)
{
    Lease s(*this);
    QByteArray data;
    const int result = s->downloadToData(absolutePath(path), data, kMaxContentSize);
    // Only a listing that shows the name free says so; a read that failed otherwise (a
    // connection lost) tells nothing of what is there.
    missing = result == RVFTPSession::kPathMissing;
    if (result != RVFTPSession::kOK)
        return std::nullopt;
    return data;
}

std::optional<QByteArray> RVFTPDeviceFileManager::digestOfFile(const QString &path)
{
    // The copy is read once from the server, into nothing but its digest (its side file holds
    // no data of it).
    Lease s(*this);
    const QString clean = normalized(path);
    if (clean.isEmpty() || !s->isConnected())
        return std::nullopt;
    RVFileDescriptor sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    RVDigestingCallbacks digest;
    const int result = sink.valid() ? s->downloadFile(absolutePath(clean), sink.get(), &digest) : RVFTPSession::kOther;
    if (result != RVFTPSession::kOK) {
        RVLOG_WARN(QStringLiteral("The stored copy %1 could not be read for its digest (FTP error %2)").arg(path).arg(result));
        return std::nullopt;
    }
    return digest.digest();
}

QStringList RVFTPDeviceFileManager::filesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return files;
}

QStringList RVFTPDeviceFileManager::directoriesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return directories;
}

void RVFTPDeviceFileManager::itemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    listItemsAtPath(path, files, directories);
}

bool RVFTPDeviceFileManager::listItemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    Lease s(*this);
    QList<RVFTPSession::Item> content;
    if (s->contentsOfDirectory(absolutePath(path), content) != RVFTPSession::kOK)
        return false;
    for (const RVFTPSession::Item &item : std::as_const(content)) {
        if (item.isDirectory && !item.isLink)
            directories.append(item.name);
        else
            files.append(item.name);
    }
    return true;
}

void RVFTPDeviceFileManager::raise(const char *name, const QString &localPath, const QString &message, int code)
{
    const QString reason = code ? QStringLiteral("%1 (%2)").arg(message, FTPErrorDescription(code)) : message;
    RVLOG_ERROR(QStringLiteral("%1: %2").arg(localPath, reason));
    RVException::raise_errInfo_reason(QLatin1String(name), RVErrorInfo::errorInfoWithPath(localPath, message), reason);
}

void RVFTPDeviceFileManager::upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    transferUpload(localPath, to, delegate, false);
}

void RVFTPDeviceFileManager::uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    transferUpload(localPath, to, delegate, true);
}

void RVFTPDeviceFileManager::transferUpload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate, bool newName)
{
    Lease s(*this);
    const QString clean = normalized(to);
    if (clean.isEmpty() || !validName(lastComponentOf(clean)))
        raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination"), 2);
    const QString absolute = absolutePath(clean);
    const QByteArray local = RVFileName::encode(localPath);

    // The source is read with the rights of the account it belongs to.
    RVFileDescriptor fd(RVSourceReader::open(
        [&] { return ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    QByteArray sideFile;
    std::optional<QByteArray> linkTarget;
    if (!fd.valid() && errno == ELOOP) {
        RVFileDescriptor link(RVSourceReader::open([&] { return ::open(local.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        if (link.valid())
            linkTarget = readLinkTarget(link.get());
        if (!linkTarget)
            raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination"), 0);
        sideFile = RVAppleDoubleBuilder::buildForSymbolicLink();
    } else {
        struct stat st {};
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination"), 0);
        int flags = fcntl(fd.get(), F_GETFL);
        if (flags >= 0)
            fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        try {
            sideFile = RVAppleDoubleBuilder::buildForDescriptor(fd.get());
        } catch (const RVException &e) {
            raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination"), 0);
        }
    }
    if (!s->isConnected())
        raise(kRVFTPDeviceException, localPath, QStringLiteral("Error while copying %1 to %2").arg(localPath, absolute), 6);
    // Known from the folder's listing, which the upload into it has at hand.
    if (newName) {
        const int held = s->checkExistenceOfPath(absolute);
        if (held == RVFTPSession::kOK)
            raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination - the name is taken"), 0);
        if (held != RVFTPSession::kPathMissing) {
            m_ftpError = held;
            raise(kRVFTPDeviceFileManagerException, localPath, QStringLiteral("Unable to copy file to destination"), held);
        }
    }
    m_ftpError = 0;
    // A file without Mac metadata goes without a side file: a restore that finds none sets
    // none, as it does from one that holds nothing. Where listings may leave such names out,
    // one is always written (its absence could not be told). A side file left under a new name
    // by an earlier attempt goes first, so that it is never taken for this file's.
    const QString side = sideFilePath(absolute);
    const bool withSide = linkTarget || sideFile != RVAppleDoubleBuilder::buildEmpty() || s->listingsHideDotNames();
    int result = RVFTPSession::kOK;
    if (withSide)
        result = s->uploadFromData(sideFile, side);
    else if (newName && attributes(side))
        result = s->deleteFile(side);
    if (result == RVFTPSession::kOK) {
        result = linkTarget ? s->uploadFromData(*linkTarget, absolute) : s->uploadFile(fd.get(), absolute, delegate);
    }
    if (result != RVFTPSession::kOK) {
        m_ftpError = result;
        if (newName) {
            // Whatever part of the copy reached the server goes, so that no file stays under
            // the name the next attempt takes.
            s->deleteFile(absolute);
            if (withSide)
                s->deleteFile(side);
        }
        const bool cutOff = result == RVFTPSession::kNetworkFailure || result == RVFTPSession::kUnreachable
                            || result == RVFTPSession::kNotConnected || result == RVFTPSession::kTimeout;
        raise(kRVFTPDeviceFileManagerException, localPath,
              cutOff ? QLatin1String(kRVCopyCutOffMessage) : QStringLiteral("Unable to copy file to destination"), result);
    }
}

void RVFTPDeviceFileManager::upload_setuid(const QString &localPath, const QString &to, int32_t, int32_t,
                                           RVCopyCallbacks *delegate)
{
    upload(localPath, to, delegate);
}

void RVFTPDeviceFileManager::download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate)
{
    const Account a = account();
    transferDownload(localPath, from, a.idsSet ? std::optional(std::make_pair(a.uid, a.gid)) : std::nullopt, delegate);
}

void RVFTPDeviceFileManager::download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                             RVCopyCallbacks *delegate)
{
    transferDownload(localPath, from, std::make_pair(uid, gid), delegate);
}

void RVFTPDeviceFileManager::transferDownload(const QString &localPath, const QString &from,
                                              std::optional<std::pair<int32_t, int32_t>> owner, RVCopyCallbacks *delegate)
{
    Lease s(*this);
    const QString clean = normalized(from);
    const QString message = QStringLiteral("Unable to copy file to destination - download interrupted");
    if (clean.isEmpty())
        raise(kRVFTPDeviceFileManagerException, localPath, message, 8);
    if (!s->isConnected())
        raise(kRVFTPDeviceException, localPath, QStringLiteral("Error while copying %1 to %2").arg(clean, localPath), 6);
    const QString absolute = absolutePath(clean);
    const QByteArray local = RVFileName::encode(localPath);
    // A new file of our own: never an existing one, never through a link.
    RVFileDescriptor fd(::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        raise(kRVFTPDeviceFileManagerException, localPath, message, 0);
    auto failed = [&](int code) {
        fd.reset();
        ::unlink(local.constData());
        m_ftpError = code;
        raise(kRVFTPDeviceFileManagerException, localPath, message, code);
    };
    int result = s->downloadFile(absolute, fd.get(), delegate);
    if (result != RVFTPSession::kOK)
        failed(result);
    QByteArray sideFile;
    result = s->downloadToData(sideFilePath(absolute), sideFile, kMaxSideFileSize);
    if (result == RVFTPSession::kOK) {
        try {
            RVAppleDoubleDecoder::decodeForTargetFile(sideFile, fd.get());
        } catch (const RVException &e) {
            RVLOG_ERROR(QStringLiteral("Cannot decode Apple double header file. Reason: %1").arg(e.reason()));
            failed(0);
        }
    } else if (result != RVFTPSession::kPathMissing && result != RVFTPSession::kRetrievalFailed) {
        // A missing side file means a file without metadata; anything else is a failure.
        failed(result);
    }
    if (owner && fchown(fd.get(), uid_t(owner->first), gid_t(owner->second)) != 0)
        RVLOG_WARN(QStringLiteral("Cannot give %1 to its owner").arg(localPath));
}

bool RVFTPDeviceFileManager::canUploadFile(const QString &path)
{
    const Account a = account();
    const qint64 length = qint64(path.size()) + a.deviceRootPath.size() + 2;
    return length <= qint64(a.maxFilePathLength);
}
