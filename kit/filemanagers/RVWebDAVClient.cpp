/*
 * Sends WebDAV requests to one HTTPS server through libcurl and sorts the results into outcomes.
 * perform() builds the URL, passes it to send(), repeats a reading request once when a connection
 * died unanswered, and follows redirects that stay on the same server. send() borrows a handle
 * from a pool, ties the callbacks to a Transfer on its stack, runs the request and gives the
 * handle back. The pool and the request counter share `m_mutex`, which is not held during a
 * request, so several threads can send at once, each on its own handle.
 */
#include "kit/filemanagers/RVWebDAVClient.h"

#include "kit/Utils/RVCurlEasy.h"
#include "kit/Utils/RVHTTPTransfer.h"

#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Limits the handles kept for reuse, not the requests running at once: a ninth handle is created
// when needed and deleted when it comes back to a full pool.
constexpr size_t kMaxIdleHandles = 8;
// Shared by all clients and read when a request starts, so a change affects later requests and not
// the running ones.
std::atomic<long> s_requestTimeout{RVWebDAVClient::kRequestTimeoutSeconds};

// What the callbacks know of one request. send() makes a new one each time, so a repeated request
// starts with offsets at 0 and flags cleared.
struct Transfer {
    const RVWebDAVClient::Request *request = nullptr;
    RVWebDAVClient::Response *response = nullptr;
    CURL *curl = nullptr;
    // Used for a body in memory; a streamed body goes by `replay`, `streamed` and `position`
    // instead.
    size_t bodyOffset = 0;
    // A streamed body's bytes as the reader gave them, while they may be sent again.
    QByteArray replay;
    qint64 streamed = 0;  // bytes the reader gave in all
    qint64 position = 0;  // where the next block starts (below `streamed`: taken from `replay`)
    // While this is true, `replay` holds exactly the first `streamed` bytes, so any earlier
    // position can be served from it.
    bool replayable = true;
    bool resent = false; // the body went again from its start
    bool tooLarge = false;
    bool stopped = false;
    bool statusKnown = false;
    long status = 0;
};

// Ends the request when its thread is asked to stop (RVHTTPTransfer::ThreadStopScope).
int stopWhenAsked(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero answer makes libcurl end the request with CURLE_ABORTED_BY_CALLBACK; `stopped` is
    // what later turns that into Aborted instead of Failed.
    if (!RVHTTPTransfer::ThreadStopScope::stopAsked())
        return 0;
    static_cast<Transfer *>(user)->stopped = true;
    return 1;
}

long currentStatus(Transfer &t)
{
    // The status is asked for once per answer, not for each block of the body. A 0 is not
    // remembered, and readHeader() drops the remembered value when a new status line arrives.
    if (!t.statusKnown) {
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
        t.statusKnown = t.status != 0;
    }
    return t.status;
}

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    const long status = currentStatus(t);
    // The writer gets the body of a 2xx answer alone. The text of an error or redirect goes to the
    // response's own body, so it can't end up in the file being downloaded.
    if (t.request->writer && status >= 200 && status <= 299) {
        if (!t.request->writer(data, length)) {
            t.stopped = true;
            return 0;
        }
        return length;
    }
    // Checked before appending, so the kept body never grows past the limit. Returning 0 for a
    // non-empty block makes libcurl fail with a write error, and `tooLarge` tells send() why.
    if (t.response->body.size() + qsizetype(length) > RVWebDAVClient::kMaxReplySize) {
        t.tooLarge = true;
        return 0;
    }
    t.response->body.append(data, qsizetype(length));
    return length;
}

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t room = size * count;
    if (t.request->reader) {
        // After a rewind the kept bytes go first and the reader continues where it had stopped.
        // With 100 bytes streamed, position 0 and room for 64, the calls give 64, then 36, and the
        // next one asks the reader.
        if (t.position < t.streamed) {
            const size_t n = std::min(room, size_t(t.streamed - t.position));
            memcpy(buffer, t.replay.constData() + t.position, n);
            t.position += qint64(n);
            return n;
        }
        const qint64 given = t.request->reader(buffer, room);
        // A negative count is the reader's failure and ends the request as Aborted; 0 tells
        // libcurl that the body is complete.
        if (given < 0) {
            t.stopped = true;
            return CURL_READFUNC_ABORT;
        }
        // Once the next block would exceed the limit, the whole copy is dropped to free its memory
        // and the body can no longer be rewound. Nothing unsent is lost: the reader is asked only
        // when `position` has caught up with `streamed`.
        if (t.replayable && t.replay.size() + given <= RVWebDAVClient::kReplayableBytes) {
            t.replay.append(buffer, qsizetype(given));
        } else if (t.replayable) {
            t.replayable = false;
            t.replay = QByteArray();
        }
        t.streamed += given;
        t.position = t.streamed;
        return size_t(given);
    }
    // At the end of the body `left` is 0, and the 0 returned tells libcurl that there is no more.
    const size_t left = size_t(t.request->body.size()) - t.bodyOffset;
    const size_t n = std::min(left, room);
    memcpy(buffer, t.request->body.constData() + t.bodyOffset, n);
    t.bodyOffset += n;
    return n;
}

// The client library goes back to the body's start when it sends the request again (on a new
// connection, when the kept one was found closed): a body in memory always can, a streamed one
// while what it read of it is all kept.
int seekBody(void *user, curl_off_t offset, int origin)
{
    auto &t = *static_cast<Transfer *>(user);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    if (!t.request->reader) {
        if (offset > t.request->body.size())
            return CURL_SEEKFUNC_FAIL;
        t.bodyOffset = size_t(offset);
        t.resent = true;
        return CURL_SEEKFUNC_OK;
    }
    // The reader can't go backwards, so a rewind is possible just within the kept bytes. Otherwise
    // libcurl cannot send the body again and the request fails, which send() reports as
    // Unreachable.
    if (!t.replayable || offset > t.streamed)
        return CURL_SEEKFUNC_CANTSEEK;
    t.position = offset;
    t.resent = true;
    return CURL_SEEKFUNC_OK;
}

bool isRedirect(const RVWebDAVClient::Response &response)
{
    // These statuses are followed with the same method and body. 303 is left out because it asks
    // for a GET of another resource, which would not be the same request.
    const long s = response.status;
    return response.outcome == RVWebDAVClient::Outcome::Answered && (s == 301 || s == 302 || s == 307 || s == 308);
}

size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto &t = *static_cast<Transfer *>(user);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after a 100 Continue, say): forget the previous one's headers.
        t.response->davHeader.clear();
        t.response->location.clear();
        // The next body block has to ask for the status again, or it would be judged by that of
        // the interim answer.
        t.statusKnown = false;
    } else if (line.size() < 4096 && line.toLower().startsWith("location:")) {
        t.response->location = line.mid(9).trimmed();
    } else if (line.size() < 4096 && line.toLower().startsWith("dav:")) {
        // A server may spread its DAV classes over several header lines; they are joined with
        // commas, so "1,2" and "3" become "1,2,3".
        if (!t.response->davHeader.isEmpty())
            t.response->davHeader.append(',');
        t.response->davHeader.append(line.mid(4).trimmed());
    }
    // Lines of no interest also report their full length, because libcurl takes any other count as
    // an error.
    return length;
}

QByteArray escapedPath(const QStringList &components, bool trailingSlash)
{
    // Components are encoded one by one, so a slash inside a name becomes %2F and does not split
    // the path. "a b" and "c" give "/a%20b/c", and an empty list gives "/".
    QByteArray path;
    for (const QString &component : components)
        path += '/' + QUrl::toPercentEncoding(component);
    if (path.isEmpty() || trailingSlash)
        path += '/';
    return path;
}

} // namespace

void RVWebDAVClient::setRequestTimeoutSeconds(long seconds)
{
    // Zero or a negative number brings the default back instead of switching the limit off.
    s_requestTimeout = seconds > 0 ? seconds : kRequestTimeoutSeconds;
}

long RVWebDAVClient::requestTimeoutSeconds()
{
    return s_requestTimeout.load();
}

std::optional<RVWebDAVClient::ServerAddress> RVWebDAVClient::parseServerAddress(const QString &input)
{
    // "Cloud:8443/dav//files/" gives the authority "cloud:8443" and the base path "dav", "files".
    // An https prefix is dropped first, so a "://" still present means another scheme and is
    // refused.
    QString text = input.trimmed();
    if (text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        text = text.mid(8);
    if (text.isEmpty() || text.size() > 1024 || text.contains(QLatin1String("://")))
        return std::nullopt;
    // These characters would change how the URL is read, such as "@" for a login or "?" for a
    // query. "%" is refused because components are encoded later: a typed "%20" would turn into
    // "%2520".
    for (const QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() == 0x7F || c == QLatin1Char('@') || c == QLatin1Char('?') || c == QLatin1Char('#')
            || c == QLatin1Char('\\') || c == QLatin1Char('%'))
            return std::nullopt;
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? text : text.left(slash);
    // Accepts a host name that begins and ends with a letter or digit, or an IPv6 address in
    // brackets, with an optional port as group 4.
    static const QRegularExpression hostPort(
        QStringLiteral("^([A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = hostPort.match(authority);
    if (!match.hasMatch())
        return std::nullopt;
    // Five digits can reach 99999, so the range needs its own check. No port at all is fine and
    // means 443.
    if (!match.captured(4).isEmpty()) {
        const int port = match.captured(4).toInt();
        if (port < 1 || port > 65535)
            return std::nullopt;
    }
    ServerAddress address;
    // Host names ignore case, paths may not, so the base path keeps its spelling.
    address.authority = authority.toLower();
    if (slash >= 0) {
        for (const QString &component : text.mid(slash).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // Dot components are resolved away when a URL is processed, so requests would reach
            // another folder than the one listed in `basePath`.
            if (component == QLatin1String(".") || component == QLatin1String(".."))
                return std::nullopt;
            address.basePath.append(component);
        }
    }
    return address;
}

RVWebDAVClient::RVWebDAVClient(ServerAddress address, QString userName, QString password, QString userAgent)
    : m_address(std::move(address))
    , m_userName(userName.toUtf8())
    , m_password(password.toUtf8())
    , m_userAgent(userAgent.toUtf8())
{
}

RVCurlEasy::Options RVWebDAVClient::options()
{
    RVCurlEasy::Options options;
    options.protocols = "https";
    options.connectTimeoutSeconds = kConnectTimeoutSeconds;
    // Gives up when less than one byte per second arrives or leaves for `kStallSeconds`. For
    // transfers, which send() runs without a total limit, this is what ends a dead connection.
    options.lowSpeedBytesPerSecond = 1;
    options.lowSpeedSeconds = kStallSeconds;
    return options;
}

RVWebDAVClient::~RVWebDAVClient()
{
    // Handles in use are not in this list, so no request may still be running on the client when
    // it is destroyed.
    for (void *handle : m_idle)
        delete static_cast<RVCurlEasy *>(handle);
    m_password.fill('\0');
}

uint64_t RVWebDAVClient::requestCount() const
{
    // Counts each attempt that asked for a handle, so a repeat on a new connection and each
    // followed redirect add one.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void *RVWebDAVClient::acquireHandle()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests;
        if (!m_idle.empty()) {
            // Takes the handle given back last, whose connection is the most likely to be still
            // open.
            void *handle = m_idle.back();
            m_idle.pop_back();
            return handle;
        }
    }
    // Created outside the lock so that other threads can take and return handles meanwhile.
    auto *easy = new RVCurlEasy(options());
    if (!easy->handle()) {
        delete easy;
        return nullptr;
    }
    return easy;
}

void RVWebDAVClient::releaseHandle(void *handle)
{
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < kMaxIdleHandles) {
            m_idle.push_back(handle);
            return;
        }
    }
    // Reached when the pool is full, with the lock released, since closing a connection can take
    // time.
    delete static_cast<RVCurlEasy *>(handle);
}

QByteArray RVWebDAVClient::urlOf(const QStringList &path, bool trailingSlash) const
{
    // The top of the base path is a folder.
    return "https://" + m_address.authority.toUtf8() + escapedPath(m_address.basePath + path, trailingSlash || path.isEmpty());
}

RVWebDAVClient::Response RVWebDAVClient::perform(const Request &request)
{
    QByteArray url = urlOf(request.path, request.trailingSlash);
    // A kept connection that the server closed in the meantime (after refusing a login, say)
    // fails before any answer. A request that reads and sends nothing streamed goes once more,
    // on a new connection.
    const bool safe = request.method == "PROPFIND" || request.method == "GET" || request.method == "HEAD"
        || request.method == "OPTIONS";
    // The limit is compared after an answer turns out to be one more redirect. If it were 3,
    // redirects 0, 1 and 2 would be followed and the fourth would end as Failed.
    for (int redirects = 0;; ++redirects) {
        Response response = send(request, url, false);
        if (safe && !request.reader && response.outcome == Outcome::Unreachable && response.status == 0)
            response = send(request, url, true);
        // A streamed body is not sent twice: its answer is what it is.
        if (!isRedirect(response) || request.reader)
            return response;
        const QByteArray next = followableRedirect(url, response.location);
        if (next.isEmpty()) {
            // The message names just the scheme, host and port of the target; its path, query and
            // any login are cut off.
            const QUrl elsewhere = QUrl(QString::fromUtf8(url)).resolved(QUrl(QString::fromUtf8(response.location)));
            response.outcome = Outcome::Redirected;
            response.error = QStringLiteral("the server sends the request to another address (%1)")
                                 .arg(elsewhere.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                         | QUrl::RemoveUserInfo)
                                          .toString());
            return response;
        }
        if (redirects == kMaxRedirects) {
            response.outcome = Outcome::Failed;
            response.error = QStringLiteral("the server redirects the request again and again");
            return response;
        }
        url = next;
    }
}

QByteArray RVWebDAVClient::followableRedirect(const QByteArray &url, const QByteArray &location) const
{
    if (location.isEmpty())
        return {};
    const QUrl from(QString::fromUtf8(url), QUrl::StrictMode);
    // A Location may be relative, so it is resolved against the URL just requested, which after a
    // first redirect is not the original one.
    const QUrl to = from.resolved(QUrl(QString::fromUtf8(location), QUrl::StrictMode));
    const QUrl ours(QStringLiteral("https://") + m_address.authority, QUrl::StrictMode);
    // The user name and password go with each request, so a redirect is followed only to the same
    // host and port over https. A port left out equals an explicit 443, and a target with a login
    // of its own is refused. An empty result tells perform() to stop.
    if (!to.isValid() || !ours.isValid() || to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || to.host().compare(ours.host(), Qt::CaseInsensitive) != 0 || to.port(443) != ours.port(443)
        || !to.userInfo().isEmpty())
        return {};
    return to.adjusted(QUrl::RemoveFragment).toEncoded();
}

RVWebDAVClient::Response RVWebDAVClient::send(const Request &request, const QByteArray &url, bool freshConnection)
{
    Response response;
    // Tested before a handle is taken, so a thread already asked to stop opens no connection and
    // adds nothing to the request count.
    if (RVHTTPTransfer::ThreadStopScope::stopAsked()) {
        response.outcome = Outcome::Aborted;
        response.error = QStringLiteral("stopped");
        return response;
    }
    auto *easy = static_cast<RVCurlEasy *>(acquireHandle());
    if (!easy) {
        response.error = QStringLiteral("no HTTP handle");
        return response;
    }
    // A pooled handle may still carry the last request's settings, such as HEAD's "no body", and
    // pointers to a Transfer that is gone. They must be cleared before this request sets its own.
    easy->reset();
    CURL *curl = easy->handle();

    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.curl = curl;

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // With Basic as the one allowed method, libcurl sends the login with the first request instead
    // of waiting for a 401.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_userName.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_userAgent.constData());
    // To libcurl 0 means no total limit: a large file may take as long as it needs while its bytes
    // keep moving.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.isTransfer ? 0L : s_requestTimeout.load());
    // A streamed body cannot be sent twice (the cipher has moved on), so a kept connection is
    // never reused once the server may have dropped it for idleness (servers keep them 5 s or more).
    curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, 3L);
    // Each handle keeps a connection of its own, so HTTP/2 would multiplex nothing here, while its
    // framing and flow control cost more processor time than the requests themselves.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (freshConnection)
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    if (request.isTransfer)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stopWhenAsked);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only when this is 0; without it stopWhenAsked() would
    // not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    struct curl_slist *headers = nullptr;
    for (const QByteArray &header : request.headers)
        headers = curl_slist_append(headers, header.constData());
    // `hasBody` is separate from the body's size, so an empty body can be sent on purpose, with a
    // length of 0.
    const bool sends = request.reader || request.hasBody;
    if (sends) {
        // The body goes at once: waiting for "100 Continue" costs a round trip per request.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        if (request.reader)
            curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        // This announces the length to the server, so a reader has to deliver exactly `uploadSize`
        // bytes.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         curl_off_t(request.reader ? request.uploadSize : request.body.size()));
    }
    // HEAD needs NOBODY, since under a merely renamed method libcurl would wait for a body that
    // doesn't come. GET is the default and an upload is already a PUT; the rest, such as PROPFIND
    // with or without a body, replace the method's name.
    if (request.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET" && !(request.method == "PUT" && sends))
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(curl);
    // Read even after a failure: perform() repeats a request only when this is 0, and the check
    // for an early refusal below needs it too.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        response.contentLength = qint64(length);
    // Detached before the list is freed, because the handle goes back to the pool and would
    // otherwise point to released memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    switch (code) {
    case CURLE_OK:
        response.outcome = Outcome::Answered;
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PARTIAL_FILE:
    // The connection closed unanswered, and what was sent of the body cannot go again.
    case CURLE_SEND_FAIL_REWIND:
        response.outcome = Outcome::Unreachable;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        response.outcome = Outcome::Untrusted;
        break;
    // Covers the connect limit, the stall limit and the total limit alike.
    case CURLE_OPERATION_TIMEDOUT:
        response.outcome = Outcome::TimedOut;
        break;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
        // The callbacks cause the same codes for different reasons, and the flags tell them apart:
        // an oversized reply, a stop by the caller, the reader or the writer, or else a plain
        // failure.
        response.outcome = transfer.tooLarge ? Outcome::TooLarge : transfer.stopped ? Outcome::Aborted : Outcome::Failed;
        break;
    default:
        response.outcome = Outcome::Failed;
        break;
    }
    if (transfer.tooLarge)
        response.outcome = Outcome::TooLarge;
    response.resent = transfer.resent;
    // A server that refuses a request may close the connection before it has read the body:
    // its answer is what counts.
    if ((code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) && response.status >= 400 && !transfer.stopped)
        response.outcome = Outcome::Answered;
    // The text is set even when an early refusal was turned into Answered just above, so callers
    // should go by `outcome` and not by whether `error` is empty.
    if (code != CURLE_OK)
        response.error = QString::fromUtf8(curl_easy_strerror(code));
    releaseHandle(easy);
    return response;
}
