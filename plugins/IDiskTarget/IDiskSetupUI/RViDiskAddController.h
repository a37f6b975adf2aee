#pragma once
// The settings controller of a new online-disk destination: the "Choose…" button checks the
// account (without blocking the window) and then opens the folder browser, whose choice becomes
// the destination folder. Its settings put the plan's folder straight into the chosen folder.

#include "RViDiskBaseController.h"

class RViDiskBrowserController;

class RViDiskAddController : public RViDiskBaseController {
    Q_OBJECT
public:
    // A new plan keeps older versions unless the user turns them off.
    explicit RViDiskAddController(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr)
        : RViDiskBaseController(std::move(strings), parent)
    {
        setVersions(true, RVDefaultNumberOfVersions);
    }

    RVDictionary deviceSettings() override;
    // The button's action.
    void onBackupFilesTo() { startAccountCheck(true); }
    // The browser of the last choice while it is open (null otherwise).
    RViDiskBrowserController *browser() const;
    // The browser's answer: a path becomes the destination folder; null (cancelled) changes nothing.
    void iDiskBrowserWillCloseWithPath(const QString &path);

protected:
    bool hasChooseButton() const override { return true; }
    void openBrowser() override;

private:
    QPointer<RViDiskBrowserController> m_browser;
};
