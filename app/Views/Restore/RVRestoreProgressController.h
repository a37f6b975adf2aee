#pragma once
// The sheet shown while a restore runs: it turns the checked items into restore requests of
// the daemon, shows the file being restored, collects the files that failed and tells its
// owner when every request has ended. Each request ends for the user: by its completion, by
// the daemon refusing the call (a failure entry), or by the daemon going away (a failure entry
// for every request still running). Completions count only for this sheet's own requests.

#include "app/Views/Restore/RVRestoreSource.h"

#include <QDateTime>
#include <QDialog>
#include <QSet>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class RVBackupFilter;
class RVTreeFolderItem;
class RVRestoreFolderItem;

class RVRestoreProgressController : public QDialog {
    Q_OBJECT
public:
    // `onlyFiles`: the items are search results (files and versions); else top folders of a tree.
    RVRestoreProgressController(const QList<RVTreeFolderItem *> &items, bool onlyFiles, const RVRestoreSource &source,
                                QWidget *parentWindow);
    ~RVRestoreProgressController() override;

    void setDestinationPath(const QString &path) { m_destinationPath = path; }
    void setSnapshotDate(const QDateTime &date) { m_snapshotDate = date; }
    void setFilter(std::shared_ptr<RVBackupFilter> filter) { m_filter = std::move(filter); }
    void setDontRestore(const RVDictionary &d) { m_dontRestore = d; }
    void setOtherVersionFiles(const RVDictionary &d) { m_otherVersionFiles = d; }
    void setUser(const RVRestoreUser &user) { m_user = user; }
    const RVDictionary &dontRestore() const { return m_dontRestore; }
    const RVDictionary &otherVersionFiles() const { return m_otherVersionFiles; }

    // Shows the sheet and sends every request.
    void beginRestore();
    // Aborts the requests at the daemon; with `closeWhenAborted` the next completion of one of
    // them (or at once, when none is left to answer) ends the sheet and tells the owner, without
    // the completion alert.
    void abortAllRestoreRequests(bool closeWhenAborted);
    bool isRunning() const { return !m_restoreRequests.isEmpty(); }
    QString fileLabelText() const;
    // The folder that holds everything restored to the destination folder (the original folder
    // structure is made again inside it, so this may lie below it); empty without one.
    QString landingFolder() const;
    const RVArray &failedFiles() const { return m_failedFiles; }

Q_SIGNALS:
    void restoreCompletedWithFailedFiles(const RVArray &failedFiles, bool showCompletedAlert);

private:
    void onClose();
    void send(const QList<RVTreeFolderItem *> &items);
    void requestEnded(const QString &requestId, const RVArray &failures);
    void onRestoring(const QString &requestId, const QString &path);
    void onCompleted(const QString &requestId, const QString &planId, const QString &path, const RVArray &failedFiles);
    void onDaemonGone();
    void finish(bool showCompletedAlert);
    RVRestoreSource::Failed refusal(const QString &requestId, const QString &path);

    QList<RVTreeFolderItem *> m_items;
    bool m_onlyFiles = false;
    RVRestoreSource m_source;
    QString m_destinationPath;
    QStringList m_landingFolders; // where each request's items go
    QDateTime m_snapshotDate;
    std::shared_ptr<RVBackupFilter> m_filter;
    RVDictionary m_dontRestore;
    RVDictionary m_otherVersionFiles;
    RVRestoreUser m_user;
    QSet<QString> m_restoreRequests;
    QSet<QString> m_abortedRequests;
    RVArray m_failedFiles;
    bool m_closeWhenAborted = false;
    bool m_finished = false;
    QLabel *m_fileLabel = nullptr;
    QProgressBar *m_progress = nullptr;
};
