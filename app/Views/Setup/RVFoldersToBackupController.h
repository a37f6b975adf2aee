#pragma once
// A folder browser with a check box on every folder: checked folders are the picked ones
// (RVFolderSelection), unchecking a folder inside a picked one leaves it out of that one. Links
// are shown as they are and never followed when counting.

#include "app/Views/Setup/RVFolderSelection.h"

#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QTreeView;
class RVFolderCheckModel;

class RVFoldersToBackupController : public QWidget {
    Q_OBJECT
public:
    explicit RVFoldersToBackupController(QWidget *parent = nullptr);
    ~RVFoldersToBackupController() override;

    QWidget *foldersToBackupView() { return this; }
    void setSelectedFolders(const RVBackupFilterArray &folders);
    RVBackupFilterArray selectedFolders() const;
    RVFolderSelection &selection() { return m_selection; }
    // Checks or unchecks a folder, as a click on its box does.
    void setPathChecked(const QString &path, bool checked);
    // Shows `path` (expanding the folders above it); a path outside the home folder shows the
    // whole computer.
    void revealPath(const QString &path);
    QTreeView *browser() const { return m_view; }
    // What the browser starts from: the home folder (first) or the whole computer.
    QComboBox *rootChooser() const { return m_rootChooser; }
    QString rootFolder() const;
    void setRootFolder(const QString &folder);
    // Nothing to keep between runs on this platform.
    void saveTrackableOutlineViewState() {}

private:
    RVFolderSelection m_selection;
    RVFolderCheckModel *m_model;
    QTreeView *m_view;
    QComboBox *m_rootChooser;
};
