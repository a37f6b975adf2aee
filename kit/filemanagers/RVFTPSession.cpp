#include "kit/filemanagers/RVFTPSession.h"

#include "kit/Utils/RVCurlEasy.h"
#include "kit/filemanagers/ftpparse.h"
#include "platform/logging/RVLogger.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kResponseTimeoutSeconds = 20;
// How long a request waits for its sockets before it looks again: briefly after anything
// happened on them, longer and longer while nothing does.
constexpr long kFirstWaitMs = 1;
constexpr long kLongestWaitMs = 100;


bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool validHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (const QChar c : host) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u == 0x7f || u > 0x7e || c == QLatin1Char('@') || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('%'))
            return false;
    }
    return true;
}

bool validCredential(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() == 0 || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    }
    return true;
}

QByteArray joined(const QList<QByteArray> &components)
{
    QByteArray out;
    for (const QByteArray &c : components) {
        if (!out.isEmpty())
            out += '/';
        out += c;
    }
    return out;
}

// The port of "name", "name:port" or "[v6]:port".
uint16_t portOf(const QString &host)
{
    qsizetype colon = -1;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close > 0 && close + 1 < host.size() && host.at(close + 1) == QLatin1Char(':'))
            colon = close + 1;
    } else if (host.count(QLatin1Char(':')) == 1) {
        colon = host.indexOf(QLatin1Char(':'));
    }
    bool ok = false;
    const uint port = colon >= 0 ? host.mid(colon + 1).toUInt(&ok) : 0;
    return ok && port > 0 && port < 65536 ? uint16_t(port) : uint16_t(21);
}

} // namespace

// Everything read and sent on the control connection goes through the check, and the sockets are
// followed: a connection to the server's own port is a new control connection (the data
// connections go to the ports the server names), and the control socket is the one the library
// names at the end of each request.
struct RVFTPSession::ConnectionWatch {
    static int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *context)
    {
        auto *self = static_cast<RVFTPSession *>(context);
        if (type == CURLINFO_HEADER_OUT) {
            self->m_check.commandSent(QByteArrayView(data, qsizetype(size)));
        } else if (type == CURLINFO_HEADER_IN) {
            self->m_check.replyLine(QByteArrayView(data, qsizetype(size)));
            if (self->m_replies && self->m_replies->size() < 256)
                self->m_replies->append(QByteArray(data, qsizetype(std::min<size_t>(size, 1024))));
        }
        return 0;
    }

    static curl_socket_t onOpen(void *context, curlsocktype, struct curl_sockaddr *address)
    {
        auto *self = static_cast<RVFTPSession *>(context);
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0)
            return CURL_SOCKET_BAD;
        self->m_sockets.push_back(fd);
        uint16_t port = 0;
        if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in))
            port = ntohs(reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_port);
        else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6))
            port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_port);
        if (port == self->m_controlPort)
            self->m_check.reset();
        return fd;
    }

    static int onClose(void *context, curl_socket_t fd)
    {
        auto *self = static_cast<RVFTPSession *>(context);
        std::erase(self->m_sockets, int(fd));
        if (int(fd) == self->m_controlSocket)
            self->m_controlSocket = -1;
        else if (self->m_secure)
            drainBeforeClosing(int(fd));
        return ::close(fd);
    }

    // Over TLS 1.3 a server sends its session tickets on each data connection after the
    // handshake, and an upload never reads them. A socket closed with bytes unread is reset,
    // not closed, and a reset throws away what the server had not yet read of the upload: stock
    // vsftpd then keeps a short file and answers "426 Failure reading network stream". So the
    // sending side is closed first and what the server still sends is read and dropped until it
    // closes its side too (at once, once it has read everything), for two seconds at most.
    static void drainBeforeClosing(int fd)
    {
        if (::shutdown(fd, SHUT_WR) != 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return;
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return;
        }
    }
};

// Over TLS, each data connection resumes the session of the control connection: a full handshake
// per transfer costs the server more than the transfer of a small file. libcurl offers the last
// session its connections were given, but a session whose connection ended before its shutdown
// was complete is marked not to be resumed, and an upload's data connection ends that way often
// enough: every other transfer then pays a full handshake. The session of the last full
// handshake is kept here, apart from every connection, and each new connection offers a fresh
// copy of it (a copy in memory: the certificates in it are shared, not decoded again).
struct RVFTPSession::TLSResumption {
    std::mutex lock;
    SSL_SESSION *session = nullptr; // never given to a connection itself
    int (*libcurlNewSession)(SSL *, SSL_SESSION *) = nullptr;

    TLSResumption() = default;
    TLSResumption(const TLSResumption &) = delete;
    TLSResumption &operator=(const TLSResumption &) = delete;
    ~TLSResumption() { SSL_SESSION_free(session); }

    static int index()
    {
        static const int kIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return kIndex;
    }
    static TLSResumption *of(SSL *ssl) { return static_cast<TLSResumption *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), index())); }

    static int onNewSession(SSL *ssl, SSL_SESSION *session)
    {
        TLSResumption *self = of(ssl);
        if (!self)
            return 0;
        if (!SSL_session_reused(ssl) && SSL_SESSION_is_resumable(session)) {
            if (SSL_SESSION *kept = SSL_SESSION_dup(session)) {
                std::lock_guard<std::mutex> held(self->lock);
                SSL_SESSION_free(self->session);
                self->session = kept;
            }
        }
        return self->libcurlNewSession ? self->libcurlNewSession(ssl, session) : 0;
    }

    static void onInfo(const SSL *constSsl, int where, int)
    {
        if (!(where & SSL_CB_HANDSHAKE_START))
            return;
        auto *ssl = const_cast<SSL *>(constSsl);
        TLSResumption *self = of(ssl);
        if (!self || SSL_is_server(ssl))
            return;
        SSL_SESSION *copy = nullptr;
        {
            std::lock_guard<std::mutex> held(self->lock);
            if (self->session)
                copy = SSL_SESSION_dup(self->session);
        }
        if (copy) {
            SSL_set_session(ssl, copy);
            SSL_SESSION_free(copy);
        }
    }

    static CURLcode onContext(CURL *, void *context, void *data)
    {
        auto *ctx = static_cast<SSL_CTX *>(context);
        auto *self = static_cast<TLSResumption *>(data);
        const auto libcurls = SSL_CTX_sess_get_new_cb(ctx);
        if (!self || !libcurls || index() < 0)
            return CURLE_OK; // libcurl keeps no sessions: neither does this
        self->libcurlNewSession = libcurls;
        SSL_CTX_set_ex_data(ctx, index(), self);
        SSL_CTX_sess_set_new_cb(ctx, &onNewSession);
        SSL_CTX_set_info_callback(ctx, &onInfo);
        return CURLE_OK;
    }
};

struct RVFTPSession::Transfer {
    enum Kind { Command, List, Upload, Download } kind = Command;
    QList<QByteArray> commands;
    // Listings: the command that asks for them ("MLSD", "LIST -a", "LIST").
    QByteArray listCommand = "LIST";
    // The reply lines read on the control connection, when wanted.
    QList<QByteArray> *replies = nullptr;
    // Uploads read from `inFd` or from `inData`.
    int inFd = -1;
    const QByteArray *inData = nullptr;
    qsizetype inOffset = 0;
    int64_t total = -1;
    // Downloads and listings write to `outFd` or collect into `sink` (at most `maxSize`).
    int outFd = -1;
    QByteArray *sink = nullptr;
    int64_t maxSize = -1;
    bool tooLarge = false;
    bool localFailure = false;
    RVCopyCallbacks *delegate = nullptr;
    bool observes = false; // the delegate is shown the file's data (dataRead)
    int64_t reported = -1;
    bool aborted = false;
    RVFTPSession *session = nullptr;

    int64_t handedOver = 0;

    // The upload's data has all been handed over (its last bytes, or the end of the file): the
    // server cannot have answered its end yet.
    size_t handOver(size_t n)
    {
        handedOver += int64_t(n);
        if (session && (n == 0 || (total >= 0 && handedOver >= total)))
            session->m_check.uploadDataEnded(session->replyWaitingLocked());
        return n;
    }

    static size_t read(char *buffer, size_t size, size_t count, void *context)
    {
        auto *t = static_cast<Transfer *>(context);
        const size_t room = size * count;
        if (t->inData) {
            const size_t n = std::min(room, size_t(t->inData->size() - t->inOffset));
            memcpy(buffer, t->inData->constData() + t->inOffset, n);
            t->inOffset += qsizetype(n);
            return t->handOver(n);
        }
        for (;;) {
            const ssize_t n = ::read(t->inFd, buffer, room);
            if (n > 0 && t->observes)
                t->delegate->dataRead(buffer, uint32_t(n)); // the bytes as they go up, once each
            if (n >= 0)
                return t->handOver(size_t(n));
            if (errno != EINTR) {
                t->localFailure = true;
                return CURL_READFUNC_ABORT;
            }
        }
    }

    static size_t write(char *data, size_t size, size_t count, void *context)
    {
        auto *t = static_cast<Transfer *>(context);
        const size_t n = size * count;
        if (t->sink) {
            if (t->maxSize >= 0 && int64_t(t->sink->size()) + int64_t(n) > t->maxSize) {
                t->tooLarge = true;
                return 0;
            }
            t->sink->append(data, qsizetype(n));
            return n;
        }
        if (t->observes)
            t->delegate->dataRead(data, uint32_t(n)); // the bytes as they come down, once each
        if (!writeAll(t->outFd, data, n)) {
            t->localFailure = true;
            return 0;
        }
        return n;
    }

    static int progress(void *context, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto *t = static_cast<Transfer *>(context);
        if (!t->delegate)
            return 0;
        const int64_t now = t->kind == Upload ? int64_t(ulnow) : int64_t(dlnow);
        const int64_t total = t->kind == Upload ? t->total : int64_t(dltotal);
        if (now == t->reported)
            return 0;
        t->reported = now;
        if (t->delegate->copyProgress(uint64_t(now), uint64_t(std::max<int64_t>(total, 0))) == -1) {
            t->aborted = true;
            return 1;
        }
        return 0;
    }
};

RVFTPSession::RVFTPSession() = default;

RVFTPSession::~RVFTPSession()
{
    std::lock_guard<std::mutex> lock(m_lock);
    closeLocked();
}

QList<QByteArray> RVFTPSession::pathComponents(const QString &path, bool *ok)
{
    *ok = false;
    QList<QByteArray> components;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
        const QByteArray bytes = part.toUtf8();
        if (bytes.contains('\0') || bytes.contains('\r') || bytes.contains('\n'))
            return {};
        components.append(bytes);
    }
    *ok = true;
    return components;
}

namespace {

// Each whole line of a listing (a CR before its LF dropped), within the length a line may have.
template <typename Take>
void forEachLine(const QByteArray &listing, Take take)
{
    qsizetype start = 0;
    while (start < listing.size()) {
        qsizetype end = listing.indexOf('\n', start);
        if (end < 0)
            end = listing.size();
        qsizetype length = end - start;
        if (length > 0 && listing.at(start + length - 1) == '\r')
            --length;
        const char *line = listing.constData() + start;
        start = end + 1;
        if (length >= 2 && length <= RVFTPSession::kMaxListingLine)
            take(line, length);
    }
}

// The name as this side knows it; nothing for names that could not be ours ("." and "..",
// names with "/" or control bytes, bytes that are not UTF-8).
std::optional<QString> listedName(const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return std::nullopt;
    for (const char c : name) {
        if (uchar(c) < 0x20 || uchar(c) == 0x7f)
            return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(name);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

QList<RVFTPSession::Item> RVFTPSession::parseListing(const QByteArray &listing)
{
    QList<Item> items;
    forEachLine(listing, [&](const char *line, qsizetype length) {
        struct ftpparse fp {};
        if (!ftpparse(&fp, line, int(length)) || fp.namelength <= 0)
            return;
        const std::optional<QString> name = listedName(QByteArray(fp.name, fp.namelength));
        if (!name)
            return;
        Item item;
        item.name = *name;
        item.size = fp.sizekind ? fp.size : 0;
        item.isDirectory = fp.mayenter != 0;
        item.isLink = *line == 'l';
        items.append(item);
    });
    return items;
}

QList<RVFTPSession::Item> RVFTPSession::parseMachineListing(const QByteArray &listing)
{
    // RFC 3659: "fact=value;fact=value; name", the facts' names in any case.
    QList<Item> items;
    forEachLine(listing, [&](const char *line, qsizetype length) {
        const QByteArray text(line, length);
        const qsizetype space = text.indexOf(' ');
        if (space <= 0)
            return;
        const std::optional<QString> name = listedName(text.mid(space + 1));
        if (!name)
            return;
        QByteArray type;
        std::optional<int64_t> size;
        for (const QByteArray &fact : text.left(space).split(';')) {
            const qsizetype equals = fact.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArray key = fact.left(equals).toLower();
            if (key == "type") {
                type = fact.mid(equals + 1).toLower();
            } else if (key == "size") {
                bool ok = false;
                const qlonglong value = fact.mid(equals + 1).toLongLong(&ok);
                if (ok && value >= 0)
                    size = value;
            }
        }
        Item item;
        item.name = *name;
        if (type == "file") {
            item.size = size.value_or(0);
        } else if (type == "dir") {
            item.isDirectory = true;
        } else if (type == "cdir" || type == "pdir") {
            return; // the folder itself, its parent
        } else {
            // A link ("OS.unix=slink:..."), or what this side cannot tell: there, never entered.
            item.isDirectory = true;
            item.isLink = true;
        }
        items.append(item);
    });
    return items;
}

QByteArray RVFTPSession::urlFor(const QList<QByteArray> &components, bool folder) const
{
    QByteArray url = m_scheme + m_host + '/';
    if (components.isEmpty())
        return url;
    // "./" first: a name starting with "-" must never be read as an option of the command.
    url += "%2E";
    for (const QByteArray &component : components)
        url += '/' + RVCurlEasy::escape(m_curl->handle(), component);
    if (folder)
        url += '/';
    return url;
}

void RVFTPSession::forgetListings()
{
    m_cache->clear();
}

void RVFTPSession::shareListings(std::shared_ptr<RVFolderListingCache> cache)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (cache)
        m_cache = std::move(cache);
}

int RVFTPSession::mapResult(int code)
{
    int result;
    switch (code) {
    case CURLE_OK:
        return kOK;
    case CURLE_LOGIN_DENIED:
        result = kLoginRefused;
        break;
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
        result = kCommandRefused;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        result = kTimeout;
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
        result = kUnreachable;
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        result = kUntrustedCertificate;
        break;
    case CURLE_FTP_COULDNT_RETR_FILE:
        result = kRetrievalFailed;
        break;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        result = kPathMissing;
        break;
    case CURLE_REMOTE_DISK_FULL:
        result = kDiskFull;
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        result = kNetworkFailure;
        break;
    case CURLE_FILESIZE_EXCEEDED:
        result = kTooLarge;
        break;
    default:
        result = kOther;
        break;
    }
    if (result == kUnreachable || result == kLoginRefused || result == kUntrustedCertificate)
        m_connected = false;
    return result;
}

int RVFTPSession::performLocked(const QByteArray &url, Transfer *transfer)
{
    CURL *curl = m_curl ? m_curl->handle() : nullptr;
    if (!curl)
        return kNotConnected;
    // Nothing asked for what is there to read now: it goes with the connection, before the
    // command is sent, so it cannot be taken for the command's answer.
    if (replyWaitingLocked()) {
        RVLOG_WARN(QStringLiteral("The FTP server %1 sent a reply nothing asked for; the connection is renewed")
                       .arg(QString::fromUtf8(m_host)));
        dropConnectionsLocked();
    }
    m_check.clearFault();
    transfer->session = this;
    // Every option a request may have set is set again, so nothing leaks from the one before.
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOBODY, transfer->kind == Transfer::Command ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, transfer->kind == Transfer::Upload ? 1L : 0L);
    // Listings come in binary as well (their lines are split on LF, a CR before it dropped): the
    // type never changes between requests, which saves two commands around each listing.
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                     transfer->kind == Transfer::List ? transfer->listCommand.constData() : nullptr);
    m_replies = transfer->replies;
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(transfer->total));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Transfer::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, transfer->delegate ? 0L : 1L);
    curl_slist *quote = nullptr;
    for (const QByteArray &command : transfer->commands)
        quote = curl_slist_append(quote, command.constData());
    curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
    const int code = driveLocked();
    m_replies = nullptr;
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    // A reply that cannot be the answer, or one more after the last answer, means another reply
    // was taken (or would be) for this command's: its result is not known.
    if (!m_check.outOfStep() && code == CURLE_OK && replyWaitingLocked())
        m_check.replyAfterAnswer();
    if (m_check.outOfStep()) {
        RVLOG_WARN(QStringLiteral("The FTP server %1 answered out of step (%2); the connection is renewed")
                       .arg(QString::fromUtf8(m_host), QString::fromLatin1(m_check.fault())));
        dropConnectionsLocked();
        m_cache->clear();
        return kNetworkFailure;
    }
    if (transfer->aborted || transfer->localFailure)
        return kOther;
    if (transfer->tooLarge)
        return kTooLarge;
    return mapResult(code);
}

void RVFTPSession::MultiCleanup::operator()(CURLM *multi) const
{
    curl_multi_cleanup(multi);
}

int RVFTPSession::driveLocked()
{
    // The request runs on the session's own multi handle rather than through the blocking
    // single-call form: that one sleeps up to a second before it opens each data connection, as
    // nothing wakes it when the server's answer to EPSV or PASV has been read. Here the sockets
    // are looked at again a moment after anything happened on them.
    CURL *curl = m_curl->handle();
    CURLM *multi = m_multi.get();
    if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    int code = CURLE_FAILED_INIT;
    long waitMs = kFirstWaitMs;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        // Nothing more goes out once a reply is out of step.
        if (running == 0 || m_check.outOfStep())
            break;
        long timeout = -1;
        curl_multi_timeout(multi, &timeout);
        const long wait = timeout < 0 ? waitMs : std::min(timeout, waitMs);
        int ready = 0;
        if (curl_multi_poll(multi, nullptr, 0, int(wait), &ready) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        waitMs = ready > 0 ? kFirstWaitMs : std::min(waitMs * 2, kLongestWaitMs);
    }
    int left = 0;
    bool done = false;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            code = message->data.result;
            done = true;
        }
    }
    // The control connection kept for the next request (none when it was closed).
    curl_socket_t control = CURL_SOCKET_BAD;
    if (done && curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &control) == CURLE_OK && control != CURL_SOCKET_BAD
        && std::find(m_sockets.begin(), m_sockets.end(), int(control)) != m_sockets.end())
        m_controlSocket = int(control);
    else
        m_controlSocket = -1;
    curl_multi_remove_handle(multi, curl);
    return code;
}

bool RVFTPSession::replyWaitingLocked() const
{
    if (m_controlSocket < 0)
        return false;
    // In plain FTP every byte the connection brought is a reply line, and the check has counted
    // those the library read: any more are waiting, in the socket or in the library's buffer.
    if (!m_secure) {
        tcp_info info {};
        socklen_t length = sizeof(info);
        if (getsockopt(m_controlSocket, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
            && length >= socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
            && info.tcpi_bytes_received > 0)
            return info.tcpi_bytes_received > m_check.bytesRead();
    }
    pollfd waiting {m_controlSocket, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

void RVFTPSession::dropConnectionsLocked()
{
    // Shut first, so that nothing (not even the goodbye) is sent or waited for on them.
    for (const int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
    m_multi.reset(curl_multi_init());
    // Their numbers may belong to anything from now on.
    m_sockets.clear();
    m_controlSocket = -1;
    m_check.reset();
}

void RVFTPSession::closeLocked()
{
    // The multi handle holds the connections: it goes first, with the handle still alive.
    m_multi.reset();
    m_curl.reset();
    m_connected = false;
    m_cache->clear();
    m_sockets.clear();
    m_controlSocket = -1;
    m_check.reset();
}

int RVFTPSession::connectToHost(const QString &host, const QString &user, const QString &password, bool secure)
{
    if (m_connected && !m_dropRequested)
        return kOK;
    if (!validHost(host) || !validCredential(user) || !validCredential(password))
        return kOther;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_dropRequested.exchange(false))
        closeLocked();
    if (m_connected)
        return kOK;
    m_cache->clear();
    RVCurlEasy::Options options;
    options.protocols = "ftp";
    m_curl = std::make_unique<RVCurlEasy>(options);
    m_multi.reset(curl_multi_init());
    CURL *curl = m_curl->handle();
    if (!curl || !m_multi) {
        closeLocked();
        return kOther;
    }
    m_scheme = "ftp://";
    m_host = host.toUtf8();
    m_user = user.toUtf8();
    m_password = password.toUtf8();
    m_secure = secure;
    curl_easy_setopt(curl, CURLOPT_USERNAME, m_user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, secure ? long(CURLUSESSL_ALL) : long(CURLUSESSL_NONE));
    if (secure) {
        m_resumption = std::make_shared<TLSResumption>();
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TLSResumption::onContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, m_resumption.get());
    }
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    // Every command and reply line goes to the check (nothing is logged from them).
    m_controlPort = portOf(host);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &ConnectionWatch::onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &ConnectionWatch::onOpen);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &ConnectionWatch::onClose);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);
    // What the server offers decides how its folders are listed (a server that does not know
    // FEAT is listed as one that offers nothing more).
    Transfer probe;
    QList<QByteArray> replies;
    probe.commands = {"*FEAT"};
    probe.replies = &replies;
    const int result = performLocked(urlFor({}, true), &probe);
    if (result == kOK) {
        m_listing = listingFor(replies);
        m_linksListing = Listing::All;
        m_connected = true;
        return kOK;
    }
    closeLocked();
    return result;
}

RVFTPSession::Listing RVFTPSession::listingFor(const QList<QByteArray> &featReply)
{
    // RFC 3659: "MLST" with the facts it offers, those on by default marked with "*". A listing
    // that says what each item is and its size serves; else the server is asked for hidden
    // names too ("-a": servers that keep names beginning with a dot out of plain listings).
    bool inside = false;
    for (const QByteArray &raw : featReply) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("211-")) {
            inside = true;
            continue;
        }
        if (!inside || line.startsWith("211 "))
            continue;
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 2 || words.first().toUpper() != "MLST")
            continue;
        const QList<QByteArray> facts = words.at(1).toLower().split(';');
        if (facts.contains("type*") && facts.contains("size*"))
            return Listing::Machine;
    }
    return Listing::All;
}

int RVFTPSession::disconnect()
{
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        was = m_curl != nullptr;
        closeLocked();
    }
    if (was)
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFTPSessionDisconnected), this);
    return kOK;
}

void RVFTPSession::postIfDisconnected(int result)
{
    if (result == kNotConnected || result == kUnreachable || result == kUntrustedCertificate)
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFTPSessionDisconnected), this);
}

int RVFTPSession::listLocked(const QList<QByteArray> &folder, QList<Item> &content, bool showingLinks)
{
    const QByteArray key = joined(folder);
    // A listing that shows links as such is never taken from those kept (a machine listing may
    // show what a link leads to instead).
    const bool machine = m_listing == Listing::Machine;
    if (!(showingLinks && machine)) {
        if (const auto cached = m_cache->fresh(key)) {
            content = *cached;
            return kOK;
        }
    }
    // Only a folder known to be there is listed: whether another one is comes from the listing
    // of its parent (asked for the same way). A listing the server refuses still opens a data
    // connection, which the client then drops; over TLS some servers answer that dropped
    // connection later, unasked, on the control connection, and every answer after it is read
    // as the answer to the request before.
    if (!folder.isEmpty() && listable(folder.last()) && !m_cache->knownFolder(folder)) {
        if (m_cache->knownMissing(folder))
            return kPathMissing;
        const int found = existsLocked(folder, nullptr);
        if (found != kOK)
            return found;
    }
    const RVFolderListingCache::Generation asked = m_cache->generation(key);
    QByteArray listing;
    const auto list = [&](Listing how) {
        listing.clear();
        Transfer transfer;
        transfer.kind = Transfer::List;
        transfer.listCommand = how == Listing::Machine ? "MLSD" : how == Listing::All ? "LIST -a" : "LIST";
        transfer.sink = &listing;
        transfer.maxSize = kMaxListingBytes;
        const int answer = performLocked(urlFor(folder, true), &transfer);
        // A folder that is not there cannot be listed.
        return answer == kRetrievalFailed ? int(kPathMissing) : answer;
    };
    const auto refused = [](int answer) { return answer == kPathMissing || answer == kCommandRefused || answer == kOther; };
    Listing how = showingLinks && machine ? m_linksListing : m_listing;
    int result = list(how);
    // Only folders known to be there are listed: one that the server will not list with "-a"
    // while it lists it without is a server that knows no options.
    if (how == Listing::All && refused(result) && list(Listing::Plain) == kOK) {
        result = kOK;
        how = Listing::Plain;
        if (machine) {
            // Its machine listings show every name; its plain ones are read for links only.
            m_linksListing = how;
        } else {
            RVLOG_WARN(QStringLiteral("The FTP server %1 lists folders only as they are shown to everyone: names that "
                                      "begin with a dot cannot be known there")
                           .arg(QString::fromUtf8(m_host)));
            m_listing = how;
            m_cache->setHidesDotNames(true);
        }
    }
    if (result != kOK)
        return result;
    content = how == Listing::Machine ? parseMachineListing(listing) : parseListing(listing);
    if (how == m_listing)
        m_cache->keep(key, content, asked);
    return kOK;
}

bool RVFTPSession::listable(const QByteArray &name)
{
    // Names with control bytes are left out of listings (see parseListing).
    return std::none_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
}

int RVFTPSession::fileThereLocked(const QList<QByteArray> &components)
{
    // As with folders (see listLocked), a file is asked for only when the listing of its folder
    // shows it: a download the server refuses has opened its data connection already.
    if (m_cache->knownMissing(components))
        return kPathMissing;
    if (!listable(components.last()))
        return kOK;
    return existsLocked(components, nullptr);
}

int RVFTPSession::existsLocked(const QList<QByteArray> &components, Item *item)
{
    if (components.isEmpty()) {
        if (item) {
            *item = Item();
            item->isDirectory = true;
        }
        return kOK;
    }
    if (m_cache->knownMissing(components))
        return kPathMissing;
    QList<Item> content;
    const int result = listLocked(components.mid(0, components.size() - 1), content, false);
    if (result != kOK)
        return result;
    const QString name = QString::fromUtf8(components.last());
    for (const Item &candidate : content) {
        if (candidate.name == name) {
            if (item)
                *item = candidate;
            return kOK;
        }
    }
    // A listing that leaves such names out cannot tell that one is missing.
    if (name.startsWith(QLatin1Char('.')) && m_cache->hidesDotNames())
        return kOther;
    return kPathMissing;
}

int RVFTPSession::executeCommands(const QList<QByteArray> &commands)
{
    Transfer transfer;
    transfer.kind = Transfer::Command;
    transfer.commands = commands;
    return performLocked(urlFor({}, true), &transfer);
}

#define RV_FTP_LOCKED(...)                                                                                             \
    int result;                                                                                                         \
    {                                                                                                                   \
        std::lock_guard<std::mutex> lock(m_lock);                                                                       \
        if (m_dropRequested.exchange(false))                                                                            \
            closeLocked();                                                                                              \
        if (!m_connected || !m_curl)                                                                                    \
            result = kNotConnected;                                                                                     \
        else                                                                                                            \
            result = [&]() -> int { __VA_ARGS__ }();                                                                     \
    }                                                                                                                   \
    postIfDisconnected(result);                                                                                         \
    return result;

int RVFTPSession::checkExistenceOfPath(const QString &path, Item *item)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(if (!ok) return kPathMissing; return existsLocked(components, item);)
}

int RVFTPSession::contentsOfDirectory(const QString &path, QList<Item> &content, bool showingLinks)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    content.clear();
    RV_FTP_LOCKED(if (!ok) return kPathMissing; return listLocked(components, content, showingLinks);)
}

int RVFTPSession::createDirectory(const QString &path)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(
        if (!ok) return kPathMissing;
        // The deepest folder that is there already, looked for from the bottom: usually the
        // folder itself, known from its own listing or its parent's.
        qsizetype existing = components.size();
        while (existing > 0) {
            const QList<QByteArray> prefix = components.mid(0, existing);
            if (m_cache->hasFresh(joined(prefix)))
                break;
            Item item;
            const int exists = existsLocked(prefix, &item);
            if (exists == kOK) {
                if (!item.isDirectory)
                    return kCommandRefused;
                break;
            }
            if (exists != kPathMissing)
                return exists;
            --existing;
        }
        for (qsizetype k = existing + 1; k <= components.size(); ++k) {
            const QList<QByteArray> prefix = components.mid(0, k);
            const RVFolderListingCache::Generation asked = m_cache->generation(joined(prefix));
            const int made = executeCommands({"MKD " + joined(prefix)});
            if (made != kOK) {
                m_cache->clear();
                // Another session of the account may have made it meanwhile.
                Item item;
                if (made == kCommandRefused && existsLocked(prefix, &item) == kOK && item.isDirectory && !item.isLink)
                    continue;
                return made;
            }
            Item folder;
            folder.isDirectory = true;
            m_cache->noteChange(prefix, folder);
            // Empty, as it was just made.
            m_cache->keep(joined(prefix), {}, asked);
        }
        return kOK;)
}

int RVFTPSession::deleteDirectory(const QString &path)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        const int answer = executeCommands({"RMD " + joined(components)});
        m_cache->dropTree(components);
        if (answer == kOK) m_cache->noteChange(components, std::nullopt); else m_cache->clear();
        return answer;)
}

int RVFTPSession::deleteFile(const QString &path)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        const int answer = executeCommands({"DELE " + joined(components)});
        if (answer == kOK) m_cache->noteChange(components, std::nullopt); else m_cache->clear();
        return answer;)
}

int RVFTPSession::rename(const QString &from, const QString &to)
{
    bool okFrom = false;
    bool okTo = false;
    const QList<QByteArray> source = pathComponents(from, &okFrom);
    const QList<QByteArray> target = pathComponents(to, &okTo);
    RV_FTP_LOCKED(
        if (!okFrom || !okTo || source.isEmpty() || target.isEmpty()) return kPathMissing;
        const std::optional<Item> moved = m_cache->cachedItem(source);
        // One request each: nothing names the target before the source's own answer was read.
        int answer = executeCommands({"RNFR " + joined(source)});
        if (answer == kOK)
            answer = executeCommands({"RNTO " + joined(target)});
        if (answer != kOK) {
            m_cache->forget(source.mid(0, source.size() - 1));
            m_cache->forget(target.mid(0, target.size() - 1));
            return answer;
        }
        // A folder takes what is below it along.
        if (!moved || moved->isDirectory) {
            m_cache->dropTree(source);
            m_cache->dropTree(target);
        }
        m_cache->noteChange(source, std::nullopt);
        if (moved)
            m_cache->noteChange(target, moved);
        else
            m_cache->forget(target.mid(0, target.size() - 1)); // what it is now is not known
        return answer;)
}

int RVFTPSession::uploadFile(int fd, const QString &remotePath, RVCopyCallbacks *delegate)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    struct stat st {};
    const off_t position = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    const bool readable = fd >= 0 && fstat(fd, &st) == 0 && position >= 0;
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        if (!readable) return kOther;
        Transfer transfer;
        transfer.kind = Transfer::Upload;
        transfer.inFd = fd;
        transfer.total = std::max<int64_t>(int64_t(st.st_size) - int64_t(position), 0);
        transfer.delegate = delegate;
        transfer.observes = delegate && delegate->observesData();
        const int answer = performLocked(urlFor(components, false), &transfer);
        m_cache->noteUpload(components, answer == kOK, transfer.total);
        return answer;)
}

int RVFTPSession::uploadFromData(const QByteArray &data, const QString &remotePath)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        Transfer transfer;
        transfer.kind = Transfer::Upload;
        transfer.inData = &data;
        transfer.total = data.size();
        const int answer = performLocked(urlFor(components, false), &transfer);
        m_cache->noteUpload(components, answer == kOK, transfer.total);
        return answer;)
}

int RVFTPSession::downloadFile(const QString &remotePath, int fd, RVCopyCallbacks *delegate)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        if (fd < 0) return kOther;
        if (const int there = fileThereLocked(components); there != kOK) return there;
        Transfer transfer;
        transfer.kind = Transfer::Download;
        transfer.outFd = fd;
        transfer.delegate = delegate;
        transfer.observes = delegate && delegate->observesData();
        return performLocked(urlFor(components, false), &transfer);)
}

int RVFTPSession::downloadToData(const QString &remotePath, QByteArray &data, int64_t maxSize)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    data.clear();
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        if (const int there = fileThereLocked(components); there != kOK) return there;
        Transfer transfer;
        transfer.kind = Transfer::Download;
        transfer.sink = &data;
        transfer.maxSize = maxSize;
        const int answer = performLocked(urlFor(components, false), &transfer);
        if (answer != kOK) data.clear();
        return answer;)
}
