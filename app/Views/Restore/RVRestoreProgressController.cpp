/*
 * Runs a restore behind a progress dialog: the chosen tree items become requests to the background
 * service, each under its own generated id. Running ids sit in m_restoreRequests and move to
 * m_abortedRequests when abortAllRestoreRequests() stops them; an answer whose id is in neither
 * set is dropped. Progress and completion arrive as events, refusals through a callback, and both
 * kinds of ending meet in requestEnded(). The dialog ends through finish() or onClose(), which set
 * m_finished and report to the owner with restoreCompletedWithFailedFiles.
 */
#include "app/Views/Restore/RVRestoreProgressController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "kit/info/RVErrorInfo.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "app/Views/RVWindowController.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

RVDictionary failure(const QString &path, const QString &message)
{
    return RVErrorInfo::errorInfoWithPath(path, message)->toDictionary(false);
}

// Works on the text alone and never returns an empty string: "/home/a" gives "/home", while "/a"
// and a name without a slash both give "/".
QString parentPath(const QString &path)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

RVRestoreProgressController::RVRestoreProgressController(const QList<RVTreeFolderItem *> &items, bool onlyFiles,
                                                         const RVRestoreSource &source, QWidget *parentWindow)
    : QDialog(parentWindow), m_items(items), m_onlyFiles(onlyFiles), m_source(source)
{
    setObjectName(QStringLiteral("restoringFilesPanel"));
    setWindowTitle(RVAppStrings::text("Restoring"));
    setWindowModality(parentWindow ? Qt::WindowModal : Qt::NonModal);
    m_fileLabel = new QLabel(RVAppStrings::text("Restoring %@").replace(QLatin1String("%@"), QStringLiteral("...")), this);
    m_fileLabel->setObjectName(QStringLiteral("fileLabel"));
    // Paths are shown literally; with automatic format detection a file name containing markup
    // could be rendered as rich text.
    m_fileLabel->setTextFormat(Qt::PlainText);
    m_fileLabel->setMinimumWidth(380);
    m_fileLabel->setWordWrap(false);
    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, since no total is known; finish() gives it a
    // real range to stop it.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(RVAppStrings::text("Stop"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    // Keeps the Enter key from pressing Stop by accident.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &RVRestoreProgressController::onClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_fileLabel);
    layout->addWidget(m_progress);
    layout->addWidget(buttons);

    RVDaemonEvents &events = RVDaemonEvents::sharedInstance();
    // These signals come from a shared object and can concern other restores too, so the slots
    // compare the request id with this dialog's own sets.
    connect(&events, &RVDaemonEvents::restoringNotification, this, &RVRestoreProgressController::onRestoring);
    connect(&events, &RVDaemonEvents::restoreCompletedNotification, this, &RVRestoreProgressController::onCompleted);
    connect(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::ravlodDidDie, this, &RVRestoreProgressController::onDaemonGone);
}

RVRestoreProgressController::~RVRestoreProgressController()
{
    // A sheet that goes away while its requests run stops them.
    for (const QString &id : std::as_const(m_restoreRequests))
        RVRestoreSource::abort(QStringLiteral("AbortRestoreRequest"), id);
}

// Finds the deepest folder that holds all the recorded targets, or an empty string when none was
// recorded. Whole path components are compared, not characters: "/r/home/a" and "/r/home/ab" give
// "/r/home". Targets that share nothing give "/".
QString RVRestoreProgressController::landingFolder() const
{
    if (m_landingFolders.isEmpty())
        return {};
    QStringList common = m_landingFolders.first().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &folder : m_landingFolders) {
        const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        int same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        // The common part can only shrink from one folder to the next, so the order of the folders
        // does not matter.
        common = common.mid(0, same);
    }
    return QLatin1Char('/') + common.join(QLatin1Char('/'));
}

QString RVRestoreProgressController::fileLabelText() const
{
    return m_fileLabel->text();
}

// Makes the callback for a request the service turns down. It ends the request with a single
// failure for `path`, so a refused request does not leave the dialog waiting for a completion.
RVRestoreSource::Failed RVRestoreProgressController::refusal(const QString &requestId, const QString &path)
{
    return [this, requestId, path](const RVDaemonReply &reply) {
        const QString why = reply.isAccessDenied() ? RVAppStrings::text("The background service refused to restore this item.")
                            : reply.isNotConnected() ? RVAppStrings::text("The background service is not running.")
                                                     : RVAppStrings::text("The background service could not restore this item.");
        requestEnded(requestId, {failure(path, why)});
    };
}

void RVRestoreProgressController::beginRestore()
{
    if (parentWidget()) {
        RVWindowController::placeOver(this, parentWidget());
        open();
    } else {
        show();
    }
    send(m_items);
    // With nothing to send, no answer would ever end the dialog. The finish is put off to the
    // event loop so that the caller gets back from beginRestore() before the completion signal is
    // emitted.
    if (m_restoreRequests.isEmpty())
        QTimer::singleShot(0, this, [this] { finish(true); });
}

void RVRestoreProgressController::send(const QList<RVTreeFolderItem *> &items)
{
    if (!m_onlyFiles) {
        // One recursive request for each checked folder that has no checked ancestor; what is
        // unchecked inside it travels in the list of items not to restore.
        QList<RVTreeFolderItem *> folders = items;
        // Walks the tree as a queue: an unchecked folder is replaced by its children, while a
        // checked one is sent whole and not entered, so nothing below it is requested twice.
        while (!folders.isEmpty()) {
            RVTreeFolderItem *node = folders.takeFirst();
            auto *folder = dynamic_cast<RVRestoreFolderItem *>(node);
            if (!folder)
                continue;
            if (!folder->isSelected()) {
                folders += folder->children();
                continue;
            }
            const QString path = folder->fullPath();
            QString target;
            if (!m_destinationPath.isNull()) {
                // The original parent path is rebuilt below the destination, so equal names from
                // different folders stay apart: "/home/a/docs" restored to "/r" gets the target
                // "/r/home/a". cleanPath removes the doubled slash of the joined text.
                target = QDir::cleanPath(m_destinationPath + QLatin1Char('/') + parentPath(path));
                m_landingFolders.append(target);
            } else if (!m_user.isSet())
                target = parentPath(path);
            const QString id = NSRavloStringUtils::generateGUID();
            // The id is recorded before the request goes out, as an answer with an unknown id
            // would be ignored.
            m_restoreRequests.insert(id);
            m_source.recursiveRestore(id, path, target, m_user, m_filter, m_snapshotDate, folder->showDeletedFiles() ? 15 : 10,
                                      m_dontRestore, m_otherVersionFiles, this, refusal(id, path));
        }
        return;
    }
    QStringList files;
    for (RVTreeFolderItem *node : items) {
        auto *item = dynamic_cast<RVRestoreFolderItem *>(node);
        if (!item)
            continue;
        // Items that are not versions are gathered into one request after the loop; each chosen
        // version needs a request of its own, because it carries its version id.
        if (!item->isVersion()) {
            files.append(item->fullPath());
            continue;
        }
        // A version takes its path from the file item above it in the tree.
        const QString filePath = item->parent() ? item->parent()->fullPath() : item->fullPath();
        // Unlike the recursive case, the destination is used as it is, without the original parent
        // path below it.
        const QString target = !m_destinationPath.isNull() ? m_destinationPath : m_user.isSet() ? QString() : parentPath(filePath);
        if (!m_destinationPath.isNull())
            m_landingFolders.append(QDir::cleanPath(m_destinationPath));
        const QString id = NSRavloStringUtils::generateGUID();
        m_restoreRequests.insert(id);
        m_source.restoreVersion(id, item->versionId(), filePath, target, m_user, this, refusal(id, filePath));
    }
    if (!m_destinationPath.isNull() && (!files.isEmpty() || m_landingFolders.isEmpty()))
        m_landingFolders.append(QDir::cleanPath(m_destinationPath));
    const QString id = NSRavloStringUtils::generateGUID();
    m_restoreRequests.insert(id);
    // A refusal of this request is reported under the first path only; value(0) gives an empty
    // string when the list is empty.
    m_source.restoreLastVersionOfFiles(id, files, m_destinationPath, m_user, this, refusal(id, files.value(0)));
}

// Aborted requests have left this set, so their late progress no longer changes the label.
void RVRestoreProgressController::onRestoring(const QString &requestId, const QString &path)
{
    if (m_restoreRequests.contains(requestId))
        m_fileLabel->setText(RVAppStrings::text("Restoring %@").replace(QLatin1String("%@"), path));
}

void RVRestoreProgressController::onCompleted(const QString &requestId, const QString &, const QString &,
                                              const RVArray &failedFiles)
{
    // Aborted ids count as well, because an abort is over only when its request has been answered.
    if (m_restoreRequests.contains(requestId) || m_abortedRequests.contains(requestId))
        requestEnded(requestId, failedFiles);
}

// Ends one request, whether completed or refused. Taking the id out of its set makes a second
// answer for the same request harmless: it is found in neither set and its failures are not added
// again.
void RVRestoreProgressController::requestEnded(const QString &requestId, const RVArray &failures)
{
    if (m_finished)
        return;
    const bool wasAborted = m_abortedRequests.remove(requestId);
    if (!m_restoreRequests.remove(requestId) && !wasAborted)
        return;
    m_failedFiles += failures;
    // When the dialog is closing after an abort, the first answer is enough to end it, and no
    // alert is asked for.
    if (m_closeWhenAborted) {
        finish(false);
        return;
    }
    if (m_restoreRequests.isEmpty())
        finish(true);
}

// No more answers can come, so each open request gets one failure without a path: two running and
// one aborted add three entries.
void RVRestoreProgressController::onDaemonGone()
{
    if (m_finished)
        return;
    const qsizetype running = (m_restoreRequests | m_abortedRequests).size();
    for (qsizetype i = 0; i < running; ++i)
        m_failedFiles.append(failure(QString(), RVAppStrings::text("The background service stopped before the restore ended.")));
    m_restoreRequests.clear();
    m_abortedRequests.clear();
    finish(!m_closeWhenAborted);
}

void RVRestoreProgressController::abortAllRestoreRequests(bool closeWhenAborted)
{
    // The ids are moved, not dropped, so that their answers are still accepted; the destructor
    // then finds them gone and does not abort them again.
    for (const QString &id : std::as_const(m_restoreRequests))
        RVRestoreSource::abort(QStringLiteral("AbortRestoreRequest"), id);
    m_abortedRequests += m_restoreRequests;
    m_restoreRequests.clear();
    m_closeWhenAborted = closeWhenAborted;
    // Nothing was running, so no answer will come to close the dialog.
    if (closeWhenAborted && m_abortedRequests.isEmpty())
        finish(false);
}

void RVRestoreProgressController::onClose()
{
    for (const QString &id : std::as_const(m_restoreRequests))
        RVRestoreSource::abort(QStringLiteral("AbortRestoreRequest"), id);
    m_restoreRequests.clear();
    m_abortedRequests.clear();
    // Set before the dialog closes: refusal callbacks and the service's death signal are not
    // disconnected below, and this flag makes them return early.
    m_finished = true;
    disconnect(&RVDaemonEvents::sharedInstance(), nullptr, this, nullptr);
    done(QDialog::Rejected);
    // The owner learns that the sheet is gone, without an alert and without failures.
    Q_EMIT restoreCompletedWithFailedFiles({}, false);
}

// Ends the dialog at most once, however many paths lead here. It is closed before the signal goes
// out, so an alert shown by the owner does not compete with it.
void RVRestoreProgressController::finish(bool showCompletedAlert)
{
    if (m_finished)
        return;
    m_finished = true;
    disconnect(&RVDaemonEvents::sharedInstance(), nullptr, this, nullptr);
    m_progress->setRange(0, 1);
    done(QDialog::Accepted);
    Q_EMIT restoreCompletedWithFailedFiles(m_failedFiles, showCompletedAlert);
}
