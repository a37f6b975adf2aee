#pragma once
// One account on an online disk reached over WebDAV (HTTPS): the account check, plain
// synchronous operations on absolute paths of the disk, one streaming transfer per file
// through the copy callbacks, and the asynchronous folder listings and creations of the
// set-up screens' folder browser.
//
// Paths are absolute on the disk ("/" is the top of the server address's base path). When a
// request meets a broken or refused connection the session posts "iDiskSessionDisconnected"
// (sender: the session) on the calling thread.
//
// A session may be used by several threads at once. Its asynchronous requests run on threads of
// their own and tell the delegate on those threads; setDelegate(nullptr) waits for a call in
// progress, after which no call comes.

#include "kit/filemanagers/RVWebDAVClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RVCopyCallbacks;

inline constexpr char kiDiskSessionDisconnected[] = "iDiskSessionDisconnected";

// Receiver of the asynchronous answers. Item dictionaries: {"itemName": name, "isDirectory": bool}.
class RViDiskSessionDelegate {
public:
    virtual ~RViDiskSessionDelegate() = default;
    virtual void directoriesAtAbsolutePath(const QString &path, const QList<QVariantMap> &directories) { (void)path, (void)directories; }
    virtual void itemsAtAbsolutePath(const QString &path, const QList<QVariantMap> &items) { (void)path, (void)items; }
    virtual void directoryCreatedAtPath(const QString &path) { (void)path; }
    // A request failed for good (after its retries); `message` is for the user.
    virtual void requestFailedAtPath(const QString &path, const QString &message) { (void)path, (void)message; }
};

class RViDiskSession : public std::enable_shared_from_this<RViDiskSession> {
public:
    // Results of validateCredentials().
    enum CredentialsResult : int {
        CredentialsValid = 0,
        CredentialsFailure = 1,
        CredentialsTimeout = 2,
        CredentialsConnectionError = 3,
        CredentialsInvalid = 4,
        CredentialsUntrusted = 5,  // the server's certificate is not trusted (no password sent)
    };

    // Where one operation ended.
    enum class Result { Done, Missing, Exists, Refused, Conflict, Failed, Unreachable, TimedOut, Aborted };

    struct Item {
        QString name;
        bool isDirectory = false;
        std::optional<uint64_t> size;
        QDateTime lastModified;
    };

    static constexpr int kListingAttempts = 3;
    static constexpr int kFirstRetryDelayMs = 500;

    // A session for `serverAddress` ("host[:port][/base]"); the server address is checked when
    // requests are made (an unusable one fails every request and the check with 1).
    static std::shared_ptr<RViDiskSession> iDiskSessionWithName(const QString &name, const QString &password,
                                                                const QString &applicationID,
                                                                const QString &serverAddress);
    ~RViDiskSession();

    void setApplicationName(const QString &name);
    const QString &applicationID() const { return m_applicationID; }
    QString applicationName() const;
    const QString &name() const { return m_name; }
    const QString &password() const { return m_password; }
    const QString &serverAddress() const { return m_serverAddress; }
    void setDelegate(RViDiskSessionDelegate *delegate);

    // An authenticated PROPFIND of the top: 0 valid, 4 name or password empty (nothing is sent)
    // or refused, 2 no answer in time, 3 no connection, 5 certificate not trusted, 1 anything else.
    int validateCredentials();
    // Whether the server refused a request for want of room (507) within the last `ms`
    // milliseconds, and no copy was stored since (noteCopyStored) nor has the server told of
    // room for it.
    bool refusedForSpaceWithin(int64_t ms) const;
    // The server refused a write for want of room, and no copy was stored since, nor has the
    // server told of room (quota) for what it refused. Small writes that it takes (version
    // lists, the daemon's checks) end nothing.
    bool holdsForSpace() const { return m_refusedForSpaceMs.load() != 0; }
    // A copy was stored: the server has room again.
    void noteCopyStored() { m_refusedForSpaceMs = 0; }
    // While the server is held full, one upload at a time may try whether it has room again:
    // true when the caller's may (it then calls endSpaceTrial).
    bool beginSpaceTrial() { return !m_spaceTrial.exchange(true); }
    void endSpaceTrial() { m_spaceTrial = false; }
    bool spaceTrialUnderWay() const { return m_spaceTrial.load(); }
    // OPTIONS: true when the query got an answer; `available` tells whether it speaks WebDAV.
    bool iDiskServiceAvailable(bool *available);
    // Accounts of a WebDAV server never expire and cannot be upgraded.
    bool daysLeftUntilExpiration(int *days);
    bool canUpgradeAccount(bool *canUpgrade);

    // Synchronous operations on absolute paths.
    Result attributesOfPath(const QString &path, Item *item);
    bool checkExistenceOfPath(const QString &path, bool *isDirectory);
    Result contentsOfDirectory(const QString &path, std::vector<Item> *items);
    bool filesAtAbsolutePath(const QString &path, QStringList *files);
    bool directoriesAtAbsolutePath(const QString &path, QStringList *directories);
    Result createDirectory(const QString &path);
    // DELETE: removes a folder with everything in it.
    bool deleteDirectory(const QString &path);
    bool deleteFile(const QString &path);
    // MOVE; without `overwrite` an item under the new path makes it answer Exists.
    Result movePath(const QString &from, const QString &to, bool overwrite);
    bool fileSizeAtPath(const QString &path, uint64_t *size);
    // Whether a file of `size` bytes stands under the path: a HEAD, whose length is what a GET
    // would send, the size of the stored file. A server that answers it without a length, with
    // another one or with anything but a success or "missing" is asked with a PROPFIND, whose
    // answer counts. `stored` gets the size found, when one was.
    bool hasFileOfSize(const QString &path, uint64_t size, std::optional<uint64_t> *stored = nullptr);
    bool createFileAtPath(const QString &path, const QByteArray &content);
    // PUT of `content` with "If-None-Match: *". `answered` tells whether the outcome is known:
    // the server answered a request that went once (a request sent again may find what its first
    // time made). Exists then means something held the name.
    Result createNewFileAtPath(const QString &path, const QByteArray &content, bool *answered);
    // Whether this server leaves a file that holds a name alone when a PUT with "If-None-Match: *"
    // comes for it (answers 412), as RFC 7232 asks: found once per session with a file of its own
    // under `probePath` (a name nothing holds, which is made, PUT over with the condition, then
    // deleted). Some servers ignore the condition and replace the file (nginx's dav module):
    // false for them, and while no test could be made (tried again by later calls, a few times).
    bool keepsCreateOnlyCondition(const QString &probePath);
    // The whole content, up to `maxSize` bytes; null on failure or when larger. `missing`, when
    // given, tells whether the server answered that nothing has the name.
    std::optional<QByteArray> contentOfFileAtAbsolutePath(const QString &path, qint64 maxSize = 64 * 1024 * 1024,
                                                          bool *missing = nullptr);
    // RFC 4331 quota of the top: false when the server does not tell.
    bool getTotalDiskSpace(uint64_t *total, uint64_t *used);

    // One streaming PUT of the opened local file `fd` (`size` bytes), each block through the
    // delegate's preWrite, progress after each block, -1 stops it. Then the stored size is
    // checked against the bytes sent. `error` gets a short reason on failure.
    //
    // With `newNameOnly` the PUT only creates ("If-None-Match: *"): a name something holds is
    // left as it is and answers Exists. Some servers ignore the condition on PUT (nginx's dav
    // module) and replace what holds the name: callers look that the name is free just before
    // (the first copy of a file, whose folder only this plan writes), and a first version list
    // relies on the condition only where keepsCreateOnlyCondition found it kept (elsewhere
    // createNewFile moves a measured temporary with "Overwrite: F", which those servers keep).
    // Whatever else stops such an upload (a broken
    // connection, a refusal, a wrong size) has the name deleted again, so that no part of a
    // file stands under it; a delete that fails leaves a file no version list names, which the
    // next upload of the file removes.
    // Without `measure` the stored size is left for the caller to check (see
    // RViDiskFileManager::createNewFile).
    Result uploadFile(int fd, uint64_t size, const QString &path, RVCopyCallbacks *delegate, QString *error,
                      bool newNameOnly = false, bool measure = true);
    // One streaming GET into the opened local file `fd`, each block through preWrite.
    bool downloadFile(const QString &path, int fd, RVCopyCallbacks *delegate, QString *error);

    // Asynchronous requests; one of each kind per path at a time. A failed listing is asked again
    // after a growing pause, at most kListingAttempts times in all; then the delegate hears
    // requestFailedAtPath.
    void requestDirectoriesFromAbsolutePath(const QString &path);
    void requestItemsFromAbsolutePath(const QString &path);
    void requestDirectoryCreationAtPath(const QString &path);

    // Requests sent so far.
    uint64_t requestCount() const;

    // Decoded components of an absolute path; null when one is ".", ".." or holds NUL.
    static std::optional<QStringList> componentsOf(const QString &path);

private:
    RViDiskSession(QString name, QString password, QString applicationID, QString serverAddress);

    RVWebDAVClient *client();
    RVWebDAVClient::Response perform(RVWebDAVClient::Request request, const QStringList &path);
    Result resultOf(const RVWebDAVClient::Response &response);
    // A PUT of `content` (only creating with `newNameOnly`); null when the path cannot be sent.
    std::optional<RVWebDAVClient::Response> putWhole(const QString &path, const QByteArray &content, bool newNameOnly);
    Result propfind(const QString &path, int depth, bool quota, std::vector<Item> *items, Item *self,
                    std::optional<uint64_t> *quotaAvailable = nullptr, std::optional<uint64_t> *quotaUsed = nullptr);
    void noteDisconnection(const RVWebDAVClient::Response &response);

    enum class Kind { Directories, Items, Creation };
    void startRequest(Kind kind, const QString &path);
    void runRequest(Kind kind, const QString &path);
    QSet<QString> &pendingOf(Kind kind);

    const QString m_name;
    const QString m_password;
    const QString m_applicationID;
    const QString m_serverAddress;
    mutable std::mutex m_mutex;
    QString m_applicationName;
    std::unique_ptr<RVWebDAVClient> m_client;
    std::atomic<int64_t> m_refusedForSpaceMs{0};
    std::atomic<int64_t> m_refusedBytes{0}; // of the write refused last
    std::atomic<bool> m_spaceTrial{false};
    std::atomic<bool> m_redirectTold{false};
    enum class CreateOnly { Untested, Kept, Ignored };
    static constexpr int kCreateOnlyTrials = 3;
    std::mutex m_createOnlyMutex; // held while the condition is tried
    std::atomic<CreateOnly> m_createOnly{CreateOnly::Untested};
    int m_createOnlyTrials = 0;
    bool m_clientMade = false;

    std::mutex m_delegateMutex; // held while the delegate is called
    RViDiskSessionDelegate *m_delegate = nullptr;
    std::mutex m_pendingMutex;
    QSet<QString> m_directoryRequests;
    QSet<QString> m_itemsRequests;
    QSet<QString> m_creationRequests;
};
