#pragma once
// Where the restore views browse and restore from: a plan of this computer (by its id), or a
// destination registered with the daemon under a handle together with the plan record found
// there. It sends the daemon's browse and restore calls of that kind; each call expects an
// answer, so a call the daemon refuses (or a daemon that is gone) reaches `failed`.

#include "app/Core/RVDaemonReply.h"
#include "platform/values/PlistValue.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class RVBackupFilter;

struct RVRestoreUser {
    QString sourceUserName; // the home folder whose backup is restored
    QString userName;       // the receiving account
    quint32 uid = 0;
    quint32 gid = 0;
    bool isSet() const { return !userName.isEmpty(); }
};

class RVRestoreSource {
public:
    using Failed = std::function<void(const RVDaemonReply &reply)>;

    static RVRestoreSource forPlan(const QString &planId);
    static RVRestoreSource forDevice(const QString &handle, const RVDictionary &planDictionary);

    bool isDevice() const { return !m_handle.isEmpty(); }
    const QString &planId() const { return m_planId; }
    const QString &handle() const { return m_handle; }
    const RVDictionary &planDictionary() const { return m_plan; }

    // Browsing (options: 0x1 deleted files, 0x2 current files, 0x4 deleted folders, 0x8 current folders).
    void requestDirectoryContents(const QString &requestId, const QString &path, const std::shared_ptr<RVBackupFilter> &filter,
                                  int options, QObject *context, Failed failed = {}) const;
    void requestVersions(const QString &requestId, const QString &path, QObject *context, Failed failed = {}) const;
    void requestSnapshots(const QString &requestId, const std::shared_ptr<RVBackupFilter> &filter, QObject *context,
                          Failed failed = {}) const;
    void search(const QString &requestId, const QString &keyword, int options, QObject *context, Failed failed = {}) const;
    // The names of the backed-up sub-folders of `path` (synchronous); nothing without an answer.
    std::optional<QStringList> directoriesFromDirectory(const QString &path, int options) const;

    // Restoring; `toPath` null restores in place (or into `user`'s account when it is set).
    void recursiveRestore(const QString &requestId, const QString &fromPath, const QString &toPath, const RVRestoreUser &user,
                          const std::shared_ptr<RVBackupFilter> &filter, const QDateTime &snapshotDate, int options,
                          const RVDictionary &dontRestore, const RVDictionary &otherVersionFiles, QObject *context,
                          Failed failed) const;
    void restoreVersion(const QString &requestId, const QString &versionId, const QString &fromPath, const QString &toPath,
                        const RVRestoreUser &user, QObject *context, Failed failed) const;
    void restoreLastVersionOfFiles(const QString &requestId, const QStringList &paths, const QString &toPath,
                                   const RVRestoreUser &user, QObject *context, Failed failed) const;

    static void abort(const QString &member, const QString &requestId);
    // A failure the daemon reports for a call it did not take (not a lost answer).
    static bool isRefusal(const RVDaemonReply &reply);

private:
    void send(const QString &member, const QVariantList &args, QObject *context, Failed failed) const;
    QVariantList target() const; // the plan id, or the handle and the plan's dictionary
    // The part of a restore call's name and arguments after what is restored: where to (a path,
    // or with `userPart` the source user, the receiving user and its ids), then from which
    // plan or destination.
    void addDestinationAndSource(QString &member, QVariantList &args, const QString &userPart, const QString &toPath,
                                 const RVRestoreUser &user) const;

    QString m_planId;
    QString m_handle;
    RVDictionary m_plan;
};
