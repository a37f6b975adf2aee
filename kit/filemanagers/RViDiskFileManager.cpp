#include "kit/filemanagers/RViDiskFileManager.h"

#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/filemanagers/RVDigestingCallbacks.h"
#include "kit/filemanagers/RVSourceReader.h"
#include "kit/filemanagers/RViDiskSession.h"
#include "kit/info/RVDiskSpaceInfo.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/values/PlistValue.h"
#include "platform/files/RVFileName.h"
#include "platform/threads/RVLocked.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char kExceptionName[] = "RViDiskFileManagerException";

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The components of an absolute path, as the listings name them.
QList<QByteArray> componentsOf(const QString &absolute)
{
    QList<QByteArray> components;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(part.toUtf8());
    return components;
}

// A file as a listing tells it; -1 for a size it does not tell.
RVFolderListingCache::Item fileItem(std::optional<uint64_t> size)
{
    RVFolderListingCache::Item item;
    item.size = size ? int64_t(*size) : -1;
    return item;
}

// Where a request ended without an answer that tells its outcome: the connection broke or timed
// out, or the server failed on its side. A MOVE that meets a missing source may be the client
// library's second try of one whose answer was lost, after the first had moved it.
bool outcomeUnknown(RViDiskSession::Result result)
{
    return result == RViDiskSession::Result::Failed || result == RViDiskSession::Result::Unreachable
           || result == RViDiskSession::Result::TimedOut || result == RViDiskSession::Result::Missing;
}

RVFolderListingCache::Item folderItem()
{
    RVFolderListingCache::Item item;
    item.isDirectory = true;
    return item;
}


struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::shared_ptr<RViDiskFileManager> RViDiskFileManager::fileManager()
{
    return std::shared_ptr<RViDiskFileManager>(new RViDiskFileManager());
}

RViDiskFileManager::RViDiskFileManager()
    : m_uid(int32_t(getuid()))
    , m_gid(int32_t(getgid()))
{
    // Some servers keep names beginning with a dot out of their listings: until one of theirs
    // has shown such a name, one that is not listed is not taken as missing.
    m_listings.setHidesDotNames(true);
}

RViDiskFileManager::~RViDiskFileManager()
{
    if (m_observerToken)
        RVNotificationCenter::defaultCenter().removeObserver(m_observerToken);
}

bool RViDiskFileManager::isValidName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
           && !name.contains(QChar(0));
}

#define RV_IDISK_ACCESSOR(Type, setter, getter, field)                                                                 \
    void RViDiskFileManager::setter(const Type &value) { RVLocked::write(m_mutex, field, value); }                     \
    Type RViDiskFileManager::getter() const { return RVLocked::read(m_mutex, field); }

RV_IDISK_ACCESSOR(QString, setApplicationID, applicationID, m_applicationID)
RV_IDISK_ACCESSOR(QString, setApplicationName, applicationName, m_applicationName)
RV_IDISK_ACCESSOR(QString, setPassword, password, m_password)
RV_IDISK_ACCESSOR(QString, setName, name, m_name)
RV_IDISK_ACCESSOR(QString, setServerAddress, serverAddress, m_serverAddress)
RV_IDISK_ACCESSOR(QString, setRootPath, rootPath, m_rootPath)
RV_IDISK_ACCESSOR(QString, setDeviceRootPath, deviceRootPath, m_deviceRootPath)
#undef RV_IDISK_ACCESSOR

void RViDiskFileManager::setUID(int32_t uid) { RVLocked::write(m_mutex, m_uid, uid); }
int32_t RViDiskFileManager::uid() const { return RVLocked::read(m_mutex, m_uid); }
void RViDiskFileManager::setGID(int32_t gid) { RVLocked::write(m_mutex, m_gid, gid); }
int32_t RViDiskFileManager::gid() const { return RVLocked::read(m_mutex, m_gid); }

std::shared_ptr<RViDiskSession> RViDiskFileManager::session() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_session;
}

void RViDiskFileManager::connect()
{
    m_isConnected = false;
    QString id, appName, password, member, address;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_applicationID;
        appName = m_applicationName;
        password = m_password;
        member = m_name;
        address = m_serverAddress;
    }
    disconnect();
    if (id.isNull() || appName.isNull() || password.isNull() || member.isNull()) {
        m_connectResult = ConnectAccountIncomplete;
        return;
    }
    auto session = RViDiskSession::iDiskSessionWithName(member, password, id, address);
    session->setApplicationName(appName);
    // Only this manager's own session: another account's trouble is not ours.
    const std::weak_ptr<RViDiskFileManager> weak = weak_from_this();
    const uint64_t token = RVNotificationCenter::defaultCenter().addObserver(
        QLatin1String(kiDiskSessionDisconnected), session.get(), [weak](const RVNotification &) {
            if (const auto self = weak.lock())
                self->sessionDidDisconnect();
        });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_session = session;
        m_observerToken = token;
    }
    m_disconnectAnnounced = true; // nothing to announce while the account is checked
    const int check = session->validateCredentials();
    if (check != RViDiskSession::CredentialsValid) {
        RVLOG_WARN(QStringLiteral("The online disk refused the account or could not be reached (check result %1)").arg(check));
        m_connectResult = check;
        disconnect();
        return;
    }
    bool available = false;
    if (!session->iDiskServiceAvailable(&available) || !available) {
        RVLOG_WARN(QStringLiteral("The server of the online disk does not offer WebDAV"));
        m_connectResult = ConnectNoWebDAV;
        disconnect();
        return;
    }
    bool trial = false;
    if (session->canUpgradeAccount(&trial) && trial) {
        int days = 0;
        if (!session->daysLeftUntilExpiration(&days) || days <= 0) {
            m_connectResult = RViDiskSession::CredentialsInvalid;
            disconnect();
            return;
        }
    }
    m_disconnectAnnounced = false;
    m_connectResult = RViDiskSession::CredentialsValid;
    m_isConnected = true;
}

void RViDiskFileManager::disconnect()
{
    m_listings.clear();
    uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = std::exchange(m_observerToken, 0);
        m_session.reset();
    }
    if (token)
        RVNotificationCenter::defaultCenter().removeObserver(token);
    m_isConnected = false;
}

void RViDiskFileManager::sessionDidDisconnect()
{
    // Nothing the lost session listed is answered any more: a refused account or a server gone
    // reads as such until the next connection lists again.
    m_listings.clear();
    if (m_disconnectAnnounced.exchange(true))
        return;
    // Told from a thread of its own, as the device expects; a manager gone by then tells nothing.
    std::thread([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kIDiskTargetFileManagerDisconnected),
                                                                   self.get());
    }).detach();
}

std::optional<QString> RViDiskFileManager::absolutePath(const QString &path) const
{
    QString root, deviceRoot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        root = m_rootPath;
        deviceRoot = m_deviceRootPath;
    }
    QStringList components;
    for (const QString &part : {root, deviceRoot, path}) {
        for (const QString &component : part.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!isValidName(component))
                return std::nullopt;
            components.append(component);
        }
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

RViDiskSession::Result RViDiskFileManager::lookUp(const std::shared_ptr<RViDiskSession> &s, const QString &absolute,
                                                  RVFolderListingCache::Item *item)
{
    const QList<QByteArray> components = componentsOf(absolute);
    if (components.isEmpty()) {
        // The top is always a folder; whether it is reachable is asked each time.
        RViDiskSession::Item top;
        const RViDiskSession::Result result = s->attributesOfPath(absolute, &top);
        *item = folderItem();
        return result == RViDiskSession::Result::Done && !top.isDirectory ? RViDiskSession::Result::Failed : result;
    }
    if (m_listings.knownMissing(components))
        return RViDiskSession::Result::Missing;
    if (const auto cached = m_listings.cachedItem(components)) {
        *item = *cached;
        return RViDiskSession::Result::Done;
    }
    QList<RVFolderListingCache::Item> listed;
    const RViDiskSession::Result result = listFolder(s, parentOf(absolute), &listed);
    if (result != RViDiskSession::Result::Done) {
        if (result == RViDiskSession::Result::Missing)
            return result; // nothing is in a folder that is not there
        if (m_disconnectAnnounced || result == RViDiskSession::Result::Unreachable
            || result == RViDiskSession::Result::TimedOut || result == RViDiskSession::Result::Aborted)
            return result; // the session is lost: asking for the item alone would only be refused again
        // A folder that cannot be listed (too large, refused): the item alone is asked for.
        RViDiskSession::Item self;
        const RViDiskSession::Result alone = s->attributesOfPath(absolute, &self);
        if (alone == RViDiskSession::Result::Done) {
            *item = self.isDirectory ? folderItem() : fileItem(self.size);
            item->name = self.name;
        }
        return alone;
    }
    const QString name = QString::fromUtf8(components.last());
    for (const RVFolderListingCache::Item &entry : std::as_const(listed)) {
        if (entry.name == name) {
            *item = entry;
            return RViDiskSession::Result::Done;
        }
    }
    // Some servers keep names beginning with a dot out of their listings: until one of theirs
    // has shown such a name, one that is not listed is asked for alone.
    if (name.startsWith(QLatin1Char('.')) && m_listings.hidesDotNames()) {
        RViDiskSession::Item self;
        const RViDiskSession::Result alone = s->attributesOfPath(absolute, &self);
        if (alone == RViDiskSession::Result::Done) {
            *item = self.isDirectory ? folderItem() : fileItem(self.size);
            item->name = self.name;
        }
        return alone;
    }
    return RViDiskSession::Result::Missing;
}

RViDiskSession::Result RViDiskFileManager::listFolder(const std::shared_ptr<RViDiskSession> &s, const QString &folder,
                                                      QList<RVFolderListingCache::Item> *items)
{
    const QByteArray key = RVFolderListingCache::keyOf(componentsOf(folder));
    const RVFolderListingCache::Generation asked = m_listings.generation(key);
    std::vector<RViDiskSession::Item> listed;
    const RViDiskSession::Result result = contentsOf(s, folder, &listed);
    if (result != RViDiskSession::Result::Done)
        return result;
    items->clear();
    items->reserve(qsizetype(listed.size()));
    for (const RViDiskSession::Item &entry : listed) {
        if (entry.name.startsWith(QLatin1Char('.')))
            m_listings.setHidesDotNames(false);
        RVFolderListingCache::Item converted = entry.isDirectory ? folderItem() : fileItem(entry.size);
        converted.name = entry.name;
        items->append(converted);
    }
    m_listings.keep(key, *items, asked);
    return result;
}

RViDiskSession::Result RViDiskFileManager::contentsOf(const std::shared_ptr<RViDiskSession> &s, const QString &folder,
                                                      std::vector<RViDiskSession::Item> *items)
{
    const RVFolderGate::Pass listing(m_gate, folder, RVFolderGate::Use::Listing);
    return s->contentsOfDirectory(folder, items);
}

RViDiskSession::Result RViDiskFileManager::moveWithin(const std::shared_ptr<RViDiskSession> &s, const QString &from,
                                                      const QString &to, bool replace)
{
    const RVFolderGate::Pass renaming(m_gate, parentOf(from), RVFolderGate::Use::Change);
    return s->movePath(from, to, replace);
}

std::optional<RViDiskFileManager::Unmeasured> RViDiskFileManager::takeUnmeasured(const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_unmeasuredMutex);
    const auto found = m_unmeasured.find(std::this_thread::get_id());
    if (found == m_unmeasured.end() || parentOf(found->second.path) != folder)
        return std::nullopt;
    Unmeasured copy = found->second;
    m_unmeasured.erase(found);
    return copy;
}

void RViDiskFileManager::forgetUnmeasured(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_unmeasuredMutex);
    const auto found = m_unmeasured.find(std::this_thread::get_id());
    if (found != m_unmeasured.end() && (path.isNull() || found->second.path == path))
        m_unmeasured.erase(found);
}

bool RViDiskFileManager::measure(const std::shared_ptr<RViDiskSession> &s, const QString &folder,
                                 const QList<std::pair<QString, uint64_t>> &files)
{
    const std::optional<qsizetype> count = m_listings.lastKnownCount(RVFolderListingCache::keyOf(componentsOf(folder)));
    QList<RVFolderListingCache::Item> listed;
    // The listing is shared with the other threads measuring in the folder meanwhile.
    const auto lister = [&](QList<RVFolderListingCache::Item> *items) { return listFolder(s, folder, items); };
    if (files.size() > 1 && count && *count <= kMeasureByListingAtMost
        && m_sharedListings.list(folder, lister, &listed) == RViDiskSession::Result::Done) {
        for (const auto &[path, size] : files) {
            const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            const auto found = std::find_if(listed.cbegin(), listed.cend(),
                                            [&](const RVFolderListingCache::Item &item) { return item.name == name; });
            // (A name beginning with a dot that the listing may leave out is measured alone.)
            if (found == listed.cend() && name.startsWith(QLatin1Char('.')) && m_listings.hidesDotNames()) {
                if (!s->hasFileOfSize(path, size))
                    return false;
                continue;
            }
            if (found == listed.cend() || found->isDirectory || uint64_t(std::max<int64_t>(found->size, 0)) != size)
                return false;
        }
        return true;
    }
    for (const auto &[path, size] : files)
        if (!s->hasFileOfSize(path, size))
            return false;
    return true;
}

bool RViDiskFileManager::createDirectoryAtPath(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s)
        return false;
    RVFolderListingCache::Item item;
    if (lookUp(s, *absolute, &item) == RViDiskSession::Result::Done) {
        if (item.isDirectory)
            return true;
        RVLOG_ERROR(QStringLiteral("Cannot create directory at destination. Reason: a file with the same name already exists"));
        return false;
    }
    const QList<QByteArray> components = componentsOf(*absolute);
    const RViDiskSession::Result made = s->createDirectory(*absolute);
    if (made != RViDiskSession::Result::Done) {
        m_listings.dropTree(components);
        return false;
    }
    m_listings.noteChange(components, folderItem());
    return true;
}

bool RViDiskFileManager::createRecursiveDirectoryAtPath(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s)
        return false;
    // From the folder itself upwards until a level exists, then back down: no request when a
    // recent listing shows the folder, as it does before most uploads.
    QStringList missing;
    const auto findMissing = [&] {
        missing.clear();
        QString level = *absolute;
        for (;;) {
            RVFolderListingCache::Item item;
            const RViDiskSession::Result found = lookUp(s, level, &item);
            if (found == RViDiskSession::Result::Done) {
                if (!item.isDirectory) {
                    RVLOG_ERROR(missing.isEmpty()
                                    ? QStringLiteral("Cannot create directory at destination. Reason: a file with the same name already exists")
                                    : QStringLiteral("Cannot create directory at destination."));
                    return false;
                }
                return true;
            }
            if (found != RViDiskSession::Result::Missing || level == QLatin1String("/"))
                return false;
            missing.prepend(level);
            level = parentOf(level);
        }
    };
    if (!findMissing())
        return false;
    if (missing.isEmpty())
        return true;
    // One thread makes folders at a time, and asks again once it may: uploads that start
    // together in a new folder make it once, not once each.
    const std::lock_guard<std::mutex> making(m_makingFolders);
    if (!findMissing())
        return false;
    for (const QString &folder : missing) {
        const QList<QByteArray> components = componentsOf(folder);
        const RVFolderListingCache::Generation asked = m_listings.generation(RVFolderListingCache::keyOf(components));
        const RViDiskSession::Result made = s->createDirectory(folder);
        if (made == RViDiskSession::Result::Done) {
            m_listings.noteChange(components, folderItem());
            // A folder just made holds nothing: what goes into it is known without listing it.
            m_listings.keep(RVFolderListingCache::keyOf(components), {}, asked);
            continue;
        }
        m_listings.dropTree(components.mid(0, components.size() - 1));
        // Someone else may have made it meanwhile.
        bool isDirectory = false;
        if (made == RViDiskSession::Result::Exists && s->checkExistenceOfPath(folder, &isDirectory) && isDirectory)
            continue;
        return false;
    }
    return true;
}

bool RViDiskFileManager::deleteRecursiveDirectoryAtPath(const QString &path)
{
    const auto s = session();
    QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!s || components.isEmpty())
        return false;
    // Deepest first, and each level only once a listing shows it empty: a collection's DELETE
    // takes everything in it, and the enclosing levels may hold other things.
    while (!components.isEmpty()) {
        const auto absolute = absolutePath(components.join(QLatin1Char('/')));
        std::vector<RViDiskSession::Item> items;
        if (!absolute || contentsOf(s, *absolute, &items) != RViDiskSession::Result::Done || !items.empty()
            || !s->deleteDirectory(*absolute)) {
            m_listings.clear();
            RVLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
        m_listings.dropTree(componentsOf(*absolute));
        m_listings.noteChange(componentsOf(*absolute), std::nullopt);
        components.removeLast();
    }
    return true;
}

bool RViDiskFileManager::existsDirectory(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    RVFolderListingCache::Item item;
    return absolute && s && lookUp(s, *absolute, &item) == RViDiskSession::Result::Done && item.isDirectory;
}

bool RViDiskFileManager::existsFile(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    RVFolderListingCache::Item item;
    return absolute && s && lookUp(s, *absolute, &item) == RViDiskSession::Result::Done && !item.isDirectory;
}

bool RViDiskFileManager::createFile(const QString &path, const QByteArray &content)
{
    return write(path, content, true);
}

bool RViDiskFileManager::write(const QString &path, const QByteArray &content, bool replace)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s || content.isNull() || *absolute == QLatin1String("/"))
        return false;
    const QString folder = parentOf(*absolute);
    if (!replace && s->keepsCreateOnlyCondition(joined(folder, QLatin1Char('.') + NSRavloStringUtils::generateRand())))
        return writeNew(s, *absolute, content);
    // Written under a temporary name, measured, then moved into place in one step (over the old
    // file only with `replace`): a reader sees the old content or the new, never a part. A copy
    // this thread put under a new name in the folder is measured with it (see the header).
    const std::optional<Unmeasured> copy = takeUnmeasured(folder);
    const QString temporary = joined(folder, QLatin1Char('.') + NSRavloStringUtils::generateRand());
    QList<std::pair<QString, uint64_t>> files{{temporary, uint64_t(content.size())}};
    if (copy)
        files.append({copy->path, copy->size});
    const bool stored = s->createFileAtPath(temporary, content) && measure(s, folder, files);
    Settled moved = Settled::NotDone;
    if (stored) {
        const RViDiskSession::Result result = moveWithin(s, temporary, *absolute, replace);
        moved = result == RViDiskSession::Result::Done ? Settled::Done
                : outcomeUnknown(result)               ? settleMove(s, temporary, *absolute, uint64_t(content.size()))
                                                       : Settled::NotDone;
    }
    if (moved == Settled::TargetGone) {
        // A server whose MOVE over a file first deletes it was stopped between the two steps:
        // the move is finished here, never over anything.
        moved = moveWithin(s, temporary, *absolute, false) == RViDiskSession::Result::Done ? Settled::Done : Settled::Unknown;
    } else if (moved == Settled::NotDone && stored && !s->deleteFile(temporary)) {
        // Taken away, the temporary can no longer be moved by a request the server is still
        // carrying out; one already gone when it is taken away was moved after all.
        moved = settleMove(s, temporary, *absolute, uint64_t(content.size()));
        if (moved != Settled::Done)
            moved = Settled::Unknown;
    }
    if (moved != Settled::Done) {
        RVLOG_ERROR(QStringLiteral("Unable to save data to %1").arg(*absolute));
        m_listings.dropTree(componentsOf(folder));
        // A move whose outcome is not known may have named the copy: nothing goes.
        if (moved == Settled::Unknown)
            return false;
        if (!stored)
            s->deleteFile(temporary);
        // The copy that was to be named goes too: short, or never named.
        if (copy)
            s->deleteFile(copy->path);
        return false;
    }
    m_listings.noteChange(componentsOf(temporary), std::nullopt);
    m_listings.noteChange(componentsOf(*absolute), fileItem(uint64_t(content.size())));
    return true;
}

bool RViDiskFileManager::writeNew(const std::shared_ptr<RViDiskSession> &s, const QString &absolute, const QByteArray &content)
{
    const QString folder = parentOf(absolute);
    const std::optional<Unmeasured> copy = takeUnmeasured(folder);
    bool verified = false;
    Settled made = createNew(s, absolute, content, &verified);
    if (made == Settled::Done) {
        QList<std::pair<QString, uint64_t>> files;
        if (!verified)
            files.append({absolute, uint64_t(content.size())});
        if (copy)
            files.append({copy->path, copy->size});
        // Short, or not measured: the file goes again (nothing held its name before it), and
        // the copy with it; a file that cannot be taken away may still name the copy.
        if (!files.isEmpty() && !measure(s, folder, files))
            made = s->deleteFile(absolute) ? Settled::NotDone : Settled::Unknown;
    }
    if (made == Settled::Done) {
        m_listings.noteChange(componentsOf(absolute), fileItem(uint64_t(content.size())));
        return true;
    }
    RVLOG_ERROR(QStringLiteral("Unable to save data to %1").arg(absolute));
    m_listings.dropTree(componentsOf(folder));
    if (made == Settled::NotDone && copy)
        s->deleteFile(copy->path); // short, or never named
    return false;
}

RViDiskFileManager::Settled RViDiskFileManager::createNew(const std::shared_ptr<RViDiskSession> &s, const QString &absolute,
                                                          const QByteArray &content, bool *verified)
{
    for (int attempt = 1; attempt <= kCreateNewAttempts; ++attempt) {
        bool answered = false;
        const RViDiskSession::Result put = s->createNewFileAtPath(absolute, content, &answered);
        if (put == RViDiskSession::Result::Done)
            return Settled::Done;
        if (answered && put == RViDiskSession::Result::Exists)
            return Settled::NotDone; // something else holds the name: left as it is
        // A server may still be carrying out a request whose answer was lost: after the last
        // one the name is looked at once more a moment later.
        const int looks = !answered && attempt == kCreateNewAttempts ? 2 : 1;
        for (int look = 0; look < looks; ++look) {
            if (look > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kSettlePauseMs));
            bool missing = false;
            const std::optional<QByteArray> held = s->contentOfFileAtAbsolutePath(absolute, content.size(), &missing);
            if (held && *held == content) {
                *verified = true;
                RVLOG_WARN(QStringLiteral("The write of %1 went unanswered or failed, yet the server had stored it").arg(absolute));
                return Settled::Done;
            }
            if (held) {
                // Nothing held the name when it was asked for, and only this plan writes it:
                // what holds it now, no longer than this content, is a part of this write.
                if (!s->deleteFile(absolute))
                    return Settled::Unknown;
                break;
            }
            if (!missing)
                return Settled::Unknown;
        }
        if (answered)
            return Settled::NotDone; // refused, and nothing made
        // Cut off or unanswered, and nothing of it under the name: sent once more.
    }
    return Settled::NotDone;
}

bool RViDiskFileManager::createNewFile(const QString &path, const QByteArray &content)
{
    return write(path, content, false);
}

bool RViDiskFileManager::removeDirectory(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    bool isDirectory = false;
    // Never the plan folder itself, whatever the path looks like.
    if (!absolute || !s || path.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty()
        || !s->checkExistenceOfPath(*absolute, &isDirectory) || !isDirectory)
        return false;
    const bool removed = s->deleteDirectory(*absolute);
    m_listings.dropTree(componentsOf(*absolute));
    if (removed)
        m_listings.noteChange(componentsOf(*absolute), std::nullopt);
    else
        m_listings.dropTree(componentsOf(parentOf(*absolute)));
    return removed;
}

bool RViDiskFileManager::removeFile(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    bool isDirectory = true;
    if (absolute)
        forgetUnmeasured(*absolute);
    // A collection's DELETE would take a whole tree: only what the server says is a file now goes.
    if (!absolute || !s || !s->checkExistenceOfPath(*absolute, &isDirectory) || isDirectory)
        return false;
    bool removed = false;
    {
        const RVFolderGate::Pass removing(m_gate, parentOf(*absolute), RVFolderGate::Use::Change);
        removed = s->deleteFile(*absolute);
    }
    if (!removed) {
        // A DELETE whose answer was lost (or that the client library sent again, to be told
        // the file is missing) may have removed it: gone is gone.
        m_listings.dropTree(componentsOf(parentOf(*absolute)));
        RVFolderListingCache::Item item;
        removed = lookUp(s, *absolute, &item) == RViDiskSession::Result::Missing;
    }
    if (removed)
        m_listings.noteChange(componentsOf(*absolute), std::nullopt);
    return removed;
}

bool RViDiskFileManager::renameFile(const QString &path, const QString &toName)
{
    return move(path, toName, true);
}

bool RViDiskFileManager::renameFileNoReplace(const QString &path, const QString &toName)
{
    return move(path, toName, false);
}

bool RViDiskFileManager::move(const QString &path, const QString &toName, bool replace)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s || !isValidName(toName) || *absolute == QLatin1String("/"))
        return false;
    const QString target = joined(parentOf(*absolute), toName);
    // The same name is no change when a rename may replace, and a name taken when it may not.
    if (target == *absolute)
        return replace;
    // One MOVE; with "Overwrite: F" the check and the rename are one step on the server.
    const QList<QByteArray> from = componentsOf(*absolute);
    const std::optional<RVFolderListingCache::Item> moved = m_listings.cachedItem(from);
    RViDiskSession::Result result = moveWithin(s, *absolute, target, replace);
    if (outcomeUnknown(result)) {
        const Settled settled = settleMove(s, *absolute, target, std::nullopt);
        // A target that a MOVE over it deleted first: the move is finished here.
        if (settled == Settled::Done
            || (settled == Settled::TargetGone && replace && moveWithin(s, *absolute, target, false) == RViDiskSession::Result::Done))
            result = RViDiskSession::Result::Done;
    }
    if (result != RViDiskSession::Result::Done || !moved || moved->isDirectory) {
        // A folder takes what is below it along; a refused move may have done part of its work.
        if (result != RViDiskSession::Result::Exists)
            m_listings.dropTree(from.mid(0, from.size() - 1));
        return result == RViDiskSession::Result::Done;
    }
    m_listings.noteChange(from, std::nullopt);
    m_listings.noteChange(componentsOf(target), moved);
    return true;
}

RViDiskFileManager::Settled RViDiskFileManager::settleMove(const std::shared_ptr<RViDiskSession> &s, const QString &from,
                                                           const QString &to, std::optional<uint64_t> size)
{
    // One listing of the folder, read afresh, tells both names. A server may still be carrying
    // the request out when it is first looked at: an item still under its old name is looked
    // for once more a moment later.
    Settled settled = Settled::Unknown;
    for (int look = 0; look < 2; ++look) {
        if (look > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettlePauseMs));
        m_listings.forget(componentsOf(parentOf(from)));
        RVFolderListingCache::Item source, target;
        const RViDiskSession::Result left = lookUp(s, from, &source);
        if (left != RViDiskSession::Result::Done && left != RViDiskSession::Result::Missing)
            return Settled::Unknown;
        const RViDiskSession::Result arrived = lookUp(s, to, &target);
        if (arrived != RViDiskSession::Result::Done && arrived != RViDiskSession::Result::Missing)
            return Settled::Unknown;
        if (left == RViDiskSession::Result::Done) {
            settled = arrived == RViDiskSession::Result::Missing ? Settled::TargetGone : Settled::NotDone;
            continue;
        }
        if (arrived == RViDiskSession::Result::Missing)
            return Settled::NotDone; // gone from both names: not moved by this request
        if (target.isDirectory || (size && target.size >= 0 && uint64_t(target.size) != *size))
            return Settled::Unknown;
        RVLOG_WARN(QStringLiteral("The answer to the move of %1 to %2 was lost; the server had moved it").arg(from, to));
        return Settled::Done;
    }
    return settled;
}

uint64_t RViDiskFileManager::fileSize(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    uint64_t size = 0;
    if (!absolute || !s || !s->fileSizeAtPath(*absolute, &size))
        return ~uint64_t(0);
    return size;
}

std::optional<uint64_t> RViDiskFileManager::fileLength(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    RVFolderListingCache::Item item;
    if (!absolute || !s || lookUp(s, *absolute, &item) != RViDiskSession::Result::Done || item.isDirectory || item.size < 0)
        return std::nullopt;
    return uint64_t(item.size);
}

QDateTime RViDiskFileManager::fileDate(const QString &)
{
    return {};
}

void RViDiskFileManager::setFileDate(const QString &, const QDateTime &) {}

std::optional<QByteArray> RViDiskFileManager::contentOfFile(const QString &path)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s)
        return std::nullopt;
    return s->contentOfFileAtAbsolutePath(*absolute);
}

std::optional<QByteArray> RViDiskFileManager::digestOfFile(const QString &path)
{
    // The copy is read once from the server, into nothing but its digest.
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s)
        return std::nullopt;
    Descriptor sink;
    sink.fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    RVDigestingCallbacks digest;
    QString error;
    if (sink.fd < 0 || !s->downloadFile(*absolute, sink.fd, &digest, &error)) {
        RVLOG_WARN(QStringLiteral("The stored copy %1 could not be read for its digest: %2").arg(path, error));
        return std::nullopt;
    }
    return digest.digest();
}

std::optional<QByteArray> RViDiskFileManager::contentOfFileOrMissing(const QString &path, bool &missing)
{
    missing = false;
    const auto absolute = absolutePath(path);
    const auto s = session();
    if (!absolute || !s)
        return std::nullopt;
    if (m_listings.knownMissing(componentsOf(*absolute))) {
        missing = true;
        return std::nullopt;
    }
    return s->contentOfFileAtAbsolutePath(*absolute, 64 * 1024 * 1024, &missing);
}

QStringList RViDiskFileManager::filesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return files;
}

QStringList RViDiskFileManager::directoriesAtPath(const QString &path)
{
    QStringList files, directories;
    itemsAtPath(path, files, directories);
    return directories;
}

void RViDiskFileManager::itemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    listItemsAtPath(path, files, directories);
}

bool RViDiskFileManager::listItemsAtPath(const QString &path, QStringList &files, QStringList &directories)
{
    const auto absolute = absolutePath(path);
    const auto s = session();
    std::vector<RViDiskSession::Item> items;
    if (!absolute || !s || contentsOf(s, *absolute, &items) != RViDiskSession::Result::Done)
        return false;
    for (const RViDiskSession::Item &item : items)
        (item.isDirectory ? directories : files).append(item.name);
    return true;
}

void RViDiskFileManager::raiseTransfer(const QString &localPath, const QString &message, const QString &reason) const
{
    RVException::raise_errInfo_reason(QLatin1String(kExceptionName), RVErrorInfo::errorInfoWithPath(localPath, message),
                                      reason.isEmpty() ? message : message + QStringLiteral(" (") + reason + QLatin1Char(')'));
}

void RViDiskFileManager::upload(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    put(localPath, to, delegate, false);
}

void RViDiskFileManager::uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate)
{
    put(localPath, to, delegate, true);
}

void RViDiskFileManager::put(const QString &localPath, const QString &to, RVCopyCallbacks *delegate, bool newName)
{
    const QString message = QStringLiteral("Unable to copy file to destination - upload interrupted");
    const auto absolute = absolutePath(to);
    const auto s = session();
    if (!s)
        raiseTransfer(localPath, message, QStringLiteral("not connected"));
    if (!absolute || *absolute == QLatin1String("/"))
        raiseTransfer(localPath, message, QStringLiteral("invalid destination path"));
    // Read with the rights of whoever the calling thread copies for, never through a link.
    Descriptor source;
    const QByteArray local = RVFileName::encode(localPath);
    source.fd = RVSourceReader::open([&] { return ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    struct stat st {};
    if (source.fd < 0 || fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
        raiseTransfer(localPath, message, QStringLiteral("the source cannot be read"));
    // A server that said it has no room left is not sent more while it is taken as full (the
    // uploads under way beside the refused one are told so too); after that, one file at a time
    // tries whether it has room again, until one is stored.
    bool trial = false;
    if (s->holdsForSpace()) {
        if (s->refusedForSpaceWithin(kFullAfterRefusalMs) || !(trial = s->beginSpaceTrial()))
            raiseTransfer(localPath, message, QStringLiteral("the server has no room left"));
    }
    QString error;
    forgetUnmeasured(QString());
    const RViDiskSession::Result result =
        s->uploadFile(source.fd, uint64_t(st.st_size), *absolute, delegate, &error, newName, !newName);
    const bool stored = result == RViDiskSession::Result::Done;
    if (stored)
        s->noteCopyStored();
    if (trial)
        s->endSpaceTrial();
    if (stored && newName) {
        std::lock_guard<std::mutex> lock(m_unmeasuredMutex);
        m_unmeasured[std::this_thread::get_id()] = Unmeasured{*absolute, uint64_t(st.st_size)};
    }
    if (result == RViDiskSession::Result::Exists)
        m_listings.forget(componentsOf(parentOf(*absolute))); // something this manager did not know of
    else
        m_listings.noteUpload(componentsOf(*absolute), stored, int64_t(st.st_size));
    if (!stored) {
        RVLOG_ERROR(QStringLiteral("Upload of %1 to the online disk failed: %2").arg(localPath, error));
        const bool cutOff = result == RViDiskSession::Result::Unreachable || result == RViDiskSession::Result::TimedOut;
        raiseTransfer(localPath, cutOff ? QLatin1String(kRVCopyCutOffMessage) : message, error);
    }
}

void RViDiskFileManager::upload_setuid(const QString &localPath, const QString &to, int32_t, int32_t, RVCopyCallbacks *delegate)
{
    upload(localPath, to, delegate);
}

void RViDiskFileManager::download(const QString &localPath, const QString &from, RVCopyCallbacks *delegate)
{
    downloadTo(localPath, from, uid(), gid(), delegate);
}

void RViDiskFileManager::download_setuid(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                         RVCopyCallbacks *delegate)
{
    downloadTo(localPath, from, uid, gid, delegate);
}

void RViDiskFileManager::downloadTo(const QString &localPath, const QString &from, int32_t uid, int32_t gid,
                                    RVCopyCallbacks *delegate)
{
    const QString message = QStringLiteral("Unable to copy file to destination - download interrupted");
    const auto absolute = absolutePath(from);
    const auto s = session();
    if (!s)
        raiseTransfer(localPath, message, QStringLiteral("not connected"));
    if (!absolute || *absolute == QLatin1String("/"))
        raiseTransfer(localPath, message, QStringLiteral("invalid source path"));
    // A new file only: nothing that stands there already is followed or overwritten.
    const QByteArray local = RVFileName::encode(localPath);
    Descriptor target;
    target.fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target.fd < 0)
        raiseTransfer(localPath, message, QStringLiteral("the local file cannot be made"));
    QString error;
    if (!s->downloadFile(*absolute, target.fd, delegate, &error)) {
        ::unlink(local.constData());
        RVLOG_ERROR(QStringLiteral("Download of %1 from the online disk failed: %2").arg(localPath, error));
        raiseTransfer(localPath, message, error);
    }
    if (fchown(target.fd, uid_t(uid), gid_t(gid)) != 0 && geteuid() == 0)
        RVLOG_WARN(QStringLiteral("Unable to give %1 its owner").arg(localPath));
}

std::shared_ptr<RVFileSystemInfo> RViDiskFileManager::fileSystemInfo()
{
    return nullptr;
}

std::shared_ptr<RVDiskSpaceInfo> RViDiskFileManager::diskSpaceInfo()
{
    const auto s = session();
    if (!s)
        return nullptr;
    uint64_t total = 0, used = 0;
    const bool known = s->getTotalDiskSpace(&total, &used);
    if (s->holdsForSpace() && (s->refusedForSpaceWithin(kFullAfterRefusalMs) || s->spaceTrialUnderWay())) {
        // The server said it has no room left: full, whatever its quota (if it tells one) says,
        // until a while has passed, and while one file tries whether it has room again.
        auto info = RVDiskSpaceInfo::diskSpaceInfo();
        total = known && total > 0 ? total : 1;
        info->setTotalDiskSpace(PlistValue::fromUInt64(total));
        info->setUsedDiskSpace(PlistValue::fromUInt64(total));
        info->setFreeDiskSpace(PlistValue::fromUInt64(0));
        return info;
    }
    if (!known)
        return nullptr;
    auto info = RVDiskSpaceInfo::diskSpaceInfo();
    info->setTotalDiskSpace(PlistValue::fromUInt64(total));
    info->setUsedDiskSpace(PlistValue::fromUInt64(used));
    info->setFreeDiskSpace(PlistValue::fromUInt64(total - used));
    return info;
}

bool RViDiskFileManager::supportsDiskSpaceInfo()
{
    return true;
}

bool RViDiskFileManager::unlockFSItem(const QString &)
{
    return true;
}

bool RViDiskFileManager::fsIgnoresOwnership()
{
    return true;
}

bool RViDiskFileManager::hasReadPermission(const QString &)
{
    return true;
}

bool RViDiskFileManager::hasWritePermission(const QString &)
{
    return true;
}

bool RViDiskFileManager::hasExecutePermission(const QString &)
{
    return true;
}

void RViDiskFileManager::setMaxFilePathLength(uint32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxFilePathLength = length;
}

uint32_t RViDiskFileManager::maxFilePathLength() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxFilePathLength;
}

bool RViDiskFileManager::canUploadFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 length = qint64(path.size()) + m_rootPath.size() + m_deviceRootPath.size() + 2;
    return length <= qint64(m_maxFilePathLength);
}
