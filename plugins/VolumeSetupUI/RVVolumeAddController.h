#pragma once
// The controller for a new destination: the user chooses a folder; the check then proves the
// folder exists, lies on a volume of the plug-in's kind and can be written and read. Its
// settings ask the device to make the plan's folder directly in the chosen folder.

#include "RVVolumeBaseController.h"

#include <QFileDialog>

class RVVolumeAddController : public RVVolumeBaseController {
    Q_OBJECT
public:
    RVVolumeAddController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                          QObject *parent = nullptr);

    RVDictionary deviceSettings() override;

    // Opens the folder panel as a sheet on the view's window.
    void onBackupFilesTo();
    // The panel ended: on acceptance the first path becomes the folder and its volume's mount
    // point (looked up off the window's thread) the mount path; otherwise nothing changes.
    void openPanelDidEnd(int returnCode, const QStringList &paths);
    QFileDialog *openPanel() const { return m_openPanel; }

protected:
    FolderChecks folderChecks() const override { return {true, true, true, true}; }
    bool hasFolderButton() const override { return true; }
    bool prepareFolder() override;
    void onFolderButton() override { onBackupFilesTo(); }
    // Opens the panel; `reattach` words it for a folder that holds backups.
    void runOpenPanel();

private:
    QPointer<QFileDialog> m_openPanel;
};
