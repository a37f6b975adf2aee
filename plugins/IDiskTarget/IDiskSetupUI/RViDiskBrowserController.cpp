/*
 * Shows the online disk as a tree that is filled one level at a time. Expanding a folder calls
 * requestListing(), the session answers through its delegate methods, and these queue the work to
 * the GUI thread, where listingArrived() rebuilds that level. m_folders maps folder paths in the
 * tree to their items, so answers are matched by path, not by pointer. Creating a folder lists its
 * parent again. Selecting or cancelling goes through finish(), which detaches the session and
 * reports the choice once.
 */
#include "RViDiskBrowserController.h"

#include "RVNewFolderPanelController.h"

#include "uikit/NSCatImage.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPathRole = Qt::UserRole;
// Set once a level has been filled in; clearing it makes requestListing() ask the session again.
constexpr int kListedRole = Qt::UserRole + 1;

// The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
QString childPath(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; in "/a" the last slash is at 0, so the result is the root and not an
    // empty path.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

RViDiskBrowserController *RViDiskBrowserController::iDiskBrowserControllerForiDiskSession(std::shared_ptr<RViDiskSession> session,
                                                                                       QWidget *parent,
                                                                                       std::shared_ptr<const RVStringsTable> strings,
                                                                                       CloseHandler onClose)
{
    auto *browser = new RViDiskBrowserController(std::move(session), std::move(strings), std::move(onClose),
                                                 parent ? parent->window() : nullptr);
    // The dialog deletes itself when it closes, so a caller that keeps the returned pointer should
    // hold it in a QPointer.
    browser->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        browser->open();
    else
        browser->show();
    return browser;
}

RViDiskBrowserController::RViDiskBrowserController(std::shared_ptr<RViDiskSession> session,
                                                   std::shared_ptr<const RVStringsTable> strings, CloseHandler onClose,
                                                   QWidget *parent)
    : QDialog(parent)
    , m_session(std::move(session))
    , m_strings(std::move(strings))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("RViDiskBrowser"));
    setWindowTitle(m_strings->text(QStringLiteral("Choose a Folder")));
    auto *layout = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSortingEnabled(false);
    layout->addWidget(m_tree, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("browserStatus"));
    m_status->setWordWrap(true);
    m_status->hide();
    layout->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *newFolder = buttons->addButton(m_strings->text(QStringLiteral("New Folder...")), QDialogButtonBox::ActionRole);
    newFolder->setObjectName(QStringLiteral("newFolder"));
    buttons->addButton(m_strings->text(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
    QPushButton *select = buttons->addButton(m_strings->text(QStringLiteral("Select")), QDialogButtonBox::AcceptRole);
    select->setObjectName(QStringLiteral("selectFolder"));
    select->setDefault(true);
    layout->addWidget(buttons);
    connect(newFolder, &QPushButton::clicked, this, &RViDiskBrowserController::onNewFolder);
    connect(select, &QPushButton::clicked, this, &RViDiskBrowserController::onSelect);
    connect(buttons, &QDialogButtonBox::rejected, this, &RViDiskBrowserController::onCancel);
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { requestListing(item); });
    resize(460, 380);

    auto *top = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("/")});
    top->setData(0, kPathRole, QStringLiteral("/"));
    top->setIcon(0, NSCatImage::appleGenericIDiskIcon());
    // The folder has no children until its listing arrives; without this policy it would show no
    // arrow to expand.
    top->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    m_folders.insert(QStringLiteral("/"), top);
    m_session->setDelegate(this);
    top->setExpanded(true);
    requestListing(top);
}

RViDiskBrowserController::~RViDiskBrowserController()
{
    // Waits for an answer being delivered; none comes afterwards.
    m_session->setDelegate(nullptr);
}

// The flag is set when a listing arrives, not when it is requested, so expanding again before the
// answer sends a second request; the later answer then replaces the level.
void RViDiskBrowserController::requestListing(QTreeWidgetItem *folder)
{
    if (!folder || folder->data(0, kListedRole).toBool())
        return;
    m_session->requestItemsFromAbsolutePath(folder->data(0, kPathRole).toString());
}

bool RViDiskBrowserController::isListed(const QString &path) const
{
    const QTreeWidgetItem *node = m_folders.value(path);
    return node && node->data(0, kListedRole).toBool();
}

void RViDiskBrowserController::itemsAtAbsolutePath(const QString &path, const QList<QVariantMap> &items)
{
    // Tree items belong to the GUI thread, so the answer is queued there, and the guard drops it
    // if the browser has been deleted by then.
    QPointer<RViDiskBrowserController> guard(this);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, path, items] {
        if (guard)
            guard->listingArrived(path, items);
    }, Qt::QueuedConnection);
}

void RViDiskBrowserController::directoryCreatedAtPath(const QString &path)
{
    QPointer<RViDiskBrowserController> guard(this);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, path] {
        if (!guard)
            return;
        // The folder's level is listed again and shows it.
        if (QTreeWidgetItem *parent = guard->m_folders.value(parentPath(path))) {
            // Without clearing the flag requestListing() would return at once. For a new "/a/b" it
            // is "/a" that is listed again.
            parent->setData(0, kListedRole, false);
            parent->setExpanded(true);
            guard->requestListing(parent);
        }
    }, Qt::QueuedConnection);
}

// A failed listing leaves the level unlisted, so collapsing and expanding the folder tries again.
void RViDiskBrowserController::requestFailedAtPath(const QString &path, const QString &message)
{
    QPointer<RViDiskBrowserController> guard(this);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, path, message] {
        if (guard)
            guard->showProblem(path + QStringLiteral(": ") + message);
    }, Qt::QueuedConnection);
}

void RViDiskBrowserController::showProblem(const QString &message)
{
    m_status->setText(message);
    m_status->show();
}

void RViDiskBrowserController::listingArrived(const QString &path, const QList<QVariantMap> &items)
{
    // A level whose folder is not in the tree (its parent was never listed) is dropped.
    QTreeWidgetItem *folder = m_folders.value(path);
    if (!folder)
        return;
    // Clears the old level before filling it. Deleting a child also deletes its subtree, so the
    // paths at and below it must leave m_folders first, or the map would keep dangling pointers.
    // Subfolders opened earlier have to be listed again.
    for (QTreeWidgetItem *child : folder->takeChildren()) {
        for (auto it = m_folders.begin(); it != m_folders.end();) {
            const QString &known = it.key();
            const QString gone = childPath(path, child->text(0));
            // The added slash keeps siblings: removing "/a" drops "/a" and "/a/b" but not "/ab".
            if (known == gone || known.startsWith(gone + QLatin1Char('/')))
                it = m_folders.erase(it);
            else
                ++it;
        }
        delete child;
    }
    QList<QVariantMap> sorted;
    for (const QVariantMap &item : items)
        if (!item.value(QStringLiteral("itemName")).toString().startsWith(QLatin1Char('.')))
            sorted.append(item);
    // Plain QString order goes by character code, so "Zoo" comes before "apple".
    std::sort(sorted.begin(), sorted.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value(QStringLiteral("itemName")).toString() < b.value(QStringLiteral("itemName")).toString();
    });
    QFileIconProvider icons;
    QTreeWidgetItem *chosen = nullptr;
    for (const QVariantMap &item : sorted) {
        const QString name = item.value(QStringLiteral("itemName")).toString();
        const bool isFolder = item.value(QStringLiteral("isDirectory")).toBool();
        auto *node = new QTreeWidgetItem(folder, QStringList{name});
        const QString nodePath = childPath(path, name);
        node->setData(0, kPathRole, nodePath);
        if (isFolder) {
            node->setIcon(0, icons.icon(QFileIconProvider::Folder));
            node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            m_folders.insert(nodePath, node);
            if (name == m_newFolder)
                chosen = node;
        } else {
            node->setIcon(0, icons.icon(QFileIconProvider::File));
            // Without flags a file is shown greyed and cannot be picked as the destination.
            node->setFlags(Qt::NoItemFlags);
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        }
    }
    folder->setData(0, kListedRole, true);
    // An empty folder loses its arrow; this policy brings it back once a folder is created inside
    // and listed.
    if (sorted.isEmpty())
        folder->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    if (chosen) {
        m_newFolder.clear();
        m_tree->setCurrentItem(chosen);
    }
}

QString RViDiskBrowserController::selectedPath() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    const QString path = item ? item->data(0, kPathRole).toString() : QString();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

void RViDiskBrowserController::onNewFolder()
{
    auto *panel = new RVNewFolderPanelController(*m_strings, this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Kept as a path because a listing may delete the item while the panel is open; the item is
    // looked up again on acceptance.
    const QString parent = selectedPath();
    connect(panel, &QDialog::accepted, this, [this, panel, parent] {
        // Remembered before the request so that the new listing can make this folder the current
        // item.
        m_newFolder = panel->folderName();
        if (QTreeWidgetItem *node = m_folders.value(parent))
            m_tree->setCurrentItem(node);
        m_session->requestDirectoryCreationAtPath(childPath(parent, panel->folderName()));
    });
    panel->open();
}

void RViDiskBrowserController::finish(const QString &path)
{
    if (m_finished)
        return;
    // Set before the handler runs, so a call that comes back in through it ends at the test above.
    m_finished = true;
    m_session->setDelegate(nullptr);
    if (m_onClose)
        m_onClose(path);
}

void RViDiskBrowserController::onSelect()
{
    finish(selectedPath());
    accept();
}

void RViDiskBrowserController::onCancel()
{
    reject();
}

// Escape and the window's close button also end here, so they report a null path just as Cancel
// does.
void RViDiskBrowserController::reject()
{
    finish(QString());
    QDialog::reject();
}
