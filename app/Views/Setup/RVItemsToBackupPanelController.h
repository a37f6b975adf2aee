#pragma once
// The items-to-back-up sheet: smart picks on one tab, a folder browser on the other; Done
// answers the chosen picks followed by the chosen folders, Cancel answers nothing.

#include "app/Views/Setup/RVFilterListSheet.h"

class QTabWidget;
class RVFoldersToBackupController;
class RVSmartPicksController;

class RVItemsToBackupPanelController : public RVFilterListSheet {
    Q_OBJECT
public:
    // itemsToBackupWillCloseWithChanges:newInclusions:
    using Target = RVFilterListSheet::Target;

    // Opens the sheet on `window` (a free window when null).
    static RVItemsToBackupPanelController *itemsToBackupUsingInclusions(const RVBackupFilterArray &inclusions,
                                                                        QWidget *window, Target target,
                                                                        const QString &smartPicksPlistName);

    void onDone() override;
    void onCancel() override;

    RVSmartPicksController *smartPicksController() const { return m_smartPicks; }
    RVFoldersToBackupController *foldersToBackupController() const { return m_folders; }
    QTabWidget *inclusionsTabView() const { return m_tabs; }

private:
    RVItemsToBackupPanelController(const RVBackupFilterArray &inclusions, QWidget *window, Target target,
                                   const QString &smartPicksPlistName);

    QTabWidget *m_tabs;
    RVSmartPicksController *m_smartPicks;
    RVFoldersToBackupController *m_folders;
};
