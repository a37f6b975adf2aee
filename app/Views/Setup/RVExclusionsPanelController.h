#pragma once
// The exclusions sheet: rules (size, extensions, hidden files) on one tab, folders to leave
// out on the other. Done answers the complete new exclusion list: the built-in default rule,
// the rules, the folders, and every exclusion the sheet cannot show, unchanged (none is ever
// dropped). Cancel answers nothing.

#include "app/Views/Setup/RVFilterListSheet.h"

#include <optional>

class QPushButton;
class QTabWidget;
class RVExclusionsController;
class RVFoldersToBackupController;

class RVExclusionsPanelController : public RVFilterListSheet {
    Q_OBJECT
public:
    // exclusionsFromBackupWillCloseWithChanges:newExclusions:
    using Target = RVFilterListSheet::Target;

    static RVExclusionsPanelController *itemsToBackupUsingExclusions(const RVBackupFilterArray &exclusions,
                                                                      QWidget *window, Target target);

    void onDone() override;
    void onAddExclusion();
    void onRemoveExclusion();

    // Done's list without closing; none when a rule is not valid.
    std::optional<RVBackupFilterArray> newExclusions();

    RVExclusionsController *exclusionsController() const { return m_rules; }
    RVFoldersToBackupController *foldersController() const { return m_folders; }
    QTabWidget *exclusionsTabView() const { return m_tabs; }
    QPushButton *addExclusionButton() const { return m_add; }
    // The exclusions kept as they are (the default rule and kinds no tab shows).
    const RVBackupFilterArray &keptExclusions() const { return m_kept; }

private:
    RVExclusionsPanelController(const RVBackupFilterArray &exclusions, QWidget *window, Target target);

    RVBackupFilterArray m_kept;
    QTabWidget *m_tabs;
    RVExclusionsController *m_rules;
    RVFoldersToBackupController *m_folders;
    QPushButton *m_add;
    QPushButton *m_remove;
};
