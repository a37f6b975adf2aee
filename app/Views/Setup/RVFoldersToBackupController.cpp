/*
 * Shows the folder tree with check boxes that are computed from an RVFolderSelection rather than
 * stored in the model. A click arrives in the model's setData(), a call from code in
 * setPathChecked(); both go through setChecked(), which edits the selection and then has the
 * loaded rows redrawn. The widget and its model share one selection object, so a change made
 * directly through selection() shows only after a refresh. The root chooser moves the view's
 * starting point and leaves the selection alone.
 */
#include "app/Views/Setup/RVFoldersToBackupController.h"

#include "app/Core/RVAppStrings.h"
#include "kit/Filters/RVDirectoryFilter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

// The file system's folders with the picked state as their check box.
class RVFolderCheckModel : public QFileSystemModel {
public:
    // Keeps a reference, so the selection must be constructed before the model; the controller
    // declares m_selection ahead of m_model for that order.
    explicit RVFolderCheckModel(RVFolderSelection &selection, QObject *parent)
        : QFileSystemModel(parent)
        , m_selection(selection)
    {
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QFileSystemModel::flags(index);
        if (index.column() == 0)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::CheckStateRole && index.column() == 0) {
            const QString path = filePath(index);
            // Asked first, because a picked folder with something left out below it also counts as
            // selected and would otherwise show a full tick.
            if (m_selection.isPartlySelectedPath(path))
                return Qt::PartiallyChecked;
            return m_selection.isSelectedPath(path) ? Qt::Checked : Qt::Unchecked;
        }
        return QFileSystemModel::data(index, role);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != 0)
            return QFileSystemModel::setData(index, value, role);
        // Any value other than Checked, PartiallyChecked included, unpicks the folder.
        setChecked(filePath(index), value.toInt() == Qt::Checked);
        return true;
    }

    void setChecked(const QString &path, bool checked)
    {
        if (checked)
            m_selection.selectPath(path);
        else
            m_selection.deselectPath(path);
        refreshAll();
    }

    // Every shown row may change state (folders above and below the changed one).
    void refreshAll()
    {
        // Starts at the model's root path, not at the folder the view shows, so the rows are up to
        // date when the root chooser switches.
        refreshBelow(index(rootPath()));
    }

private:
    void refreshBelow(const QModelIndex &parent)
    {
        // rowCount() covers only the rows the file system model has loaded so far, so the walk
        // does not read the whole disk. Rows loaded later ask data() for their state when they are
        // shown.
        const int rows = rowCount(parent);
        if (rows == 0)
            return;
        Q_EMIT dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {Qt::CheckStateRole});
        for (int r = 0; r < rows; ++r)
            refreshBelow(index(r, 0, parent));
    }

    RVFolderSelection &m_selection;
};

RVFoldersToBackupController::RVFoldersToBackupController(QWidget *parent)
    : QWidget(parent)
    , m_model(new RVFolderCheckModel(m_selection, this))
    , m_view(new QTreeView)
    , m_rootChooser(new QComboBox)
{
    setObjectName(QStringLiteral("foldersToBackupView"));
    // Only folders are listed, without "." and ".."; as QDir::Hidden is not set, hidden folders
    // don't appear.
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Blocks renaming and other edits of the file system. Check boxes still work, because
    // setData() handles their role before the base class sees it.
    m_model->setReadOnly(true);
    m_model->setRootPath(QStringLiteral("/"));
    m_view->setObjectName(QStringLiteral("foldersBrowser"));
    m_view->setModel(m_model);
    // Column 0 holds the name and the check box; the other columns of the file system model are
    // not needed.
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_view->hideColumn(c);
    m_view->header()->hide();
    m_rootChooser->setObjectName(QStringLiteral("foldersRootChooser"));
    m_rootChooser->addItem(RVAppStrings::text("Home Folder"), QDir::homePath());
    m_rootChooser->addItem(RVAppStrings::text("Computer"), QStringLiteral("/"));
    auto *chooserRow = new QHBoxLayout;
    chooserRow->addWidget(new QLabel(RVAppStrings::text("Show:")));
    chooserRow->addWidget(m_rootChooser);
    chooserRow->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(chooserRow);
    layout->addWidget(m_view);
    connect(m_rootChooser, &QComboBox::currentIndexChanged, this, [this] {
        m_view->setRootIndex(m_model->index(rootFolder()));
    });
    // The chooser got its first index while its items were added, before the signal was connected,
    // so the starting folder has to be set here by hand.
    m_view->setRootIndex(m_model->index(QDir::homePath()));
}

QString RVFoldersToBackupController::rootFolder() const
{
    return m_rootChooser->currentData().toString();
}

void RVFoldersToBackupController::setRootFolder(const QString &folder)
{
    const int i = m_rootChooser->findData(folder);
    // Only the two folders offered by the chooser can be set; any other leaves the view as it is.
    // The view itself is moved by the chooser's signal.
    if (i >= 0)
        m_rootChooser->setCurrentIndex(i);
}

RVFoldersToBackupController::~RVFoldersToBackupController() = default;

void RVFoldersToBackupController::setSelectedFolders(const RVBackupFilterArray &folders)
{
    m_selection.setSelectedFilters(folders);
    m_model->refreshAll();
    // Folders picked outside the home folder are shown where they are.
    const QString home = QDir::homePath();
    for (const auto &f : folders)
        if (const auto *directory = dynamic_cast<const RVDirectoryFilter *>(f.get())) {
            const QString folder = directory->coveredFolder();
            // The added slash keeps a sibling such as "/home/ab" from passing as part of
            // "/home/a". One folder outside is enough to switch to the whole computer, and nothing
            // here switches back.
            if (!folder.isEmpty() && folder != home && !folder.startsWith(home + QLatin1Char('/')))
                setRootFolder(QStringLiteral("/"));
        }
}

RVBackupFilterArray RVFoldersToBackupController::selectedFolders() const
{
    return m_selection.selectedFilters();
}

void RVFoldersToBackupController::setPathChecked(const QString &path, bool checked)
{
    m_model->setChecked(path, checked);
}

void RVFoldersToBackupController::revealPath(const QString &path)
{
    const QModelIndex index = m_model->index(path);
    if (!index.isValid())
        return;
    const QString root = rootFolder();
    // Has to come before expanding and scrolling, since the view can't show an item outside its
    // root.
    if (root != QLatin1String("/") && path != root && !path.startsWith(root + QLatin1Char('/')))
        setRootFolder(QStringLiteral("/"));
    // The parents are opened as well, because an expanded folder stays out of sight while one
    // above it is collapsed.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        m_view->expand(p);
    m_view->expand(index);
    m_view->scrollTo(index);
}
