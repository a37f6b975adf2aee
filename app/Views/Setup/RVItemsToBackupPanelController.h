#pragma once
// The items-to-back-up sheet: smart picks on one tab, a folder browser on the other; Done
// answers the chosen picks followed by the chosen folders, Cancel answers nothing.

#include "app/Views/RVWindowController.h"
#include "kit/Filters/RVBackupFilter.h"

#include <QPointer>

#include <functional>

#include <QMessageBox>
class QTabWidget;
class RVFoldersToBackupController;
class RVSmartPicksController;

class RVItemsToBackupPanelController : public RVWindowController {
    Q_OBJECT
public:
    // itemsToBackupWillCloseWithChanges:newInclusions:
    using Target = std::function<void(bool changes, const RVBackupFilterArray &inclusions)>;

    // Opens the sheet on `window` (a free window when null).
    static RVItemsToBackupPanelController *itemsToBackupUsingInclusions(const RVBackupFilterArray &inclusions,
                                                                        QWidget *window, Target target,
                                                                        const QString &smartPicksPlistName);

    void onDone();
    void onCancel();

    RVSmartPicksController *smartPicksController() const { return m_smartPicks; }
    RVFoldersToBackupController *foldersToBackupController() const { return m_folders; }
    QTabWidget *inclusionsTabView() const { return m_tabs; }
    QMessageBox *alert() const { return m_alert; }

protected:
    bool windowShouldClose() override;

private:
    RVItemsToBackupPanelController(const RVBackupFilterArray &inclusions, QWidget *window, Target target,
                                   const QString &smartPicksPlistName);

    Target m_target;
    bool m_answered = false;
    QTabWidget *m_tabs;
    RVSmartPicksController *m_smartPicks;
    RVFoldersToBackupController *m_folders;
    QPointer<QMessageBox> m_alert;
};
