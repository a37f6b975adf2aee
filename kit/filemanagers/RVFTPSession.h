#pragma once
// One logged-in connection to an FTP server, through one libcurl handle reused for every request
// (so the control connection stays open between them). Requests run one at a time; any thread
// may call. Paths are relative to the login folder; a leading "/" is ignored. Every component is
// escaped into the request URL, so a name means itself whatever characters it holds.
//
// Each result rests on the command's own answer. A reply that cannot be that answer (one nothing
// asked for, see RVFTPReplyCheck) costs the connection: the request in hand answers
// kNetworkFailure and the next one logs in afresh. A reply waiting before a command is sent
// renews the connection before it is sent.
//
// Folders are listed as the server's FEAT answer at login allows: MLSD where it offers MLST with
// each item's type and size (RFC 3659), else "LIST -a" (servers that keep names beginning with a
// dot out of plain listings show them then), else plain LIST; with that last one a name
// beginning with a dot that a listing does not show is not known to be missing (kOther). Walks
// that delete read "LIST -a" (or LIST) listings even where MLSD is offered: some servers' MLSD
// shows what a link leads to, never the link.
//
// The answers are the result codes below. A request that finds the session not connected
// answers kNotConnected and, like a request that loses the connection, posts
// "FTPSessionDisconnected" (sender: the session) after it has finished.

#include "kit/filemanagers/RVCopyCallbacks.h"
#include "kit/filemanagers/RVFTPReplyCheck.h"
#include "kit/filemanagers/RVFolderListingCache.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RVCurlEasy;
typedef void CURLM;


inline constexpr char kFTPSessionDisconnected[] = "FTPSessionDisconnected";

class RVFTPSession {
public:
    enum Result : int {
        kOK = 0,
        kOther = 1,
        kLoginRefused = 3,
        kNotConnected = 6,
        kPathMissing = 8,          // no such item, or a path that cannot name one
        kCommandRefused = 10,
        kTimeout = 11,
        kUnreachable = 13,         // the connection is gone
        kRetrievalFailed = 16,
        kDiskFull = 17,
        kNetworkFailure = 18,      // the connection broke during a transfer
        kTooLarge = 19,            // more than the caller accepts
        kUntrustedCertificate = 20, // the server's certificate is not trusted (nothing was sent)
    };

    using Item = RVFolderListingCache::Item;

    RVFTPSession();
    ~RVFTPSession();
    RVFTPSession(const RVFTPSession &) = delete;
    RVFTPSession &operator=(const RVFTPSession &) = delete;

    // `host` is "name" or "name:port" ("[v6]:port"). With `secure` the whole session (login
    // included) runs over TLS with the server's certificate checked; without it the server must
    // be plain FTP. Already connected: kOK at once.
    int connectToHost(const QString &host, const QString &user, const QString &password, bool secure);
    int disconnect();
    bool isConnected() const { return m_connected; }
    // Ends the connection before the next request, without waiting for the one under way: that
    // request answers kNotConnected (and posts the notice), and the next connect starts afresh.
    void dropConnectionSoon() { m_dropRequested = true; }

    // kOK when the item exists (exact name), kPathMissing when not.
    int checkExistenceOfPath(const QString &path, Item *item = nullptr);
    // With `showingLinks` the items are those of a listing that shows a link as such, never
    // what it leads to (for walks that delete).
    int contentsOfDirectory(const QString &path, QList<Item> &content, bool showingLinks = false);
    // The folder and every missing folder above it.
    int createDirectory(const QString &path);
    int deleteDirectory(const QString &path);
    int deleteFile(const QString &path);
    int rename(const QString &from, const QString &to);
    // The content of the open file from its current offset to its end.
    int uploadFile(int fd, const QString &remotePath, RVCopyCallbacks *delegate);
    int uploadFromData(const QByteArray &data, const QString &remotePath);
    // Into an open file (written from its current offset).
    int downloadFile(const QString &remotePath, int fd, RVCopyCallbacks *delegate);
    // The whole content, at most `maxSize` bytes (kTooLarge beyond).
    int downloadToData(const QString &remotePath, QByteArray &data, int64_t maxSize);

    // Drops every listing kept: the next questions look at the server afresh.
    void forgetListings();
    // The server's listings may leave out names that begin with a dot (see above).
    bool listingsHideDotNames() const { return m_cache->hidesDotNames(); }
    // Sessions of one account share what they know of its folders (set before connecting).
    void shareListings(std::shared_ptr<RVFolderListingCache> cache);

    // Most bytes a listing may have before it is refused.
    static constexpr int64_t kMaxListingBytes = 64 * 1024 * 1024;
    static constexpr int kMaxListingLine = 16384;

    // Splits a listing into items: whole lines only, names that could not be ours dropped
    // ("." and "..", names with "/" or control bytes, bytes that are not UTF-8).
    static QList<Item> parseListing(const QByteArray &listing);
    // The same for a machine listing (MLSD); items of a kind this side cannot tell are kept as
    // links (there, never entered).
    static QList<Item> parseMachineListing(const QByteArray &listing);
    enum class Listing { Machine, All, Plain };
    // How a server whose FEAT answered these lines is listed.
    static Listing listingFor(const QList<QByteArray> &featReply);
    // Validates a path and answers its components; empty with `ok` false when a component is
    // ".", ".." or holds NUL, CR or LF.
    static QList<QByteArray> pathComponents(const QString &path, bool *ok);

private:
    struct Transfer;
    struct MultiCleanup {
        void operator()(CURLM *multi) const;
    };
    int performLocked(const QByteArray &url, Transfer *transfer);
    int driveLocked();
    void closeLocked();
    int executeCommands(const QList<QByteArray> &commands);
    int listLocked(const QList<QByteArray> &folder, QList<Item> &content, bool showingLinks);
    int existsLocked(const QList<QByteArray> &components, Item *item);
    int fileThereLocked(const QList<QByteArray> &components);
    static bool listable(const QByteArray &name);
    QByteArray urlFor(const QList<QByteArray> &components, bool folder) const;
    int mapResult(int curlCode);
    void postIfDisconnected(int result);
    // Something unread on the control connection (nothing of ours is waiting for it).
    bool replyWaitingLocked() const;
    // Ends the connections at once (nothing more is sent on them); the next request makes new ones.
    void dropConnectionsLocked();
    // The client library's callbacks that feed the three below.
    struct ConnectionWatch;

    mutable std::mutex m_lock;
    std::unique_ptr<RVCurlEasy> m_curl;
    // Drives every request of `m_curl` and keeps its connections between them.
    std::unique_ptr<CURLM, MultiCleanup> m_multi;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_dropRequested{false};
    QByteArray m_scheme;
    QByteArray m_host;
    QByteArray m_user;
    QByteArray m_password;
    bool m_secure = false;
    // Over TLS: the session of the last full handshake, which every new connection offers.
    struct TLSResumption;
    std::shared_ptr<TLSResumption> m_resumption;
    // Listings of the folders used lately, for a short while: what others change on the server
    // is seen soon, what this session (or one sharing them) changes is written into them.
    std::shared_ptr<RVFolderListingCache> m_cache = std::make_shared<RVFolderListingCache>();
    // What the control connection sent and read, its socket once known, and every socket open.
    RVFTPReplyCheck m_check;
    int m_controlSocket = -1;
    uint16_t m_controlPort = 21;
    std::vector<int> m_sockets;
    Listing m_listing = Listing::All;
    // How a server with machine listings is asked for a listing that shows links (those of
    // some servers show what a link leads to).
    Listing m_linksListing = Listing::All;
    // The reply lines of the request under way, when it wants them.
    QList<QByteArray> *m_replies = nullptr;
};
