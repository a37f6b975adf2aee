#pragma once
// One queued restore or browse request and the place where its steps left off.

#include "daemon/restore/RVRestorePlanHold.h"
#include "daemon/restore/RVRestoreRequester.h"
#include "kit/Filters/RVBackupFilter.h"
#include "platform/values/PlistValue.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>

class RVBackupDBDirectoryIterator;
class RVPlanKeys;
class RVBackupDBFSEnumerator;
class RVTableEnumerator;

// Kinds of restore, as the command protocol numbers them. 5 to 8 are 0 to 3 restored into
// another user's account.
enum RVRestoreType : int {
    RVRestoreLastVersionOfFile = 0,
    RVRestoreLastVersionOfFiles = 1,
    RVRestoreVersion = 2,
    RVRestoreRecursive = 3,
    RVRestoreAllDeleted = 4,
    RVRestoreLastVersionOfFileToUser = 5,
    RVRestoreLastVersionOfFilesToUser = 6,
    RVRestoreVersionToUser = 7,
    RVRestoreRecursiveToUser = 8,
};

// What a client asks for; the fields a type does not use stay empty.
struct RVRestoreRequestParameters {
    QString id;
    int type = RVRestoreLastVersionOfFile;
    QString backupPlanId;      // a plan of this daemon, or
    QString destinationDevice; // a registered destination handle with
    RVDictionary backupPlan;   // the definition of the plan stored there
    QString path;
    QStringList paths;
    QString restorePath; // null: each file's own folder
    QString versionId;
    QString metadataId;
    RVBackupFilterPtr filter;
    QDateTime snapshotDate;
    int options = 15;
    QStringList dontRestore;              // keys; a key ending in "/" names a whole folder
    QHash<QString, QString> otherVersionFiles; // path -> version id
    QString srcUser;
    QString user;
};

struct RVRestoreRequest {
    RVRestoreRequestParameters p;
    RVRestoreRequester requester;
    std::atomic<bool> isAborted{false};
    RVArray failedFiles;
    qint64 unlistedFailures = 0; // failures beyond those the completion notice lists one by one

    // Progress kept between steps.
    bool started = false;
    int index = 0;
    std::unique_ptr<RVBackupDBFSEnumerator> dbfsEnumerator;
    std::unique_ptr<RVTableEnumerator> tableEnumerator;
    QStringList folderQueue;
    QStringList pendingLists;
    bool keyChecked = false;
    std::shared_ptr<const RVPlanKeys> keys; // of a secure destination, once its key was checked
    bool keysUnconfirmed = false;           // no check value on the destination confirmed them
    QStringList createdFolders; // made by the restore on this machine
    QElapsedTimer restoringNoticeClock; // since the requester was last told which file is restored
    RVRestorePlanHold planHold; // the plan whose uploads wait for this request's files
};
using RVRestoreRequestPtr = std::shared_ptr<RVRestoreRequest>;

enum class RVBrowseKind { DirectoryContents, Versions, Search, Snapshots };

struct RVBrowseRequest {
    RVBrowseKind kind = RVBrowseKind::DirectoryContents;
    QString id;
    QString path;
    QString keyword;
    QString backupPlanId;
    QString destinationDevice;
    RVBackupFilterPtr filter;
    int options = 15;
    RVRestoreRequester requester;
    std::atomic<bool> isAborted{false};

    // Progress kept between batches.
    std::unique_ptr<RVBackupDBDirectoryIterator> iterator;
    uint32_t nextFilesUID = 0;   // first row id not yet read in Files
    uint32_t nextDeletedUID = 0; // and in DeletedFiles
    QStringList foldersBuffer{QStringLiteral("/")};
    std::map<QDate, QDateTime> days; // latest version time of each backup day
};
using RVBrowseRequestPtr = std::shared_ptr<RVBrowseRequest>;
