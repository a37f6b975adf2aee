#include "kit/filemanagers/RVFTPSession.h"

#include "kit/Utils/RVCurlEasy.h"
#include "kit/filemanagers/ftpparse.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <curl/curl.h>

#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kResponseTimeoutSeconds = 20;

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

} // namespace

struct RVFTPSession::Transfer {
    enum Kind { Command, List, Upload, Download } kind = Command;
    QList<QByteArray> commands;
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
    int64_t reported = -1;
    bool aborted = false;

    static size_t read(char *buffer, size_t size, size_t count, void *context)
    {
        auto *t = static_cast<Transfer *>(context);
        const size_t room = size * count;
        if (t->inData) {
            const size_t n = std::min(room, size_t(t->inData->size() - t->inOffset));
            memcpy(buffer, t->inData->constData() + t->inOffset, n);
            t->inOffset += qsizetype(n);
            return n;
        }
        for (;;) {
            const ssize_t n = ::read(t->inFd, buffer, room);
            if (n >= 0)
                return size_t(n);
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

RVFTPSession::~RVFTPSession() = default;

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

QList<RVFTPSession::Item> RVFTPSession::parseListing(const QByteArray &listing)
{
    QList<Item> items;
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
        if (length < 2 || length > kMaxListingLine)
            continue;
        struct ftpparse fp {};
        if (!ftpparse(&fp, line, int(length)) || fp.namelength <= 0)
            continue;
        const QByteArray name(fp.name, fp.namelength);
        if (name == "." || name == ".." || name.contains('/'))
            continue;
        bool control = false;
        for (const char c : name)
            control = control || uchar(c) < 0x20 || uchar(c) == 0x7f;
        if (control)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(name);
        if (decoder.hasError())
            continue;
        Item item;
        item.name = decoded;
        item.size = fp.sizekind ? fp.size : 0;
        item.isDirectory = fp.mayenter != 0;
        item.isLink = *line == 'l';
        items.append(item);
    }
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

void RVFTPSession::noteChange(const QList<QByteArray> &components, const std::optional<Item> &item)
{
    // What this session changed in the cached folder is written into the cached listing; a
    // change whose outcome is unknown drops it.
    if (!m_cacheValid || components.isEmpty() || joined(components.mid(0, components.size() - 1)) != m_cacheKey)
        return;
    const QString name = QString::fromUtf8(components.last());
    m_cache.removeIf([&](const Item &cached) { return cached.name == name; });
    if (item) {
        Item added = *item;
        added.name = name;
        m_cache.append(added);
    }
}

std::optional<RVFTPSession::Item> RVFTPSession::cachedItem(const QList<QByteArray> &components) const
{
    if (!m_cacheValid || components.isEmpty() || joined(components.mid(0, components.size() - 1)) != m_cacheKey)
        return std::nullopt;
    const QString name = QString::fromUtf8(components.last());
    for (const Item &cached : m_cache) {
        if (cached.name == name)
            return cached;
    }
    return std::nullopt;
}

void RVFTPSession::noteUpload(const QList<QByteArray> &components, int result, int64_t size)
{
    if (result != kOK) {
        dropCache();
        return;
    }
    Item file;
    file.size = size;
    noteChange(components, file);
}

void RVFTPSession::dropCache()
{
    m_cacheValid = false;
    m_cacheKey.clear();
    m_cache.clear();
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
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
        result = kUnreachable;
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
    if (result == kUnreachable || result == kLoginRefused)
        m_connected = false;
    return result;
}

int RVFTPSession::performLocked(const QByteArray &url, Transfer *transfer)
{
    CURL *curl = m_curl ? m_curl->handle() : nullptr;
    if (!curl)
        return kNotConnected;
    // Every option a request may have set is set again, so nothing leaks from the one before.
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOBODY, transfer->kind == Transfer::Command ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, transfer->kind == Transfer::Upload ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, transfer->kind == Transfer::List ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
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
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (transfer->aborted || transfer->localFailure)
        return kOther;
    if (transfer->tooLarge)
        return kTooLarge;
    return mapResult(code);
}

int RVFTPSession::connectToHost(const QString &host, const QString &user, const QString &password, bool secure)
{
    if (m_connected)
        return kOK;
    if (!validHost(host) || !validCredential(user) || !validCredential(password))
        return kOther;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_connected)
        return kOK;
    dropCache();
    RVCurlEasy::Options options;
    options.protocols = "ftp";
    m_curl = std::make_unique<RVCurlEasy>(options);
    CURL *curl = m_curl->handle();
    if (!curl) {
        m_curl.reset();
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
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSeconds);
    Transfer probe;
    const int result = performLocked(urlFor({}, true), &probe);
    if (result == kOK) {
        m_connected = true;
        return kOK;
    }
    m_curl.reset();
    m_connected = false;
    return result;
}

int RVFTPSession::disconnect()
{
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        was = m_curl != nullptr;
        m_curl.reset();
        m_connected = false;
        dropCache();
    }
    if (was)
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFTPSessionDisconnected), this);
    return kOK;
}

void RVFTPSession::postIfDisconnected(int result)
{
    if (result == kNotConnected || result == kUnreachable)
        RVNotificationCenter::defaultCenter().postNotification(QLatin1String(kFTPSessionDisconnected), this);
}

int RVFTPSession::listLocked(const QList<QByteArray> &folder, QList<Item> &content)
{
    const QByteArray key = joined(folder);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (m_cacheValid && m_cacheKey == key && now - m_cacheTakenMs < kCacheLifetimeMs) {
        content = m_cache;
        return kOK;
    }
    QByteArray listing;
    Transfer transfer;
    transfer.kind = Transfer::List;
    transfer.sink = &listing;
    transfer.maxSize = kMaxListingBytes;
    int result = performLocked(urlFor(folder, true), &transfer);
    // A folder that is not there cannot be listed.
    if (result == kRetrievalFailed)
        result = kPathMissing;
    if (result != kOK)
        return result;
    content = parseListing(listing);
    m_cacheValid = true;
    m_cacheTakenMs = now;
    m_cacheKey = key;
    m_cache = content;
    return kOK;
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
    QList<Item> content;
    const int result = listLocked(components.mid(0, components.size() - 1), content);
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

int RVFTPSession::contentsOfDirectory(const QString &path, QList<Item> &content)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    content.clear();
    RV_FTP_LOCKED(if (!ok) return kPathMissing; return listLocked(components, content);)
}

int RVFTPSession::createDirectory(const QString &path)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(
        if (!ok) return kPathMissing;
        for (qsizetype k = 1; k <= components.size(); ++k) {
            const QList<QByteArray> prefix = components.mid(0, k);
            Item item;
            const int exists = existsLocked(prefix, &item);
            if (exists == kOK) {
                if (!item.isDirectory)
                    return kCommandRefused;
                continue;
            }
            if (exists != kPathMissing)
                return exists;
            const int made = executeCommands({"MKD " + joined(prefix)});
            if (made != kOK) {
                dropCache();
                return made;
            }
            Item folder;
            folder.isDirectory = true;
            noteChange(prefix, folder);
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
        if (answer == kOK) noteChange(components, std::nullopt); else dropCache();
        return answer;)
}

int RVFTPSession::deleteFile(const QString &path)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(path, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        const int answer = executeCommands({"DELE " + joined(components)});
        if (answer == kOK) noteChange(components, std::nullopt); else dropCache();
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
        const std::optional<Item> moved = cachedItem(source);
        const int answer = executeCommands({"RNFR " + joined(source), "RNTO " + joined(target)});
        if (answer != kOK || !moved) {
            dropCache();
            return answer;
        }
        noteChange(source, std::nullopt);
        noteChange(target, moved);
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
        const int answer = performLocked(urlFor(components, false), &transfer);
        noteUpload(components, answer, transfer.total);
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
        noteUpload(components, answer, transfer.total);
        return answer;)
}

int RVFTPSession::downloadFile(const QString &remotePath, int fd, RVCopyCallbacks *delegate)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        if (fd < 0) return kOther;
        Transfer transfer;
        transfer.kind = Transfer::Download;
        transfer.outFd = fd;
        transfer.delegate = delegate;
        return performLocked(urlFor(components, false), &transfer);)
}

int RVFTPSession::downloadToData(const QString &remotePath, QByteArray &data, int64_t maxSize)
{
    bool ok = false;
    const QList<QByteArray> components = pathComponents(remotePath, &ok);
    data.clear();
    RV_FTP_LOCKED(
        if (!ok || components.isEmpty()) return kPathMissing;
        Transfer transfer;
        transfer.kind = Transfer::Download;
        transfer.sink = &data;
        transfer.maxSize = maxSize;
        const int answer = performLocked(urlFor(components, false), &transfer);
        if (answer != kOK) data.clear();
        return answer;)
}
