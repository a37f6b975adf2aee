#pragma once
// One HTTPS request through libcurl, made synchronously on the calling thread: a GET, or a
// multipart POST whose file part is streamed from an open descriptor.
//
// Every request has a connection time-out and either a total time-out or a least-speed rule,
// checks the peer's certificate and host name, follows no redirect and caps the size of the
// answer it keeps. Only https is spoken unless the caller allows plain http. Nothing here logs:
// URLs and answers may carry secrets.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class RVHTTPTransfer {
public:
    struct Options {
        long connectTimeoutSeconds = 15;
        // Whole request; 0: none (uploads rely on the least-speed rule instead).
        long totalTimeoutSeconds = 60;
        // Fewer than lowSpeedLimit bytes a second for lowSpeedSeconds ends the request.
        long lowSpeedLimit = 100;
        long lowSpeedSeconds = 20;
        qint64 maxResponseBytes = 4 * 1024 * 1024;
        QString userAgent;
        // A file of extra trusted certificates (PEM); the system's store otherwise.
        QString caFile;
        bool allowPlainHTTP = false;
    };

    // One part of a multipart form: a text field, or a file read from `fd` (not closed here).
    struct Part {
        QString name;
        QByteArray value;
        int fd = -1;
        uint64_t fileSize = 0;
        QString fileName;
        QString contentType;
    };

    struct Response {
        bool transferred = false; // the exchange completed and the status is known
        long status = 0;
        QByteArray body;
        QString error; // curl's own text (never the URL)
        bool aborted = false; // the progress callback asked to stop
        bool tooLarge = false;
    };

    // Sent and total bytes of the upload; answering non-zero stops the transfer.
    using Progress = std::function<int(uint64_t sent, uint64_t total)>;

    // While it lives, the requests of the calling thread end as soon as `*stop` turns true (as
    // failures with `aborted` set; one that starts later ends at once): a worker whose result is
    // no longer wanted does not wait for a slow peer. Scopes nest; the flag must outlive it.
    class ThreadStopScope {
    public:
        explicit ThreadStopScope(const std::atomic<bool> *stop);
        ~ThreadStopScope();
        ThreadStopScope(const ThreadStopScope &) = delete;
        ThreadStopScope &operator=(const ThreadStopScope &) = delete;

        // Whether the calling thread's requests were asked to stop (for requests made by other
        // clients, which end theirs the same way).
        static bool stopAsked();

    private:
        const std::atomic<bool> *m_previous;
    };

    static Response get(const QString &url, const Options &options);
    // A POST of an "application/x-www-form-urlencoded" body.
    static Response postForm(const QString &url, const QByteArray &body, const Options &options);
    static Response postMultipart(const QString &url, const QList<Part> &parts, const Options &options,
                                  const Progress &progress = {});

    // RFC 3986 percent-encoding of one query name or value (UTF-8; unreserved characters kept).
    static QByteArray encodeQueryComponent(const QString &text);
    // "name=value&name=value", each name and value encoded on its own, in the order given.
    static QByteArray queryString(const QList<std::pair<QString, QString>> &pairs);
};
