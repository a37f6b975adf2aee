#include "app/Views/Setup/RVFoldersToBackupController.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

// The file system's folders with the picked state as their check box.
class RVFolderCheckModel : public QFileSystemModel {
public:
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
        if (role == Qt::CheckStateRole && index.column() == 0)
            return m_selection.isSelectedPath(filePath(index)) ? Qt::Checked : Qt::Unchecked;
        return QFileSystemModel::data(index, role);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != 0)
            return QFileSystemModel::setData(index, value, role);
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
        refreshBelow(index(rootPath()));
    }

private:
    void refreshBelow(const QModelIndex &parent)
    {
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
{
    setObjectName(QStringLiteral("foldersToBackupView"));
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_model->setReadOnly(true);
    m_model->setRootPath(QStringLiteral("/"));
    m_view->setObjectName(QStringLiteral("foldersBrowser"));
    m_view->setModel(m_model);
    m_view->setRootIndex(m_model->index(QStringLiteral("/")));
    for (int c = 1; c < m_model->columnCount(); ++c)
        m_view->hideColumn(c);
    m_view->header()->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    revealPath(QDir::homePath());
}

RVFoldersToBackupController::~RVFoldersToBackupController() = default;

void RVFoldersToBackupController::setSelectedFolders(const RVBackupFilterArray &folders)
{
    m_selection.setSelectedFilters(folders);
    m_model->refreshAll();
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
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        m_view->expand(p);
    m_view->expand(index);
    m_view->scrollTo(index);
}
