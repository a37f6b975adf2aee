/*
 * Runs the restore engine inside the test process, with in-memory classes as its plan source and
 * client. SetUp has to come before store, which writes through the plan's file manager, mapping
 * and database. A test stores files, hands the manager a request built by request(), then calls
 * drainRestores or drainBrowse to turn the engine by hand. The answers gather in Sink and are
 * looked up by selector and request id; nothing here empties it, so a lookup also sees answers
 * from earlier drains.
 */
#pragma once
// A backed-up plan written directly: current copies and dated older versions on a folder
// destination with their version lists, a catalog that knows the files, and the restore
// engine driven turn by turn with its answers collected.

#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/restore/RVRestoreManager.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/Utils/crc64.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>
#include <unistd.h>

namespace RestoreTest {

using TestSupport::TemporaryFolder;
using TestSupport::runningAsRoot;

inline QString parentOf(const QString &path)
{
    // Both "/a" and a name with no slash give "/", so a loop that climbs with this function ends
    // at the root.
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
inline QString nameOf(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

inline QByteArray readAll(const QString &path)
{
    // A file that cannot be opened gives a marker text, so a comparison can tell it from an empty
    // file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(parentOf(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

struct Sink : RVRestoreClientSink {
    void sendToRequester(const RVRestoreRequester &requester, const RVDictionary &payload) override
    {
        std::lock_guard lock(mutex);
        sent.push_back({requester, payload});
    }
    // Returns copies made under the lock, so the caller can go through them while further answers
    // arrive. A longer selector with the same beginning matches too.
    std::vector<RVDictionary> withSelector(const QString &prefix)
    {
        std::lock_guard lock(mutex);
        std::vector<RVDictionary> out;
        for (const auto &entry : sent)
            if (entry.second.value(QStringLiteral("selector")).toString().startsWith(prefix))
                out.push_back(entry.second);
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<RVRestoreRequester, RVDictionary>> sent;
};

// A test changes the plain fields below before it runs the engine. The mapping is dereferenced
// without a check and is null until SetUp fills it. Setting secure does not set pw, nor the
// reverse.
struct Plan : RVRestorePlan {
    QString id() const override { return QStringLiteral("PLAN"); }
    quint32 uid() const override { return owner; }
    quint32 gid() const override { return ownerGroup; }
    std::shared_ptr<RVBackupDBManager> dbManager() const override { return db; }
    RVDirectoryMapping &directoryMapping() const override { return *mapping; }
    std::shared_ptr<RVDeviceFileManagement> deviceFileManager() const override { return fm; }
    bool isSecure() const override { return secure; }
    // An empty pw means no keys at all, not keys made from an empty password.
    std::shared_ptr<const RVPlanKeys> cipherKeys() const override { return pw.isEmpty() ? nullptr : RVPlanKeys::olderFormat(pw); }
    QString mapFilename(const QString &path, bool) const override { return path; }
    void restoreWillBegin() override
    {
        // Releases lower held but not holds: after two finished restores held is 0 and holds is 2.
        ++held;
        ++holds;
    }
    void restoreCompleted() override { --held; }
    std::optional<RVArray> snapshots() const override { return days; }
    void setSnapshots(const RVArray &s) override { days = s; }

    quint32 owner = getuid();
    quint32 ownerGroup = getgid();
    std::shared_ptr<RVBackupDBManager> db;
    std::unique_ptr<RVDirectoryMapping> mapping;
    std::shared_ptr<RVMountableDeviceFileManager> fm;
    bool secure = false;
    QByteArray pw;
    int held = 0;
    int holds = 0; // times the plan's uploads were held
    std::optional<RVArray> days;
};

struct Plans : RVRestorePlanSource {
    std::shared_ptr<RVRestorePlan> backupPlanForId(const QString &id) override { return id == plan->id() ? plan : nullptr; }
    std::shared_ptr<Plan> plan = std::make_shared<Plan>();
};

struct StoredVersion {
    QByteArray data;
    QDateTime created;
};

class RestoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dest());
        QDir().mkpath(out());
        plans.plan->fm = RVMountableDeviceFileManager::fileManager();
        plans.plan->fm->setRootPath(dest());
        plans.plan->fm->setUID(int32_t(getuid()));
        plans.plan->fm->setGID(int32_t(getgid()));
        plans.plan->db = RVBackupDBManager::dbManager();
        RVBackupPlanProperties properties;
        plans.plan->db->open(folder.filePath(QStringLiteral("plan.db")), properties, false);
        plans.plan->mapping = std::make_unique<RVDirectoryMapping>(QString());
        // The same user as Plan::owner, so requests come from the plan's owner unless a test
        // changes one of the two.
        requester.uid = getuid();
        requester.connection = QStringLiteral(":1.42");
    }

    QString dest() const { return folder.filePath(QStringLiteral("dest")); }
    QString src() const { return folder.filePath(QStringLiteral("src")); }
    QString out() const { return folder.filePath(QStringLiteral("out")); }

    static QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

    // Writes the file's copies and version list on the destination (oldest first) and, unless
    // `catalog` is 0, its row in Files (1) or DeletedFiles (2).
    void store(const QString &path, const std::vector<StoredVersion> &versions, int catalog = 1, uint16_t mode = 0640,
               const QByteArray &key = QByteArray())
    {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(plans.plan->fm);
        list->setPath(path);
        for (size_t i = 0; i < versions.size(); ++i) {
            auto version = RVVersionInfo::versionInfo();
            version->generateId();
            version->setOriginalPath(path);
            version->setVersionCreationDate(versions[i].created);
            version->setLastModifiedDate(versions[i].created.addSecs(-60));
            version->setOriginalSize(PlistValue::fromUInt64(uint64_t(versions[i].data.size())));
            auto metadata = RVFileMetadataInfo::fileMetadataInfo();
            metadata->generateId();
            metadata->setPOSIXPermissions(PlistValue::fromUInt32(mode));
            version->setMetadata(RVFileMetadataList{metadata});
            // The last version is the current copy under the plain name: of three, 0 and 1 get
            // dated names and 2 does not. Two older versions with the same date would share a file
            // name, and the later would overwrite the earlier.
            const QString name = i + 1 == versions.size() ? nameOf(path) : RVFileMetaContent::fileNameWithDate(versions[i].created, nameOf(path));
            QByteArray bytes = versions[i].data;
            QByteArray iv;
            if (!key.isEmpty()) {
                // Each version gets its own vector, which goes into the list with it because
                // decryption needs it again. It stays empty for plain files.
                iv = RVPasswordUtils::newInitializationVector();
                bytes = cipher(bytes, key, iv);
            }
            writeFile(dest() + parentOf(path) + QLatin1Char('/') + name, bytes);
            // As an upload keeps them: the stored size and the digest of the stored bytes.
            version->setActualSize(PlistValue::fromUInt64(uint64_t(bytes.size())));
            list->addVersion(version, iv);
            // Overwritten on each round, so it ends as the digest of the newest copy; this is why
            // the order of versions matters.
            list->setLastVersionDigest(RVContentDigest::of(bytes));
        }
        list->write();
        QStringList chain;
        // Prepending puts parents before children: "/a/b/c.txt" gives "/a", then "/a/b". The root
        // is left out, so a file directly below it gives an empty chain.
        for (QString at = parentOf(path); at != QLatin1String("/"); at = parentOf(at))
            chain.prepend(at);
        plans.plan->mapping->addDirectoriesWithPaths(chain);
        // A catalog row needs at least one version, since back() is read below.
        if (catalog) {
            auto item = RVFileItem::fileItem();
            item->setParentId(crc_64(parentOf(path).toUtf8()));
            item->setName(nameOf(path));
            item->setSize(uint64_t(versions.back().data.size()));
            item->setPOSIXPermissions(mode);
            item->setIsPresentAtDestination(true);
            item->setIsDeleted(catalog == 2);
            // Counted from the start of 2001 UTC, which is 978307200 in Unix time: a version
            // created one minute after that is stored as 60.
            item->setLastModifiedDate(double(versions.back().created.toSecsSinceEpoch() - 978307200));
            item->setHasMultipleVersions(versions.size() > 1);
            plans.plan->db->insertFSItems({item}, catalog == 2 ? std::static_pointer_cast<RVFSItemTable>(plans.plan->db->deletedFilesTable())
                                                               : std::static_pointer_cast<RVFSItemTable>(plans.plan->db->filesTable()));
        }
    }

    // A plan's password bytes: the digest of what the user typed. They are the cipher key.
    static QByteArray planPassword(const char *typed)
    {
        // Give the result both to store as its key and to the plan as pw, or the stored bytes and
        // cipherKeys will not belong together.
        QByteArray bytes(typed);
        RVPasswordUtils::hashPassword(&bytes);
        return bytes;
    }

    static QByteArray cipher(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EXPECT_TRUE(RVPasswordUtils::initEncryptionContext(ctx, key, iv));
        // The output is exactly as long as the input and no final call follows, so this relies on
        // a cipher mode without padding. A padded mode would need more room and
        // EVP_EncryptFinal_ex.
        QByteArray out(plain.size(), '\0');
        int n = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                          reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        return out;
    }

    // Runs restore turns until the queues are empty; the completion notices.
    std::vector<RVDictionary> drainRestores()
    {
        // The limit keeps a queue that does not empty from hanging the test.
        for (int guard = 0; guard < 10000 && manager.hasRestoreRequests(); ++guard)
            manager.runRestoreTurn();
        return sink.withSelector(QStringLiteral("restoreCompletedNotification"));
    }
    void drainBrowse()
    {
        for (int guard = 0; guard < 10000 && manager.hasBrowseWork(); ++guard)
            manager.runBrowsePass();
        // The timer callback is called by hand a fixed number of times, so a test does not wait
        // for a timer.
        for (int guard = 0; guard < 100; ++guard)
            manager.notificationsTimerCallback();
    }
    RVDictionary noticeFor(const QString &id)
    {
        for (const auto &notice : sink.withSelector(QStringLiteral("restoreCompletedNotification")))
            if (notice.value(QStringLiteral("param1")).toString() == id)
                return notice;
        // failedFilesOf turns this empty dictionary into an empty list, the same as for a restore
        // without failures, so check first that the notice exists.
        return {};
    }
    static RVArray failedFilesOf(const RVDictionary &notice) { return notice.value(QStringLiteral("param4")).toList(); }

    RVRestoreRequestParameters request(int type, const QString &path = QString())
    {
        RVRestoreRequestParameters p;
        p.id = QStringLiteral("R%1").arg(++counter);
        p.type = type;
        p.backupPlanId = QStringLiteral("PLAN");
        p.path = path;
        return p;
    }

    TemporaryFolder folder;
    Plans plans;
    Sink sink;
    // Declared after plans and sink because it is built with them. Members are destroyed in
    // reverse order, so both outlive it.
    RVRestoreManager manager{plans, sink};
    RVRestoreRequester requester;
    int counter = 0;
};

} // namespace RestoreTest
