#pragma once
// The folder browser of the online disk: the remote tree, listed one level at a time as the
// user opens folders (each level once, kept while the browser is open), files shown but not
// selectable, names starting with "." left out, a panel to make a new folder, and the chosen
// folder handed back when the window closes ("/" when none was chosen, null when cancelled).
//
// Listings and creations run on the session's threads; their answers come back through the
// event loop. Failures are shown in the window's status line (the session retries a listing a
// few times with pauses before it gives up).

#include "kit/filemanagers/RViDiskSession.h"
#include "uikit/RVStringsTable.h"

#include <QDialog>
#include <QHash>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class RViDiskBrowserController : public QDialog, public RViDiskSessionDelegate {
    Q_OBJECT
public:
    using CloseHandler = std::function<void(const QString &path)>;

    // Opens the browser window-modal on `parent` (or as a window of its own); it deletes itself
    // when it closes, after telling `onClose`.
    static RViDiskBrowserController *iDiskBrowserControllerForiDiskSession(std::shared_ptr<RViDiskSession> session,
                                                                         QWidget *parent,
                                                                         std::shared_ptr<const RVStringsTable> strings,
                                                                         CloseHandler onClose);
    RViDiskBrowserController(std::shared_ptr<RViDiskSession> session, std::shared_ptr<const RVStringsTable> strings,
                             CloseHandler onClose, QWidget *parent = nullptr);
    ~RViDiskBrowserController() override;

    void onSelect();
    void onCancel();
    // Cancelling, closing the window and Escape all end here.
    void reject() override;
    void onNewFolder();
    // The absolute path of the selected folder ("/" when none).
    QString selectedPath() const;
    QTreeWidget *tree() const { return m_tree; }
    // True once the folder's listing has arrived.
    bool isListed(const QString &path) const;

    // Session answers (on the session's threads).
    void itemsAtAbsolutePath(const QString &path, const QList<QVariantMap> &items) override;
    void directoryCreatedAtPath(const QString &path) override;
    void requestFailedAtPath(const QString &path, const QString &message) override;

private:
    void finish(const QString &path);
    void listingArrived(const QString &path, const QList<QVariantMap> &items);
    void requestListing(QTreeWidgetItem *folder);
    void showProblem(const QString &message);

    std::shared_ptr<RViDiskSession> m_session;
    std::shared_ptr<const RVStringsTable> m_strings;
    CloseHandler m_onClose;
    QTreeWidget *m_tree;
    QLabel *m_status;
    QHash<QString, QTreeWidgetItem *> m_folders;   // absolute path -> node
    QString m_newFolder;
    bool m_finished = false;
};
