#pragma once
// The version list of one backed-up file on a destination: the property list
// ".Ravlo <name>.plist" beside the file, one record per stored version, oldest first, the
// last being the copy stored under the plain name. Older copies carry dated names. Each
// record also keeps the dated name its copy was given ("datedFileName"), so a change of the
// machine's time zone never loses an older copy, and may keep the copy's initialisation
// vector ("iv") and the digest of the copy's data ("xxh128", see RVContentDigest; lists
// written before it was kept have none, and their copies are checked by size alone). A record
// made from a stored copy itself, when its list was lost or damaged, is marked "unverified":
// nothing vouches for that copy's bytes (a power cut may have left it zero-filled), so it is
// never taken for the source's current state nor restored as good.
//
// On a destination whose keys authenticate copies (setKeys), each copy stored by this version
// keeps its code bound to its place ("boundAuthenticationCode", see RVCopyAuthenticator), and
// the list is authenticated as a whole (RVListAuthenticator): a list whose code its bytes do
// not give, or whose copies keep bound codes while it keeps none, fails to read and is never
// written again. Copies of the last format keep "authenticationCode" (over their vector and
// bytes alone) in lists that carry no code of their own; such lists still read, and gain a
// code when they are next written.
//
// Lists come from destinations and are outside input: their size is capped, and a recorded
// name that is not a single plain component is ignored. A list that exists but cannot be read
// or parsed is an error and changes nothing. Writers of one file's list serialise through
// lockList(); the list is written under a temporary name and renamed into place.

#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVVersionInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

inline constexpr char RVFileMetaContentDatedFileNameKey[] = "datedFileName";
inline constexpr char RVFileMetaContentIVKey[] = "iv";
inline constexpr char RVFileMetaContentAuthenticationCodeKey[] = "authenticationCode";
inline constexpr char RVFileMetaContentDigestKey[] = "xxh128";
inline constexpr char RVFileMetaContentBoundCodeKey[] = "boundAuthenticationCode";
inline constexpr char RVFileMetaContentUnverifiedKey[] = "unverified";

class RVPlanKeys;

class RVFileMetaContent {
public:
    static constexpr qint64 MaxListBytes = 8 * 1024 * 1024;
    static constexpr int MaxMetadataRecords = 100;
    static constexpr int IVLength = 16;
    static constexpr int AuthenticationCodeLength = 32;

    RVFileMetaContent() = default;
    static std::unique_ptr<RVFileMetaContent> fileMetaContent() { return std::make_unique<RVFileMetaContent>(); }

    static bool isMetaContentFile(const QString &path);
    static QString metaContentPathFromFilePath(const QString &path);
    static QString filePathFromMetaContentPath(const QString &path);
    // The name of an older copy: name without extension, "@", the date in the machine's time
    // zone as "%Y-%m-%dT%H;%M;%S", then "." and the extension when there is one.
    static QString fileNameWithDate(const QDateTime &date, const QString &initialName);
    // Whether a stored version holds the same content as a candidate. Lists keep dates to the
    // whole second while the catalog keeps fractions, so two dates compare at the precision
    // both hold; sizes, where both are known, must agree too.
    static bool sameModificationDate(const QDateTime &stored, const QDateTime &candidate);
    static bool holdsSameVersion(const RVVersionInfo &stored, const RVVersionInfo &candidate);

    const QString &path() const { return m_path; }
    void setPath(const QString &path);
    const std::shared_ptr<RVDeviceFileManagement> &deviceFileManager() const { return m_deviceFileManager; }
    void setDeviceFileManager(std::shared_ptr<RVDeviceFileManagement> manager) { m_deviceFileManager = std::move(manager); }
    void setMaxVersions(uint32_t maxVersions) { m_maxVersions = maxVersions; }
    const QString &metaContentFilePath() const { return m_metaContentFilePath; }
    // The keys of a secure plan's copies. Where they authenticate copies, the list is checked
    // as a whole when read and sealed when written (see above).
    void setKeys(std::shared_ptr<const RVPlanKeys> keys) { m_keys = std::move(keys); }
    // Whether the list as last read carried a code its bytes give (under the keys set).
    bool isAuthenticated() const { return m_authenticated; }
    // Whether the list as last read carried a list code or copies bound to their place.
    bool carriesCodes() const { return m_readWithCodes; }
    // The generation of the list as last read or written (0 when it keeps none); only an
    // authenticated list's says anything.
    uint64_t generation() const { return m_generation; }

    // Holds off other writers of this file's list (in this process) while the guard lives.
    [[nodiscard]] std::unique_lock<std::mutex> lockList();

    // Loads the list; a missing list reads as empty. Raises kRVMetadataFileUpdateException
    // when a list exists but cannot be read, is too large or is damaged, and under keys that
    // authenticate copies when it was changed since it was written (its code does not match,
    // or it lost it); the list in memory then stays as it was.
    void read();
    // After a read() that raised: true when the list was there and read, and is damaged (empty,
    // zero-filled, too large, no list), false when it could not be read at all (a destination
    // that did not answer), which says nothing of the list.
    bool lastReadFoundDamage() const { return m_listDamaged; }
    // The list as write() stores it, put together straight from the records; and the same bytes
    // put together from the records' dictionaries, the general way (which also escapes texts an
    // XML list cannot carry as they are; listXml() takes it for such a list). Both raise
    // kRVMetadataFileUpdateException when the list cannot be written.
    QByteArray listXml() const;
    QByteArray listXmlFromValues() const;
    // Stores the list; raises kRVMetadataFileUpdateException on failure. A list the last read
    // found missing is made without replacing anything: one that showed up meanwhile fails it.
    // Under keys that authenticate copies the list is sealed with a new generation; a list that
    // was read with codes is never written without such keys (its codes would be lost).
    // On a destination that names files after flushing them, the list's bytes are durable
    // before it takes its name.
    void write();
    // A list written but not named yet (see RVDeviceFileManagement::namesFilesAfterFlush).
    struct StagedList {
        QString temporary; // beside the list, a name the plan's consistency check removes
        bool isNew = false; // no list was there: naming it replaces nothing
    };
    // Writes the list under a temporary name without making it durable; commitStaged() names
    // it once a flush of the destination has. Raises as write() does.
    StagedList stage();
    // Gives a staged list the list's name (the caller holds lockList()); on failure the staged
    // file is removed and false answered.
    bool commitStaged(const StagedList &staged);
    // Removes a staged list that is not to be named.
    void abandonStaged(const StagedList &staged);
    // The same for the list of the file at path, its lock taken for the call.
    static bool commitStagedList(std::shared_ptr<RVDeviceFileManagement> manager, const QString &path,
                                 const StagedList &staged);
    static void abandonStagedList(std::shared_ptr<RVDeviceFileManagement> manager, const QString &path,
                                  const StagedList &staged);
    // For a list that is damaged: makes a list in memory from the copies the folder holds for
    // this file (its dated names, oldest first, then the plain name as the current version),
    // with their sizes and dates; empty copies, which a power cut leaves of copies being
    // written, are left out. Nothing vouches for the bytes of such versions: they are marked
    // unverified. Answers false, changing nothing, when there are none.
    bool rebuildFromStoredCopies(const QString &originalPath);
    // Moves a damaged list out of the way under a name that is no list, keeping it; the next
    // write() then makes the list anew.
    bool setDamagedListAside();
    // Loads the list for browsing and restoring: a damaged list whose copies are plain (not a
    // secure plan's) is made again in memory from the stored copies, so every version stays
    // listable and restorable; nothing is written (the next upload stores the list made again).
    // Raises as read() does when that is not possible.
    void readOrRebuild(const QString &originalPath, bool isSecure);
    // After an upload that stopped between giving the current copy its dated name and writing
    // the list (a kill, a crash, a full disk), or a restore that stopped while making an older
    // version current: gives an older copy found under the plain name its dated name back;
    // removes a copy under the plain name that the list does not record, newer than the
    // recorded one found under the dated name; and gives the recorded current copy its plain
    // name back. A file under the dated name that is no copy of the list stays as it is (the
    // current copy takes another dated name when it moves). On a destination that keeps no
    // dates, copies are told apart by their sizes, and two of one size by their digests where
    // the destination reads them, else by their names (only an upload or a restore moves the
    // current copy to its dated name). True when there was nothing to do or it was done; false,
    // with what failed in *error, otherwise. The list must have been read.
    bool recoverInterruptedUpload(QString *error = nullptr);

    std::vector<std::shared_ptr<RVVersionInfo>> versions() const;
    std::shared_ptr<RVVersionInfo> lastVersion() const;
    bool hasVersions() const { return !m_versions.empty(); }
    // The bytes of every version the list records (data and resource fork).
    uint64_t storedBytes() const;
    std::shared_ptr<RVVersionInfo> versionForId(const QString &versionId) const;
    bool isLastVersion(const QString &versionId) const;
    QString fileNameForVersionId(const QString &versionId) const;
    // The initialisation vector kept with a version, empty when none.
    QByteArray ivForVersionId(const QString &versionId) const;
    // The code of the last format kept with a version, empty when none.
    QByteArray authenticationCodeForVersionId(const QString &versionId) const;
    // The code bound to its place kept with a version, empty when none.
    QByteArray boundCodeForVersionId(const QString &versionId) const;
    // The digest of a version's data (RVContentDigest), empty when the list keeps none.
    QByteArray digestForVersionId(const QString &versionId) const;
    // Keeps the digest of the current version's data; a value of another length is ignored.
    void setLastVersionDigest(const QByteArray &digest);
    // Whether a version was listed from its stored copy alone (see rebuildFromStoredCopies):
    // nothing vouches for its bytes. False for an unknown id.
    bool isUnverified(const QString &versionId) const;
    bool lastVersionIsUnverified() const { return !m_versions.empty() && m_versions.back().unverified; }
    // Forgets the current version when it is unverified: its copy, under the plain name, is then
    // no version of the list (the source is stored again in its place). True when it did.
    bool dropUnverifiedLastVersion();
    // Whether the stored copy of a version (nil: the current one) is there with the size the
    // list records and, where the list keeps its digest, with the bytes of that digest (read
    // whole through the file manager). An unverified version is never good. What cannot be
    // known (a destination that tells no sizes, a copy that cannot be read) counts as good.
    bool storedCopyIsGood(const QString &versionId) const;

    // A new current version, with its copy's vector and bound code on a secure plan.
    void addVersion(std::shared_ptr<RVVersionInfo> version, const QByteArray &iv = QByteArray(),
                    const QByteArray &boundCode = QByteArray());
    void makeLastVersion(const QString &versionId);
    // Raises kRVMetadataFileUpdateException on an empty list.
    void addMetadata(std::shared_ptr<RVFileMetadataInfo> metadata);
    // Deletes the oldest versions beyond the limit; `bytes` receives their sizes.
    bool removeRedundantVersions(uint64_t &bytes);
    // Moves the current copy to its dated name, never over an existing file: when a file the
    // list does not know holds that name, to the next free dated name, which the list keeps
    // (a rename whose answer was lost and that left the plain name free has moved it). Raises
    // kRVRenameFailedException when it cannot, and then nothing has changed.
    void setLastVersionFileName();
    bool resetLastVersionFileName();
    // The name the current copy takes once it is older; empty on an empty list.
    QString lastVersionDatedFileName() const;
    void deleteVersionFiles();

private:
    struct Entry {
        std::shared_ptr<RVVersionInfo> info;
        QString datedName; // the older copy's name; empty until known
        QByteArray iv;
        QByteArray authenticationCode; // of the last format
        QByteArray boundCode;
        QByteArray digest;
        bool unverified = false;
    };
    // The list's bytes; with a generation, sealed under the keys with it.
    QByteArray xmlOf(uint64_t generation) const;
    QByteArray xmlFromValuesOf(uint64_t generation) const;
    bool sealsLists() const;
    // The bytes write() and stage() store, sealed with a new generation where the keys seal lists.
    QByteArray bytesToWrite(uint64_t &generation) const;
    void written(uint64_t generation);
    void sealedWith(uint64_t generation);
    [[noreturn]] void fail(const QString &message, const char *name) const;
    // A fresh temporary name beside the list: ".Ravlo <name>.plist.<16 hex>.tmp".
    QString temporaryListPath() const;
    QString folderOf(const QString &path) const;
    QString inFolder(const QString &name) const;
    QString datedNameOf(const Entry &entry) const;
    const Entry *entryForId(const QString &versionId) const;
    bool renameNoReplace(const QString &from, const QString &toName);
    // Whether the file at `path` has the size and modification date the version records.
    bool copyMatches(const Entry &entry, const QString &path);

    std::shared_ptr<RVDeviceFileManagement> m_deviceFileManager;
    QString m_path;
    std::vector<Entry> m_versions;
    uint32_t m_maxVersions = 0;
    QString m_metaContentFilePath;
    std::shared_ptr<std::mutex> m_listMutex;
    bool m_listMissing = false; // the last read found no list, and none was written since
    std::shared_ptr<const RVPlanKeys> m_keys;
    bool m_authenticated = false;
    bool m_readWithCodes = false; // the last read found a list code or bound codes
    uint64_t m_generation = 0;
    bool m_listDamaged = false; // the last read found a list it could not use
};
