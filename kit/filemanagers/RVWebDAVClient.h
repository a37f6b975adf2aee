#pragma once
// HTTPS requests to one WebDAV server with one account, over a small pool of reused libcurl
// handles (so connections and TLS sessions are kept between requests and threads can work at
// once).
//
// Only https is spoken, with the peer's certificate and name checked (RVCurlEasy: the file named
// by the environment variable RAVLO_TLS_CA_FILE, when set, replaces the system's authorities).
// A redirect is followed only to the same scheme, host and port (a server that wants a folder's
// address to end in "/" says so with one), at most kMaxRedirects times, and never for a streamed
// body; one to anywhere else is not followed and answers Redirected. The top of the base path is
// always asked for as a folder (with its final "/"). The credentials go in Basic authorization headers over that TLS only,
// never in a URL, and nothing here logs a URL, a header or a body. Every request has explicit
// time limits: metadata requests end after `kRequestTimeoutSeconds`, transfers when nothing has
// moved for `kStallSeconds`.

#include "kit/Utils/RVCurlEasy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class RVWebDAVClient {
public:
    static constexpr long kConnectTimeoutSeconds = 15;
    static constexpr long kRequestTimeoutSeconds = 30;
    // The overall limit of metadata requests, for the whole process (kRequestTimeoutSeconds
    // unless changed; tests shorten it).
    static void setRequestTimeoutSeconds(long seconds);
    static long requestTimeoutSeconds();
    static constexpr long kStallSeconds = 30;
    static constexpr qsizetype kMaxReplySize = 64 * 1024 * 1024;
    static constexpr int kMaxRedirects = 3;
    // A body is sent again from its start when the client library must (a kept connection found
    // closed once the request was on its way): a streamed one while no more than this much of it
    // has been read, which is kept for that.
    static constexpr qsizetype kReplayableBytes = 1024 * 1024;

    // Where a request ended.
    enum class Outcome {
        Answered,    // the server answered (see the status)
        Unreachable, // no connection, the connection broke, or TLS failed
        Untrusted,   // the server's certificate is not trusted: nothing was sent
        TimedOut,
        Aborted,     // the body callbacks stopped it
        TooLarge,    // the reply broke its cap
        Redirected,  // the server sent the request to another scheme, host or port (see `location`)
        Failed,      // anything else
    };

    struct Request {
        QByteArray method = "GET";
        QStringList path;               // decoded components below the base path
        bool trailingSlash = false;     // collections
        QList<QByteArray> headers;
        QByteArray body;                // sent as it is (PROPFIND bodies, small PUTs)
        bool hasBody = false;
        // Streamed upload: fills the buffer, answers the bytes given, 0 at the end, or a
        // negative value to stop the request.
        std::function<qint64(char *buffer, size_t size)> reader;
        qint64 uploadSize = -1;
        // Streamed download: takes each block of the reply body; false stops the request. Only
        // called for 2xx answers; other bodies are collected (capped) as usual.
        std::function<bool(const char *data, size_t size)> writer;
        bool isTransfer = false;        // no overall time limit, only the stall limit
    };

    struct Response {
        Outcome outcome = Outcome::Failed;
        long status = 0;
        QByteArray body;
        QByteArray davHeader;           // value of the "DAV" header, if any
        QByteArray location;            // of a redirect, as the server gave it
        // The request went twice (the first time on a kept connection that closed without an
        // answer): the first may have done part of its work.
        bool resent = false;
        qint64 contentLength = -1;      // of the reply body, -1 when unknown
        QString error;                  // a short text for logs (no secrets)
        bool ok() const { return outcome == Outcome::Answered && status >= 200 && status <= 299; }
    };

    struct ServerAddress {
        QString authority;              // host[:port], checked
        QStringList basePath;           // decoded components
    };

    // "host[:port][/base/path]" with an optional leading "https://"; null for anything that is
    // not plainly a server address (another scheme, user information, a query, blanks, ...).
    static std::optional<ServerAddress> parseServerAddress(const QString &text);

    RVWebDAVClient(ServerAddress address, QString userName, QString password, QString userAgent);
    ~RVWebDAVClient();
    RVWebDAVClient(const RVWebDAVClient &) = delete;
    RVWebDAVClient &operator=(const RVWebDAVClient &) = delete;

    Response perform(const Request &request);
    // Where a redirect answered to `url` leads, when it is on this server (same scheme, host and
    // port); empty otherwise.
    QByteArray followableRedirect(const QByteArray &url, const QByteArray &location) const;

    // The full URL of a path (components escaped), for the Destination header of MOVE.
    QByteArray urlOf(const QStringList &path, bool trailingSlash = false) const;
    const ServerAddress &address() const { return m_address; }
    // Requests sent so far (for the benchmarks' figures).
    uint64_t requestCount() const;

private:
    static RVCurlEasy::Options options();
    Response send(const Request &request, const QByteArray &url, bool freshConnection);
    void *acquireHandle();
    void releaseHandle(void *handle);

    ServerAddress m_address;
    QByteArray m_userName;
    QByteArray m_password;
    QByteArray m_userAgent;
    mutable std::mutex m_mutex;
    std::vector<void *> m_idle;
    uint64_t m_requests = 0;
};
