#pragma once
// The destination file manager of an online disk reached over WebDAV: the protocol's
// operations on a folder of the disk, through one RViDiskSession per connection.
//
// Paths are relative to the plan folder, the chosen folder (rootPath) joined with the plan's
// folder below it (deviceRootPath). Names are checked before anything is sent ("", ".", "..",
// NUL refused), every component is escaped on the wire, a rename never crosses folders, the
// no-replace rename is one MOVE that never overwrites, a folder walk only deletes levels a
// listing has just shown empty, and what an upload stored is measured before the daemon names
// it. Each transfer is one streaming request whose blocks all pass through the delegate, so
// secure plans are enciphered on the way.
//
// When its own session loses the connection the manager posts "IDiskTargetFileManagerDisconnected"
// (sender: the manager) from a short-lived thread, once per connection.

#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVFolderGate.h"
#include "kit/filemanagers/RVFolderListingCache.h"
#include "kit/filemanagers/RViDiskSession.h"
#include "kit/filemanagers/RVSharedFolderListing.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class RViDiskFileManager : public RVDeviceFileManagement, public std::enable_shared_from_this<RViDiskFileManager> {
public:
    static std::shared_ptr<RViDiskFileManager> fileManager();
    // How long a server that refused a write for want of room (507) is taken as full: then the
    // plan tries again, one file at a time, until one is stored or the server tells of room
    // (its quota). The small writes the daemon's own checks make end nothing.
    static constexpr int64_t kFullAfterRefusalMs = 30000;
    ~RViDiskFileManager() override;

    // Account and folders.
    void setApplicationID(const QString &id);
    QString applicationID() const;
    void setApplicationName(const QString &name);
    QString applicationName() const;
    void setPassword(const QString &password);
    QString password() const;
    void setName(const QString &name);
    QString name() const;
    // "host[:port][/base path]" of the WebDAV server.
    void setServerAddress(const QString &address);
    QString serverAddress() const;
    void setRootPath(const QString &path);
    void setDeviceRootPath(const QString &path);
    QString deviceRootPath() const;
    void setUID(int32_t uid);
    int32_t uid() const;
    void setGID(int32_t gid);
    int32_t gid() const;

    // Checks the account (authenticated PROPFIND, then OPTIONS) with a new session.
    void connect();
    // How the last connect ended: a RViDiskSession::CredentialsResult, or one of these.
    enum : int { ConnectAccountIncomplete = 100, ConnectNoWebDAV = 101 };
    int connectResult() const { return m_connectResult.load(); }
    void disconnect();
    bool isConnected() const { return m_isConnected.load(); }
    // The session of the last connect (null when not connected).
    std::shared_ptr<RViDiskSession> session() const;

    // A request whose answer is lost (the connection broke or timed out before it came, or
    // the client library sent it again and the second answer tells of the first) may have been
    // carried out all the same. A move, the one step that names a copy or a version list, is
    // then settled by listing the folder afresh: it is done when the item stands under its new
    // name and no longer under its old one (a rename is asked of an item that is there). A
    // removal is done when the item is gone. Nothing that may have been named is deleted on
    // an answer that was lost.
    RV_DEVICE_FILE_OPERATIONS
    bool renameFileNoReplace(const QString &path, const QString &toName) override;
    // The length a listing of its folder shows (the listing kept for a moment is used).
    std::optional<uint64_t> fileLength(const QString &path) override;
    bool listItemsAtPath(const QString &path, QStringList &files, QStringList &directories) override;
    // A missing file is known from the read's own answer (404), without asking again.
    std::optional<QByteArray> contentOfFileOrMissing(const QString &path, bool &missing) override;
    // Downloads the copy into its digest alone (nothing is written here).
    std::optional<QByteArray> digestOfFile(const QString &path) override;
    RV_DEVICE_FILE_FACTS
    // The session's requests may run on several threads at once, each on a connection of its
    // own: while one file waits for an answer, others go up. Each file costs a few small
    // requests beside its copy (a version list written, measured and moved into place), each a
    // round trip to a server that checks the account every time: eight at once keep a server's
    // workers busy where four left them waiting on the link.
    static constexpr uint32_t kConcurrentUploads = 8;
    uint32_t concurrentUploads() override { return kConcurrentUploads; }
    bool transformsContent() override { return true; }
    // createFile writes under a temporary name, measures it and moves it over the old file.
    bool createsFilesAtomically() override { return true; }
    // A copy under a name nothing holds goes straight under it: its PUT only creates, and
    // whatever stops it deletes the name again (see RViDiskSession::uploadFile). A new file
    // written whole is measured under a temporary name and moved into place without replacing,
    // or, where the server keeps "If-None-Match: *" on PUT, goes straight to its name with it
    // and is measured there (one request less, and no MOVE, the dearest after the PUTs).
    //
    // The stored size of such a copy is measured with the next file its thread writes whole in
    // the same folder, before that file is moved into place: that file is the copy's version
    // list, which names it, and it is not written, the copy deleted, when the copy is short.
    // Both are measured with one listing of the folder where it held at most
    // kMeasureByListingAtMost items when last listed, else with one HEAD each (see
    // RViDiskSession::hasFileOfSize); the threads measuring in one small folder at the same
    // time share a listing begun after each of them asked (see RVSharedFolderListing). A HEAD
    // is the cheapest question a server answers: a listing costs one several times over,
    // whatever its length, and takes the folder from the renames meanwhile (see RVFolderGate).
    bool createsNewFilesAtomically() override { return true; }
    static constexpr qsizetype kMeasureByListingAtMost = 16;
    void uploadToNewName(const QString &localPath, const QString &to, RVCopyCallbacks *delegate) override;
    bool createNewFile(const QString &path, const QByteArray &content) override;

    // A single name component that may be sent: not empty, not "." or "..", no "/" or NUL.
    static bool isValidName(const QString &name);

private:
    RViDiskFileManager();

    // The absolute path on the disk of a protocol path; null when a component is not a name.
    std::optional<QString> absolutePath(const QString &path) const;
    // What stands under an absolute path (Done or Missing, or why it is not known), from a
    // recent listing of its folder where there is one, else from a new listing of the folder.
    // Questions about a file's neighbours then cost no request of their own.
    RViDiskSession::Result lookUp(const std::shared_ptr<RViDiskSession> &session, const QString &absolute,
                                  RVFolderListingCache::Item *item);
    // Renames within the folder in one MOVE, over an existing item only with `replace`.
    bool move(const QString &path, const QString &toName, bool replace);
    // After a MOVE whose answer was lost: whether it was carried out, as a new listing of the
    // folder shows (the item, of `size` bytes when given, under `to` and no longer under `from`),
    // looked at twice, kSettlePauseMs apart, while the item is still under `from`. TargetGone:
    // not moved, and nothing under `to` any more (a server that deletes what a MOVE replaces
    // before it moves was stopped in between, or had not moved it yet).
    enum class Settled { Done, NotDone, TargetGone, Unknown };
    static constexpr int kSettlePauseMs = 500;
    Settled settleMove(const std::shared_ptr<RViDiskSession> &session, const QString &from, const QString &to,
                       std::optional<uint64_t> size);
    // createFile (`replace`) and createNewFile.
    bool write(const QString &path, const QByteArray &content, bool replace);
    // createNewFile on a server that keeps "If-None-Match: *" on PUT: straight to its name,
    // then measured (with the calling thread's copy in the folder), with no temporary and no
    // MOVE. A write that was not made, or was short, takes that copy away with it.
    bool writeNew(const std::shared_ptr<RViDiskSession> &session, const QString &absolute, const QByteArray &content);
    // The conditional PUT of writeNew, settled: what the name holds after any outcome but an
    // answered success or 412 decides: this content, made (`verified` set); nothing, or other
    // bytes no longer than the content (only a part of this write can be there), deleted: not
    // made, and after an outcome not known the PUT is sent once more, at most
    // kCreateNewAttempts times in all, the name looked at once more kSettlePauseMs after the
    // last (a server may still be carrying out a request whose answer was lost).
    Settled createNew(const std::shared_ptr<RViDiskSession> &session, const QString &absolute, const QByteArray &content,
                      bool *verified);
    static constexpr int kCreateNewAttempts = 2;
    // upload, and uploadToNewName with `newName`.
    void put(const QString &localPath, const QString &to, RVCopyCallbacks *delegate, bool newName);
    // A copy the calling thread put under a new name whose size is still to be measured.
    struct Unmeasured {
        QString path;
        uint64_t size = 0;
    };
    // The calling thread's copy still to be measured in the folder (which it then forgets).
    std::optional<Unmeasured> takeUnmeasured(const QString &folder);
    void forgetUnmeasured(const QString &path);
    // Whether each file (absolute path, size) stands in the folder with its size: one listing
    // of the folder (kept for the questions that follow, shared with the threads measuring in it
    // meanwhile) for several files when the folder was small enough when last listed, else one
    // HEAD each.
    bool measure(const std::shared_ptr<RViDiskSession> &session, const QString &folder,
                 const QList<std::pair<QString, uint64_t>> &files);
    // A folder's items (listing it, never while something in it is renamed or removed), and a
    // rename within a folder (never while it is listed): see RVFolderGate.
    RViDiskSession::Result contentsOf(const std::shared_ptr<RViDiskSession> &session, const QString &folder,
                                      std::vector<RViDiskSession::Item> *items);
    RViDiskSession::Result moveWithin(const std::shared_ptr<RViDiskSession> &session, const QString &from,
                                      const QString &to, bool replace);
    // Lists a folder and keeps the listing; the items as the cache keeps them.
    RViDiskSession::Result listFolder(const std::shared_ptr<RViDiskSession> &session, const QString &folder,
                                      QList<RVFolderListingCache::Item> *items);
    void sessionDidDisconnect();
    void downloadTo(const QString &localPath, const QString &from, int32_t uid, int32_t gid, RVCopyCallbacks *delegate);
    [[noreturn]] void raiseTransfer(const QString &localPath, const QString &message, const QString &reason) const;

    mutable std::mutex m_mutex;
    QString m_applicationID;
    QString m_applicationName;
    QString m_password;
    QString m_name;
    QString m_serverAddress;
    int32_t m_uid;
    int32_t m_gid;
    QString m_rootPath;
    QString m_deviceRootPath;
    uint32_t m_maxFilePathLength = 0;
    std::shared_ptr<RViDiskSession> m_session;
    std::mutex m_makingFolders; // held while folders are made
    std::mutex m_unmeasuredMutex;
    std::map<std::thread::id, Unmeasured> m_unmeasured;
    // Listings of the folders used lately, with what this manager changed in them since.
    RVFolderListingCache m_listings;
    RVFolderGate m_gate;
    RVSharedFolderListing m_sharedListings;
    uint64_t m_observerToken = 0;
    std::atomic<bool> m_isConnected{false};
    std::atomic<bool> m_disconnectAnnounced{false};
    std::atomic<int> m_connectResult{0};
};
