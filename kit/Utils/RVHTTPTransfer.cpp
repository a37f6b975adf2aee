/*
 * Runs blocking HTTP requests with libcurl on the calling thread. get(), postForm() and
 * postMultipart() each pass their own settings as a lambda to perform(), which prepares the
 * thread's handle, applies the shared options, runs the request and has finish() turn the result
 * into a Response. While it runs, libcurl calls back here to store the answer, read files and
 * report progress. Two things are kept per thread: the curl handle, for connection reuse, and the
 * stop flag, which ThreadStopScope sets.
 */
#include "kit/Utils/RVHTTPTransfer.h"

#include "kit/Utils/RVCurlEasy.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

struct Sink {
    QByteArray *body;
    qint64 cap;
    bool tooLarge = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t bytes = size * count;
    // A piece that would pass the cap is refused whole: with a cap of 10 and 8 bytes kept, 2 more
    // fit but 3 do not. Returning less than was offered makes libcurl end the request.
    if (sink->body->size() + qint64(bytes) > sink->cap) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body->append(data, qsizetype(bytes));
    return bytes;
}

// The stop flag of the calling thread's requests (RVHTTPTransfer::ThreadStopScope).
thread_local const std::atomic<bool> *t_stop = nullptr;

bool stopAsked()
{
    return t_stop && t_stop->load();
}

struct ProgressState {
    const RVHTTPTransfer::Progress *progress;
    bool aborted = false;
};

// Called by libcurl during the request, also while no data moves; any answer but 0 ends it. The
// stop flag is asked before the caller's function, and both ways set `aborted` for finish() to
// read.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto *state = static_cast<ProgressState *>(user);
    if (stopAsked()) {
        state->aborted = true;
        return 1;
    }
    if (!state->progress || !*state->progress)
        return 0;
    if ((*state->progress)(uint64_t(uploaded), uint64_t(uploadTotal)) != 0) {
        state->aborted = true;
        return 1;
    }
    return 0;
}

struct FileSource {
    int fd;
    uint64_t size;
};

size_t readFilePart(char *buffer, size_t size, size_t count, void *user)
{
    auto *source = static_cast<FileSource *>(user);
    while (true) {
        // 0 means end of file to libcurl, so a read error must give CURL_READFUNC_ABORT instead. A
        // read broken off by a signal is tried again.
        const ssize_t got = ::read(source->fd, buffer, size * count);
        if (got >= 0)
            return size_t(got);
        if (errno != EINTR)
            return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds through this when it must send the body again. Its offsets count from the start
// of the file, so the descriptor should stand at 0 when the request begins.
int seekFilePart(void *user, curl_off_t offset, int origin)
{
    auto *source = static_cast<FileSource *>(user);
    return ::lseek(source->fd, off_t(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// One handle per thread, kept between requests so that the next request to the same host
// reuses its connection (and its TLS session).
struct Easy {
    char errorText[CURL_ERROR_SIZE] = {};
    CURL *handle = nullptr;
    explicit Easy(const RVHTTPTransfer::Options &options)
    {
        RVCurlEasy::Options common;
        common.protocols = options.allowPlainHTTP ? "https,http" : "https";
        common.connectTimeoutSeconds = options.connectTimeoutSeconds;
        common.lowSpeedBytesPerSecond = options.lowSpeedLimit;
        common.lowSpeedSeconds = options.lowSpeedSeconds;
        thread_local std::unique_ptr<RVCurlEasy> kept;
        thread_local QByteArray keptProtocols;
        // Asking for plain HTTP after an HTTPS-only request on this thread, or the reverse, makes
        // a new handle and gives up the cached connections.
        if (!kept || keptProtocols != common.protocols) {
            kept = std::make_unique<RVCurlEasy>(common);
            keptProtocols = common.protocols;
        }
        // Besides the options, this clears the pointers to the previous request's sink, error text
        // and progress state, which lived on perform()'s stack.
        kept->reset();
        handle = kept->handle();
        if (!handle)
            return;
        // Limits of this request (reset() restored the ones the handle was made with).
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedLimit);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
        // A connection idle for a while may have been dropped by the peer: not reused.
        curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 3L);
    }
};

void applyOptions(Easy &easy, const QByteArray &url, const RVHTTPTransfer::Options &options, Sink &sink,
                  const QByteArray &userAgent, const QByteArray &caFile)
{
    CURL *h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
    if (options.totalTimeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    // libcurl keeps the addresses of the error text and the sink, so both must live until
    // curl_easy_perform() returns.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    if (!userAgent.isEmpty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.constData());
}

// Calls onProgress while the request runs (it ends the request when asked to stop).
void watchProgress(Easy &easy, ProgressState &state)
{
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy.handle, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy.handle, CURLOPT_NOPROGRESS, 0L);
}

// The answer of a request that was not started because its thread was asked to stop.
RVHTTPTransfer::Response stoppedResponse()
{
    RVHTTPTransfer::Response response;
    response.aborted = true;
    response.error = QStringLiteral("stopped");
    return response;
}

// An HTTP error status is still a completed transfer: a 404 gives `transferred` true and `status`
// 404. `error` is filled only when libcurl itself reports a failure.
RVHTTPTransfer::Response finish(Easy &easy, CURLcode code, const Sink &sink, const ProgressState *progress)
{
    RVHTTPTransfer::Response response;
    response.tooLarge = sink.tooLarge;
    response.aborted = progress && progress->aborted;
    if (code == CURLE_OK) {
        curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &response.status);
        response.transferred = true;
    } else {
        response.error = QString::fromUtf8(easy.errorText[0] ? easy.errorText : curl_easy_strerror(code));
        // These causes replace libcurl's text. The body limit comes first; an abort by the
        // caller's own function, with no stop asked, keeps libcurl's wording.
        if (response.tooLarge)
            response.error = QStringLiteral("answer larger than allowed");
        else if (response.aborted && stopAsked())
            response.error = QStringLiteral("stopped");
    }
    return response;
}

// One request: the start every method shares (the stop check, the thread's handle, the body
// kept up to its cap, the common options), the method's own settings from `setUp`, and the
// shared end. Progress is watched when `progress` is given, else only while the thread may be
// asked to stop.
RVHTTPTransfer::Response perform(const QString &url, const RVHTTPTransfer::Options &options,
                                 const RVHTTPTransfer::Progress *progress, const std::function<void(CURL *)> &setUp)
{
    // Checked before the handle is touched; a stop asked later is noticed by onProgress().
    if (stopAsked())
        return stoppedResponse();
    Easy easy(options);
    RVHTTPTransfer::Response response;
    if (!easy.handle) {
        response.error = QStringLiteral("cannot start a transfer");
        return response;
    }
    QByteArray body;
    Sink sink{&body, options.maxResponseBytes};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray agent = options.userAgent.toUtf8();
    const QByteArray ca = options.caFile.toLocal8Bit();
    applyOptions(easy, urlBytes, options, sink, agent, ca);
    setUp(easy.handle);
    ProgressState state{progress};
    if (progress || t_stop)
        watchProgress(easy, state);
    const CURLcode code = curl_easy_perform(easy.handle);
    response = finish(easy, code, sink, &state);
    // The body is handed over after a failure too, holding what arrived before it.
    response.body = std::move(body);
    return response;
}

} // namespace

// Scopes nest: each restores the flag it replaced, so they must end in reverse order, on the
// thread that made them. The flag must outlive the scope; a null one switches stopping off inside
// it.
RVHTTPTransfer::ThreadStopScope::ThreadStopScope(const std::atomic<bool> *stop) : m_previous(t_stop)
{
    t_stop = stop;
}

RVHTTPTransfer::ThreadStopScope::~ThreadStopScope()
{
    t_stop = m_previous;
}

bool RVHTTPTransfer::ThreadStopScope::stopAsked()
{
    // The leading :: picks the function above; without it this would call itself forever.
    return ::stopAsked();
}

RVHTTPTransfer::Response RVHTTPTransfer::get(const QString &url, const Options &options)
{
    return perform(url, options, nullptr, [](CURL *handle) { curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); });
}

RVHTTPTransfer::Response RVHTTPTransfer::postForm(const QString &url, const QByteArray &form, const Options &options)
{
    return perform(url, options, nullptr, [&form](CURL *handle) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // CURLOPT_POSTFIELDS keeps the pointer without copying; `form` outlives the request
        // because perform() returns only when it is done. The explicit size lets the form hold
        // zero bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.constData());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, long(form.size()));
    });
}

RVHTTPTransfer::Response RVHTTPTransfer::postMultipart(const QString &url, const QList<Part> &parts,
                                                       const Options &options, const Progress &progress)
{
    curl_mime *mime = nullptr;
    curl_slist *headers = nullptr;
    std::vector<std::unique_ptr<FileSource>> sources;
    const Response response = perform(url, options, &progress, [&](CURL *handle) {
        mime = curl_mime_init(handle);
        for (const Part &part : parts) {
            curl_mimepart *field = curl_mime_addpart(mime);
            curl_mime_name(field, part.name.toUtf8().constData());
            if (part.fd >= 0) {
                // Each source is allocated on its own, so the address given to libcurl stays valid
                // when the vector grows. The descriptor remains the caller's: nothing here closes
                // it.
                sources.push_back(std::make_unique<FileSource>(FileSource{part.fd, part.fileSize}));
                curl_mime_data_cb(field, curl_off_t(part.fileSize), readFilePart, seekFilePart, nullptr,
                                  sources.back().get());
                curl_mime_filename(field, part.fileName.toUtf8().constData());
                curl_mime_type(field, part.contentType.isEmpty() ? "application/octet-stream"
                                                                 : part.contentType.toUtf8().constData());
            } else {
                curl_mime_data(field, part.value.constData(), size_t(part.value.size()));
            }
        }
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
        // No "Expect: 100-continue" round trip before each body.
        headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    });
    // Both are read during the request, so they are freed only after perform(). If it returned
    // before the lambda ran, they are still null, which both functions accept.
    curl_slist_free_all(headers);
    curl_mime_free(mime);
    return response;
}

QByteArray RVHTTPTransfer::encodeQueryComponent(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Bytes from 0x80 up would be negative in a signed char and index outside `hex`. "é" is C3
        // A9 in UTF-8 and becomes "%C3%A9"; a space becomes "%20", not "+".
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
            || u == '_' || u == '~') {
            out.append(c);
        } else {
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 15]);
        }
    }
    return out;
}

QByteArray RVHTTPTransfer::queryString(const QList<std::pair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[name, value] : pairs) {
        // An earlier pair always left at least its "=", so the test holds even for empty names.
        // ("q", "a b") and ("n", "1") give "q=a%20b&n=1".
        if (!out.isEmpty())
            out.append('&');
        out.append(encodeQueryComponent(name));
        out.append('=');
        out.append(encodeQueryComponent(value));
    }
    return out;
}
