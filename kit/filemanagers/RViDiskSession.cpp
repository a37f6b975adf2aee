/*
 * Turns operations on paths of a WebDAV server into single HTTP requests and their answers into a
 * small set of results. A path is split and checked by componentsOf, the request goes out through
 * perform, which also notes lost connections and a full server, and resultOf reduces the response
 * to a Result. The client is made at the first request, so account and application name must be
 * set before it. Transfers stream between a file descriptor and the server, with the delegate
 * seeing each block. The request... methods run the same blocking calls on a thread and answer
 * through the session's delegate.
 */
#include "kit/filemanagers/RViDiskSession.h"

#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVWebDAVMultistatus.h"
#include "kit/Utils/RVHTTPTransfer.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"
#include "platform/threads/RVAppThreads.h"

#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace {

// What a listing needs of each item: what it is and its size (dates are never used, and reading
// them costs more than the rest of a listing).
const QByteArray kPropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                                 "<D:resourcetype/><D:getcontentlength/>"
                                 "</D:prop></D:propfind>";
// Asked only of the disk's root, by getTotalDiskSpace. The resource type comes along because
// propfind reads its answer with the same code as a listing.
const QByteArray kQuotaBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                              "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                              "<D:resourcetype/><D:quota-available-bytes/><D:quota-used-bytes/>"
                              "</D:prop></D:propfind>";

// Writes the whole block or returns false. write() may take fewer bytes than it was given: of 1000
// bytes it may take 600, and the loop then goes on with the remaining 400 from where it stopped.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal that came before anything was written is no failure; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, since a write that never advances would otherwise loop
        // forever.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The form in which the delegate receives an item of a listing; its size is left out.
QVariantMap itemDictionary(const RViDiskSession::Item &item)
{
    return {{QStringLiteral("itemName"), item.name}, {QStringLiteral("isDirectory"), item.isDirectory}};
}

} // namespace

// Sessions are handed out as shared pointers because startRequest calls shared_from_this(), which
// needs a shared owner to exist.
std::shared_ptr<RViDiskSession> RViDiskSession::iDiskSessionWithName(const QString &name, const QString &password,
                                                                     const QString &applicationID,
                                                                     const QString &serverAddress)
{
    return std::shared_ptr<RViDiskSession>(new RViDiskSession(name, password, applicationID, serverAddress));
}

// Only stores the values. The server address is not looked at until client() parses it, so an
// unusable one shows as a failing first request and not here.
RViDiskSession::RViDiskSession(QString name, QString password, QString applicationID, QString serverAddress)
    : m_name(std::move(name))
    , m_password(std::move(password))
    , m_applicationID(std::move(applicationID))
    , m_serverAddress(std::move(serverAddress))
{
}

RViDiskSession::~RViDiskSession() = default;

// Takes effect only before the first request: client() puts the name in the agent string once, and
// a client already made keeps the old one.
void RViDiskSession::setApplicationName(const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_applicationName = name;
}

QString RViDiskSession::applicationName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applicationName;
}

// runRequest holds the same mutex while it calls the delegate. Once this returns, the former
// delegate is therefore no longer being called and may be destroyed; for the same reason a
// delegate must not call this from inside a callback, where it would deadlock.
void RViDiskSession::setDelegate(RViDiskSessionDelegate *delegate)
{
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    m_delegate = delegate;
}

// Counts without making a client, so it is 0 for a session that has asked nothing yet.
uint64_t RViDiskSession::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client ? m_client->requestCount() : 0;
}

// Makes the HTTP client at first use, under the mutex, so that threads starting together share
// one. Returns null when the address cannot be parsed; the callers turn that into a failure. The
// pointer stays valid as long as the session, since m_client is not replaced once set.
RVWebDAVClient *RViDiskSession::client()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_clientMade) {
        // Set before parsing, so an address that cannot be used is parsed once and every later
        // call returns null at once.
        m_clientMade = true;
        if (const auto address = RVWebDAVClient::parseServerAddress(m_serverAddress)) {
            // With the name "Demo" and the ID "7" the agent is "Demo/7"; with neither set it is
            // "Ravlo/1".
            const QString agent = (m_applicationName.isEmpty() ? QStringLiteral("Ravlo") : m_applicationName)
                                  + QLatin1Char('/') + (m_applicationID.isEmpty() ? QStringLiteral("1") : m_applicationID);
            m_client = std::make_unique<RVWebDAVClient>(*address, m_name, m_password, agent);
        }
    }
    return m_client.get();
}

// Splits a path into unescaped names. Doubled, leading and trailing slashes vanish: "/a//b/" gives
// "a" and "b". "/" gives an empty list, which is valid and means the root, whereas null means a
// component that must not be sent. Callers for which the root makes no sense test for the empty
// list themselves.
std::optional<QStringList> RViDiskSession::componentsOf(const QString &path)
{
    QStringList components;
    for (const QString &component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".") || component == QLatin1String("..") || component.contains(QChar(0)))
            return std::nullopt;
        components.append(component);
    }
    return components;
}

// Posts the disconnection for answers after which further requests are pointless. A 401 counts,
// because the account is no longer accepted; a 403 does not, as it may concern one path only.
// Nothing here limits the posts: several requests failing together each post one, so the observer
// must cope with repeats.
void RViDiskSession::noteDisconnection(const RVWebDAVClient::Response &response)
{
    const bool lost = response.outcome == RVWebDAVClient::Outcome::Unreachable
                      || response.outcome == RVWebDAVClient::Outcome::Untrusted
                      || response.outcome == RVWebDAVClient::Outcome::TimedOut
                      || (response.outcome == RVWebDAVClient::Outcome::Answered && response.status == 401);
    if (lost)
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kiDiskSessionDisconnected), this);
}

namespace {

// The steady clock is used because only differences matter: a change of the system time can
// neither prolong nor cut short the hold after a refusal.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The one way out for the session's requests. It blocks until the response is there and may be
// called from several threads. With no usable address it returns a response that was never sent,
// with only its error set.
RVWebDAVClient::Response RViDiskSession::perform(RVWebDAVClient::Request request, const QStringList &path)
{
    RVWebDAVClient *http = client();
    if (!http) {
        RVWebDAVClient::Response response;
        response.error = QStringLiteral("the server address is not usable");
        return response;
    }
    request.path = path;
    RVWebDAVClient::Response response = http->perform(request);
    noteDisconnection(response);
    // A server out of room says so (507 Insufficient Storage). Only a copy stored, or room the
    // server tells of, ends that (a small file it still takes says nothing of a large one).
    if (response.outcome == RVWebDAVClient::Outcome::Answered && response.status == 507) {
        // Remembers how much was refused, so getTotalDiskSpace can tell when there is room for it.
        // Streamed uploads have their size in uploadSize, whole ones in the body. It is stored
        // before the time, so whoever sees the new time also finds the size that belongs to it.
        m_refusedBytes = std::max<int64_t>(request.reader ? request.uploadSize : request.body.size(), 1);
        // At least 1, because 0 stands for "nothing refused".
        m_refusedForSpaceMs = std::max<int64_t>(nowMs(), 1);
    }
    // exchange() lets only the first redirected request of the session write the message, even
    // when several threads meet the redirect at once; the others fail silently with the same
    // result.
    if (response.outcome == RVWebDAVClient::Outcome::Redirected && !m_redirectTold.exchange(true))
        RVLOG_ERROR(QStringLiteral("The WebDAV server of %1 cannot be used as it is given: %2. Nothing is sent to another "
                                   "address; give that one in the plan's settings if it is right")
                        .arg(http->address().authority, response.error));
    return response;
}

// With ms = 30000, a refusal 29 seconds ago gives true and one 30 seconds ago false. The time is
// read once into a local, since another thread may reset it to 0 between the test and the
// subtraction.
bool RViDiskSession::refusedForSpaceWithin(int64_t ms) const
{
    const int64_t at = m_refusedForSpaceMs.load();
    return at != 0 && nowMs() - at < ms;
}

// Reduces a response to what callers decide on. Outcomes without an answer come first, as their
// status means nothing; a redirect falls under Failed. Untrusted is folded into Unreachable, so
// whoever must tell them apart has to look at the outcome itself, as validateCredentials does.
RViDiskSession::Result RViDiskSession::resultOf(const RVWebDAVClient::Response &response)
{
    switch (response.outcome) {
    case RVWebDAVClient::Outcome::Answered:
        break;
    case RVWebDAVClient::Outcome::Unreachable:
    case RVWebDAVClient::Outcome::Untrusted:
        return Result::Unreachable;
    case RVWebDAVClient::Outcome::TimedOut:
        return Result::TimedOut;
    case RVWebDAVClient::Outcome::Aborted:
        return Result::Aborted;
    default:
        return Result::Failed;
    }
    const long status = response.status;
    if (status >= 200 && status <= 299)
        return Result::Done;
    if (status == 404 || status == 410)
        return Result::Missing;
    if (status == 401 || status == 403)
        return Result::Refused;
    // 405 is how a server answers MKCOL on a name that exists, and 412 is its answer when
    // "Overwrite: F" or "If-None-Match: *" forbids replacing. For other methods a 405 also ends up
    // here, so Exists is only meaningful after a request that creates or moves.
    if (status == 405 || status == 412)
        return Result::Exists;
    // For MKCOL, PUT and MOVE this usually means that the parent folder is not there.
    if (status == 409)
        return Result::Conflict;
    return Result::Failed;
}

// Asks for the root's properties and translates the answer. An empty name or password is reported
// as invalid without a request.
int RViDiskSession::validateCredentials()
{
    if (m_name.isEmpty() || m_password.isEmpty())
        return CredentialsInvalid;
    if (!client())
        return CredentialsFailure;
    // The check sends no body (an empty PROPFIND asks for every property): a server that
    // refuses the login and closes at once then has nothing unread, so its answer is never
    // lost to a reset connection.
    bool untrusted = false;
    auto check = [this, &untrusted]() {
        RVWebDAVClient::Request request;
        request.method = "PROPFIND";
        request.headers = {"Depth: 0"};
        const RVWebDAVClient::Response response = perform(request, QStringList());
        // Set anew by each check, so the value seen below belongs to the last one. It is kept
        // apart because resultOf no longer shows the difference.
        untrusted = response.outcome == RVWebDAVClient::Outcome::Untrusted;
        const Result answer = resultOf(response);
        if (answer != Result::Done)
            return answer;
        // A server that does not speak WebDAV may answer PROPFIND with a plain 200 page; only 207
        // Multi-Status shows that it understood.
        return response.status == 207 ? Result::Done : Result::Failed;
    };
    Result result = check();
    // A broken connection is tried once more. A server whose identity was not accepted is not, nor
    // is a timeout, which would double the wait.
    if (result == Result::Unreachable && !untrusted)
        result = check();
    // Must come before the switch, where the same answer would be reported as a connection error.
    if (untrusted)
        return CredentialsUntrusted;
    switch (result) {
    case Result::Done:
        return CredentialsValid;
    case Result::Refused:
        return CredentialsInvalid;
    case Result::TimedOut:
        return CredentialsTimeout;
    case Result::Unreachable:
        return CredentialsConnectionError;
    default:
        return CredentialsFailure;
    }
}

// The return value says whether the server answered OPTIONS with success, `available` whether it
// offers WebDAV. A server without a DAV header thus gives true with *available false.
bool RViDiskSession::iDiskServiceAvailable(bool *available)
{
    if (available)
        *available = false;
    RVWebDAVClient::Request request;
    request.method = "OPTIONS";
    request.trailingSlash = true;
    const RVWebDAVClient::Response response = perform(request, {});
    if (!response.ok())
        return false;
    if (available) {
        // The header is a list of compliance classes: "1, 2" gives "1" and " 2", and the trimmed
        // "1" matches. Comparing whole entries keeps a class that merely contains the digit from
        // counting.
        for (const QByteArray &level : response.davHeader.split(','))
            if (level.trimmed() == "1")
                *available = true;
    }
    return true;
}

bool RViDiskSession::daysLeftUntilExpiration(int *days)
{
    if (days)
        *days = -1;
    return false;
}

bool RViDiskSession::canUpgradeAccount(bool *canUpgrade)
{
    if (canUpgrade)
        *canUpgrade = false;
    return true;
}

// Shared by listings (depth 1), questions about one item (depth 0) and the quota. Each output may
// be null when it is not wanted. Done requires a 207 answer that parses and has an entry for the
// asked path itself; otherwise the outputs stay untouched, except that `self` and the quotas are
// already filled when a listing turns out to be of a file.
RViDiskSession::Result RViDiskSession::propfind(const QString &path, int depth, bool quota, std::vector<Item> *items,
                                                Item *self, std::optional<uint64_t> *quotaAvailable,
                                                std::optional<uint64_t> *quotaUsed)
{
    const std::optional<QStringList> components = componentsOf(path);
    if (!components)
        return Result::Failed;
    // perform would handle a null client too, but the base path is needed below to recognize the
    // asked item in the reply.
    RVWebDAVClient *http = client();
    if (!http)
        return Result::Failed;
    RVWebDAVClient::Request request;
    request.method = "PROPFIND";
    // A listing is of a folder, whose address ends in "/" (some servers redirect to it).
    request.trailingSlash = depth > 0;
    request.headers = {"Depth: " + QByteArray::number(depth), "Content-Type: application/xml; charset=utf-8"};
    request.body = quota ? kQuotaBody : kPropfindBody;
    request.hasBody = true;
    const RVWebDAVClient::Response response = perform(request, *components);
    const Result result = resultOf(response);
    if (result != Result::Done)
        return result;
    if (response.status != 207)
        return Result::Failed;
    RVWebDAVMultistatus reply;
    // The reply names items by their full path on the server, so the parser gets the base path
    // joined with the components: base "dav" and path "/a/b" make "dav", "a", "b".
    if (!reply.parse(response.body, http->address().basePath + *components))
        return Result::Failed;
    const RVWebDAVMultistatus::Entry *top = reply.self();
    if (!top)
        return Result::Failed;
    if (self) {
        // Taken from the request and not from the reply; the root has an empty name.
        self->name = components->isEmpty() ? QString() : components->last();
        self->isDirectory = top->isCollection;
        self->size = top->contentLength;
        self->lastModified = top->lastModified;
    }
    // Each is null when the server did not tell it, which is not the same as 0.
    if (quotaAvailable)
        *quotaAvailable = top->quotaAvailable;
    if (quotaUsed)
        *quotaUsed = top->quotaUsed;
    if (items) {
        // A file answers at depth 1 with only itself. Without this test it would pass for an empty
        // folder.
        if (!top->isCollection)
            return Result::Failed;
        items->clear();
        for (const RVWebDAVMultistatus::Entry &entry : reply.entries()) {
            // The folder's own entry is part of a depth 1 reply; kept, it would look like a child
            // of itself.
            if (entry.isSelf)
                continue;
            items->push_back(Item{entry.name, entry.isCollection, entry.contentLength, entry.lastModified});
        }
    }
    return Result::Done;
}

// Fills `item` only on Done, so the caller's value survives a failure. Works for the root as well.
RViDiskSession::Result RViDiskSession::attributesOfPath(const QString &path, Item *item)
{
    Item self;
    const Result result = propfind(path, 0, false, nullptr, &self);
    if (result == Result::Done && item)
        *item = self;
    return result;
}

// False means "not known to exist": a timeout or a refused login gives it just as a 404 does.
// Where the difference matters, attributesOfPath tells it.
bool RViDiskSession::checkExistenceOfPath(const QString &path, bool *isDirectory)
{
    Item item;
    if (attributesOfPath(path, &item) != Result::Done)
        return false;
    if (isDirectory)
        *isDirectory = item.isDirectory;
    return true;
}

// Collects into a local list first, so on any failure `items` keeps what it held.
RViDiskSession::Result RViDiskSession::contentsOfDirectory(const QString &path, std::vector<Item> *items)
{
    std::vector<Item> listed;
    const Result result = propfind(path, 1, false, &listed, nullptr);
    if (result == Result::Done && items)
        *items = std::move(listed);
    return result;
}

// Appends to the list without clearing it. A false return adds nothing, as the listing is read
// completely before the first name is added.
bool RViDiskSession::filesAtAbsolutePath(const QString &path, QStringList *files)
{
    std::vector<Item> items;
    if (contentsOfDirectory(path, &items) != Result::Done)
        return false;
    if (files)
        for (const Item &item : items)
            if (!item.isDirectory)
                files->append(item.name);
    return true;
}

bool RViDiskSession::directoriesAtAbsolutePath(const QString &path, QStringList *directories)
{
    std::vector<Item> items;
    if (contentsOfDirectory(path, &items) != Result::Done)
        return false;
    if (directories)
        for (const Item &item : items)
            if (item.isDirectory)
                directories->append(item.name);
    return true;
}

// Makes one level only; a missing parent is not created. A folder that is already there gives
// Exists, which callers may take as good.
RViDiskSession::Result RViDiskSession::createDirectory(const QString &path)
{
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return Result::Failed;
    RVWebDAVClient::Request request;
    request.method = "MKCOL";
    request.trailingSlash = true;
    return resultOf(perform(request, *components));
}

// One DELETE on a folder removes it with all it contains, so a caller wanting only empty folders
// gone has to list it first. The root is refused: an empty component list would address the
// server's base folder. A folder already gone gives false.
bool RViDiskSession::deleteDirectory(const QString &path)
{
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return false;
    RVWebDAVClient::Request request;
    request.method = "DELETE";
    request.trailingSlash = true;
    return resultOf(perform(request, *components)) == Result::Done;
}

// Sends the address without a trailing slash. False covers a missing file as well as a refused or
// lost request.
bool RViDiskSession::deleteFile(const QString &path)
{
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return false;
    RVWebDAVClient::Request request;
    request.method = "DELETE";
    return resultOf(perform(request, *components)) == Result::Done;
}

// Both paths are checked before anything is sent, and neither may be the root. Without `overwrite`
// a taken target gives Exists and leaves both items as they were. After Unreachable or TimedOut
// the move may still have happened, so the caller has to look.
RViDiskSession::Result RViDiskSession::movePath(const QString &from, const QString &to, bool overwrite)
{
    const std::optional<QStringList> source = componentsOf(from);
    const std::optional<QStringList> target = componentsOf(to);
    RVWebDAVClient *http = client();
    if (!source || !target || source->isEmpty() || target->isEmpty() || !http)
        return Result::Failed;
    RVWebDAVClient::Request request;
    request.method = "MOVE";
    // The Destination header carries a full, escaped address, unlike the source, which goes in as
    // components; the client builds both from the same base.
    request.headers = {"Destination: " + http->urlOf(*target),
                       overwrite ? QByteArray("Overwrite: T") : QByteArray("Overwrite: F")};
    return resultOf(perform(request, *source));
}

// False for a folder and for a file whose length the server does not tell, so that an unknown size
// is never taken for 0.
bool RViDiskSession::fileSizeAtPath(const QString &path, uint64_t *size)
{
    Item item;
    if (attributesOfPath(path, &item) != Result::Done || item.isDirectory || !item.size)
        return false;
    if (size)
        *size = *item.size;
    return true;
}

// Compares the stored length with `size`, asking with HEAD first and PROPFIND only if that does
// not confirm it. `stored` receives the last length the server told, or stays null when it told
// none, which lets the caller word its error.
bool RViDiskSession::hasFileOfSize(const QString &path, uint64_t size, std::optional<uint64_t> *stored)
{
    if (stored)
        stored->reset();
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return false;
    // A HEAD costs a server about half of a PROPFIND: no body to read, no XML to write.
    RVWebDAVClient::Request request;
    request.method = "HEAD";
    const RVWebDAVClient::Response response = perform(request, *components);
    // A negative length means the header was absent. A differing length is not yet a verdict: if
    // 500 is expected and HEAD tells 480, PROPFIND is asked, and its 500 gives true.
    if (response.ok() && response.contentLength >= 0) {
        if (stored)
            *stored = uint64_t(response.contentLength);
        if (uint64_t(response.contentLength) == size)
            return true;
    }
    // Nothing under the name, or no server to ask again.
    if (response.outcome != RVWebDAVClient::Outcome::Answered || response.status == 404 || response.status == 401)
        return false;
    uint64_t listed = 0;
    if (!fileSizeAtPath(path, &listed))
        return false;
    if (stored)
        *stored = listed;
    return listed == size;
}

// Null means nothing was sent: a bad path, the root, or null content. Content that is empty but
// not null is sent and makes a file of 0 bytes; the distinction keeps a failed read from being
// stored as an empty file.
std::optional<RVWebDAVClient::Response> RViDiskSession::putWhole(const QString &path, const QByteArray &content, bool newNameOnly)
{
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty() || content.isNull())
        return std::nullopt;
    RVWebDAVClient::Request request;
    request.method = "PUT";
    request.body = content;
    request.hasBody = true;
    // Asks the server to refuse with 412 when anything holds the name. A server may ignore the
    // header, which is why keepsCreateOnlyCondition exists.
    if (newNameOnly)
        request.headers = {"If-None-Match: *"};
    return perform(request, *components);
}

bool RViDiskSession::createFileAtPath(const QString &path, const QByteArray &content)
{
    const std::optional<RVWebDAVClient::Response> response = putWhole(path, content, false);
    return response && resultOf(*response) == Result::Done;
}

// `answered` must not be null. It is false after a resend as well: the first sending may have made
// the file, and the second then gets 412 for the session's own write. Only with `answered` true
// does Exists mean that something else holds the name.
RViDiskSession::Result RViDiskSession::createNewFileAtPath(const QString &path, const QByteArray &content, bool *answered)
{
    const std::optional<RVWebDAVClient::Response> response = putWhole(path, content, true);
    *answered = response && response->outcome == RVWebDAVClient::Outcome::Answered && !response->resent;
    return response ? resultOf(*response) : Result::Failed;
}

// Finds out by trying: writes probePath twice with the condition and sees whether the second is
// refused. The finding is kept for the session. A trial that decides nothing is repeated at later
// calls, up to kCreateOnlyTrials; until it is settled the answer is false, the cautious one.
bool RViDiskSession::keepsCreateOnlyCondition(const QString &probePath)
{
    const CreateOnly known = m_createOnly.load();
    if (known != CreateOnly::Untested)
        return known == CreateOnly::Kept;
    std::lock_guard<std::mutex> trying(m_createOnlyMutex);
    // Looked at again under the lock: a thread that waited here finds the result of the one before
    // it and does not repeat the trial.
    if (m_createOnly.load() != CreateOnly::Untested || m_createOnlyTrials >= kCreateOnlyTrials)
        return m_createOnly.load() == CreateOnly::Kept;
    ++m_createOnlyTrials;
    bool answered = false;
    // Unless this first write succeeds there is nothing for the second to collide with, and the
    // state stays Untested.
    if (createNewFileAtPath(probePath, QByteArrayLiteral("1"), &answered) == Result::Done) {
        // Counts only when answered without a resend, since a repeated request could collide with
        // its own first sending and make an ignoring server look as if it kept the condition.
        const Result over = createNewFileAtPath(probePath, QByteArrayLiteral("2"), &answered);
        if (answered && over == Result::Exists)
            m_createOnly = CreateOnly::Kept;
        else if (answered && over == Result::Done)
            m_createOnly = CreateOnly::Ignored;
        RVLOG_INFO(QStringLiteral("The server %1 \"If-None-Match: *\" on PUT")
                       .arg(m_createOnly == CreateOnly::Kept      ? QStringLiteral("keeps")
                            : m_createOnly == CreateOnly::Ignored ? QStringLiteral("ignores")
                                                                  : QStringLiteral("could not be asked whether it keeps")));
    }
    deleteFile(probePath); // whatever came of it: a name nothing else uses
    return m_createOnly.load() == CreateOnly::Kept;
}

// Reads a small file into memory. Null covers every failure, a file above maxSize included;
// `missing` is true only for 404 or 410, so a caller can tell "not there" from "not known". An
// empty file gives an empty array, not null.
std::optional<QByteArray> RViDiskSession::contentOfFileAtAbsolutePath(const QString &path, qint64 maxSize, bool *missing)
{
    if (missing)
        *missing = false;
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return std::nullopt;
    QByteArray data;
    bool tooLarge = false;
    RVWebDAVClient::Request request;
    request.method = "GET";
    request.writer = [&](const char *block, size_t size) {
        // Tested before appending, so memory stays within maxSize: with a limit of 100 and 90
        // bytes held, a block of 20 ends the transfer.
        if (data.size() + qint64(size) > maxSize) {
            tooLarge = true;
            return false;
        }
        data.append(block, qsizetype(size));
        return true;
    };
    const RVWebDAVClient::Response response = perform(request, *components);
    if (missing)
        *missing = !tooLarge && resultOf(response) == Result::Missing;
    if (tooLarge || !response.ok())
        return std::nullopt;
    // An incomplete body is not passed off as the file. Where the server told no length, this
    // cannot be checked.
    if (response.contentLength >= 0 && response.contentLength != data.size())
        return std::nullopt;
    return data;
}

// The total is not asked for but added up from what is free and what is used. A server that leaves
// out either of them gives false, and the outputs stay untouched.
bool RViDiskSession::getTotalDiskSpace(uint64_t *total, uint64_t *used)
{
    std::optional<uint64_t> available, taken;
    if (propfind(QStringLiteral("/"), 0, true, nullptr, nullptr, &available, &taken) != Result::Done)
        return false;
    // Tests the sum without forming it, as a wrapped total would come out tiny.
    if (!available || !taken || *available > UINT64_MAX - *taken)
        return false;
    // Room for what it refused last ends the hold after a refusal.
    if (holdsForSpace() && *available >= uint64_t(m_refusedBytes.load()))
        m_refusedForSpaceMs = 0;
    if (total)
        *total = *available + *taken;
    if (used)
        *used = *taken;
    return true;
}

// Streams `size` bytes from the descriptor's current position into one PUT; the descriptor stays
// the caller's. The reader takes each block through the delegate on its way out. With newNameOnly
// a failure removes what may have been stored under the name; with `measure` false the caller has
// to check the stored size later.
RViDiskSession::Result RViDiskSession::uploadFile(int fd, uint64_t size, const QString &path, RVCopyCallbacks *delegate,
                                                  QString *error, bool newNameOnly, bool measure)
{
    bool requested = false; // the PUT went out: a new name may hold part of the file
    // All failures leave through here, so the cleanup of a new name cannot be forgotten. Without
    // newNameOnly the file under the name may be an older one, and it is left alone.
    auto failWith = [&](const QString &text, Result result = Result::Failed) {
        if (error)
            *error = text;
        if (newNameOnly && requested)
            deleteFile(path);
        return result;
    };
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return failWith(QStringLiteral("invalid destination path"));
    uint64_t sent = 0;
    bool stoppedByDelegate = false;
    const bool observes = delegate && delegate->observesData();
    QString readError;
    RVWebDAVClient::Request request;
    request.method = "PUT";
    request.isTransfer = true;
    request.uploadSize = qint64(size);
    request.reader = [&](char *buffer, size_t room) -> qint64 {
        // A file that grew since its size was taken is cut at `size`, the length already promised
        // to the server.
        if (sent >= size)
            return 0;
        // With room for 65536 bytes and 1000 left to send, 1000 are read.
        const size_t want = size_t(std::min<uint64_t>(room, size - sent));
        ssize_t got;
        do {
            got = ::read(fd, buffer, want);
        } while (got < 0 && errno == EINTR);
        // An end of file is an error here: bytes are still owed, and ending quietly would leave
        // the server waiting or with a short file.
        if (got <= 0) {
            readError = got < 0 ? QString::fromLocal8Bit(strerror(errno)) : QStringLiteral("the file became shorter while it was read");
            return -1;
        }
        if (observes)
            delegate->dataRead(buffer, uint32_t(got)); // the bytes as read, before any transform
        if (delegate) {
            const void *out = buffer;
            uint32_t outSize = uint32_t(got);
            delegate->preWrite(buffer, uint32_t(got), &out, &outSize);
            // The block must keep its length, because the request's length was fixed before the
            // first block was read.
            if (outSize != uint32_t(got) || !out) {
                readError = QStringLiteral("the block changed its length on the way");
                return -1;
            }
            // The client sends what is in its own buffer, so a block transformed elsewhere has to
            // be copied back.
            if (out != buffer)
                memcpy(buffer, out, size_t(got));
        }
        sent += uint64_t(got);
        if (delegate && delegate->copyProgress(sent, size) == -1) {
            stoppedByDelegate = true;
            return -1;
        }
        return got;
    };
    if (newNameOnly)
        request.headers = {"If-None-Match: *"};
    // Set before the request starts: from here on even an aborted one may have left part of the
    // file.
    requested = true;
    const RVWebDAVClient::Response response = perform(request, *components);
    // A PUT sent again finds the part its first time wrote: that is a broken upload, not a name
    // something else holds.
    if (response.outcome == RVWebDAVClient::Outcome::Answered && response.status == 412 && newNameOnly && !response.resent) {
        // Cleared before failWith, which would otherwise delete a file that belongs to someone
        // else.
        requested = false; // what holds the name is not this upload's
        return failWith(QStringLiteral("the name is taken"), Result::Exists);
    }
    // The reader's own reasons come before the response: a reader returning -1 also makes the
    // request fail, and the response would then tell only that it was broken off.
    if (stoppedByDelegate)
        return failWith(QStringLiteral("stopped"), Result::Aborted);
    if (!readError.isEmpty())
        return failWith(readError);
    if (!response.ok())
        return failWith(response.outcome == RVWebDAVClient::Outcome::Answered
                            ? QStringLiteral("the server answered %1").arg(response.status)
                            : response.error,
                        resultOf(response));
    // Catches a server that answers success before it has taken the whole body.
    if (sent != size)
        return failWith(QStringLiteral("only %1 of %2 bytes were sent").arg(sent).arg(size));
    // An empty file never reaches the progress call in the reader, so the delegate is told here
    // once. Its return value no longer matters.
    if (size == 0 && delegate)
        delegate->copyProgress(0, 0);
    if (!measure)
        return Result::Done;
    // What the server stored must be what was sent, before anything gives it a name.
    std::optional<uint64_t> stored;
    // hasFileOfSize fills `stored`, from which the message below tells a wrong size from an
    // unreadable one.
    if (hasFileOfSize(path, size, &stored))
        return Result::Done;
    // With newNameOnly failWith deletes the name itself; this covers the other case, so a copy
    // that failed its check is deleted exactly once either way.
    if (!newNameOnly)
        deleteFile(path);
    return failWith(stored ? QStringLiteral("the server stored %1 of %2 bytes").arg(*stored).arg(size)
                           : QStringLiteral("the stored size cannot be read"));
}

// Writes the file to the descriptor from its current position. The stored size is asked first and
// every byte is counted against it. On failure the part already written stays in the descriptor's
// file; discarding it is up to the caller.
bool RViDiskSession::downloadFile(const QString &path, int fd, RVCopyCallbacks *delegate, QString *error)
{
    auto failWith = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const std::optional<QStringList> components = componentsOf(path);
    if (!components || components->isEmpty())
        return failWith(QStringLiteral("invalid source path"));
    uint64_t total = 0;
    if (!fileSizeAtPath(path, &total))
        return failWith(QStringLiteral("the stored size cannot be read"));
    uint64_t received = 0;
    bool stoppedByDelegate = false;
    const bool observes = delegate && delegate->observesData();
    QString writeError;
    RVWebDAVClient::Request request;
    request.method = "GET";
    request.isTransfer = true;
    request.writer = [&](const char *data, size_t size) {
        // With a size of 100 and 90 received, a block of 20 is refused whole. The file may have
        // been replaced by a longer one since its size was read.
        if (received + size > total) {
            writeError = QStringLiteral("the server sent more than the stored size");
            return false;
        }
        if (observes)
            delegate->dataRead(data, uint32_t(size)); // the bytes as stored, before any transform
        const void *out = data;
        uint32_t outSize = uint32_t(size);
        if (delegate)
            delegate->preWrite(data, uint32_t(size), &out, &outSize);
        // The transformed block is written from wherever the delegate put it; a changed length is
        // refused, since `received` counts stored bytes and has to match `total`.
        if (outSize != uint32_t(size) || !out || !writeAll(fd, static_cast<const char *>(out), size)) {
            writeError = QStringLiteral("the local copy cannot be written");
            return false;
        }
        received += size;
        if (delegate && delegate->copyProgress(received, total) == -1) {
            stoppedByDelegate = true;
            return false;
        }
        return true;
    };
    const RVWebDAVClient::Response response = perform(request, *components);
    // As in uploadFile, a stop or a local error is reported before the broken request it caused.
    if (stoppedByDelegate)
        return failWith(QStringLiteral("stopped"));
    if (!writeError.isEmpty())
        return failWith(writeError);
    if (!response.ok())
        return failWith(response.outcome == RVWebDAVClient::Outcome::Answered
                            ? QStringLiteral("the server answered %1").arg(response.status)
                            : response.error);
    // Also catches a file that became shorter between the size question and the GET.
    if (received != total)
        return failWith(QStringLiteral("only %1 of %2 bytes arrived").arg(received).arg(total));
    if (total == 0 && delegate)
        delegate->copyProgress(0, 0);
    return true;
}

// The caller must hold m_pendingMutex, also while it uses the returned reference.
QSet<QString> &RViDiskSession::pendingOf(Kind kind)
{
    switch (kind) {
    case Kind::Directories:
        return m_directoryRequests;
    case Kind::Items:
        return m_itemsRequests;
    case Kind::Creation:
        break;
    }
    return m_creationRequests;
}

// Returns at once; the answer comes later to the delegate, on another thread. The same holds for
// the two requests below.
void RViDiskSession::requestDirectoriesFromAbsolutePath(const QString &path)
{
    startRequest(Kind::Directories, path);
}

void RViDiskSession::requestItemsFromAbsolutePath(const QString &path)
{
    startRequest(Kind::Items, path);
}

void RViDiskSession::requestDirectoryCreationAtPath(const QString &path)
{
    startRequest(Kind::Creation, path);
}

// Starts a thread unless the same question is already under way; then the caller is served by that
// one's answer. Sets are kept per kind, so directories and items of one folder may be asked at the
// same time. Paths are compared as written: "/a" and "/a/" are two questions.
void RViDiskSession::startRequest(Kind kind, const QString &path)
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        QSet<QString> &pending = pendingOf(kind);
        if (pending.contains(path))
            return;
        pending.insert(path);
    }
    // The thread is stopped and joined when the application ends (the browser's windows ask).
    RVAppThreads::start([self = shared_from_this(), kind, path](const std::atomic<bool> &stop) {
        // Makes the stop flag known to this thread, which is how stopAsked() in runRequest, called
        // without an argument, sees it.
        const RVHTTPTransfer::ThreadStopScope stopScope(&stop);
        self->runRequest(kind, path);
    });
}

// Does the blocking work, then tells the delegate exactly once, success or failure, with the path
// as it was asked. With no delegate set the result is dropped.
void RViDiskSession::runRequest(Kind kind, const QString &path)
{
    std::vector<Item> items;
    Result result = Result::Failed;
    // Sent once and not repeated: if the first answer was lost, a second try could report the
    // folder it had just made as already existing.
    if (kind == Kind::Creation) {
        // A name the server would place elsewhere is refused before anything is sent.
        const std::optional<QStringList> components = componentsOf(path);
        result = components && !components->isEmpty() && !path.endsWith(QLatin1Char('/')) ? createDirectory(path) : Result::Failed;
    } else {
        // The pause doubles after each failed try: d, 2d, 4d. None follows the last one, because
        // the loop ends before it sleeps.
        int delay = kFirstRetryDelayMs;
        for (int attempt = 1; attempt <= kListingAttempts; ++attempt) {
            result = contentsOfDirectory(path, &items);
            // Asking again cannot help when the server said no or the folder is not there.
            if (result == Result::Done || result == Result::Refused || result == Result::Missing || attempt == kListingAttempts
                || RVHTTPTransfer::ThreadStopScope::stopAsked())
                break;
            QThread::msleep(delay);
            delay *= 2;
        }
    }
    {
        // Taken off the list before the delegate is told, so a delegate that asks for the same
        // path again from its callback gets a new request and is not ignored.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        pendingOf(kind).remove(path);
    }
    // Held until the callback returns, so the delegate cannot be replaced or cleared in the middle
    // of it. Callbacks from several threads therefore also come one after another.
    std::lock_guard<std::mutex> lock(m_delegateMutex);
    if (!m_delegate)
        return;
    if (result != Result::Done) {
        QString message;
        switch (result) {
        case Result::Refused:
            message = QStringLiteral("The server refused access to this folder.");
            break;
        case Result::Missing:
            message = QStringLiteral("The folder does not exist on the server.");
            break;
        case Result::Exists:
            message = QStringLiteral("An item of that name already exists.");
            break;
        case Result::Unreachable:
        case Result::TimedOut:
            message = QStringLiteral("Could not connect to the server.");
            break;
        default:
            message = kind == Kind::Creation ? QStringLiteral("The folder could not be created.")
                                             : QStringLiteral("The folder could not be listed.");
            break;
        }
        m_delegate->requestFailedAtPath(path, message);
        return;
    }
    // An empty folder is a success and answers with an empty list, unlike a failure, which goes to
    // requestFailedAtPath.
    QList<QVariantMap> answer;
    switch (kind) {
    case Kind::Directories:
        for (const Item &item : items)
            if (item.isDirectory)
                answer.append(itemDictionary(item));
        m_delegate->directoriesAtAbsolutePath(path, answer);
        break;
    case Kind::Items:
        for (const Item &item : items)
            answer.append(itemDictionary(item));
        m_delegate->itemsAtAbsolutePath(path, answer);
        break;
    case Kind::Creation:
        m_delegate->directoryCreatedAtPath(path);
        break;
    }
}
