#pragma once
// The controller for choosing a folder that already holds backups: the same folder panel as
// the add controller and the same checks but the write test (a disk image is an external disk
// here too, since the add controller backed up to it); the settings carry no request about the
// product's path component, so the restore assistant looks both ways.

#include "RVVolumeAddController.h"

class RVVolumeReattachController : public RVVolumeAddController {
    Q_OBJECT
public:
    RVVolumeReattachController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                               QObject *parent = nullptr)
        : RVVolumeAddController(kind, std::move(strings), parent)
    {
        setInitialVersions(false, 0); // the backups found bring their own
    }

    RVDictionary deviceSettings() override { return RVVolumeBaseController::deviceSettings(); }

    void onReattachFrom() { runOpenPanel(); }

protected:
    FolderChecks folderChecks() const override { return {true, true, true, false}; }
    QString explanation() const override { return text("Choose the folder that holds your backups."); }
    QString folderLabel() const override { return text("Backups are in:"); }
    bool offersPlanOptions() const override { return false; }
    bool prepareFolder() override { return false; } // a folder that holds backups exists already
    void onFolderButton() override { onReattachFrom(); }
};
