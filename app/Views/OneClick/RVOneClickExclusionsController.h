#pragma once
// The read-only list of what the one-click offer leaves out: each exclusion's name and a
// disabled check box showing whether it is active, sorted by name.

#include "app/Views/RVWindowController.h"
#include "kit/Filters/RVBackupFilter.h"

class QTableWidget;

class RVOneClickExclusionsController : public RVWindowController {
    Q_OBJECT
public:
    // A sheet on `window`, or a window of its own without one.
    static RVOneClickExclusionsController *displayExclusionsPanel(QWidget *window, const RVBackupFilterArray &exclusions);
    QTableWidget *exclusionsTable() const { return m_table; }

private:
    RVOneClickExclusionsController(QWidget *window, const RVBackupFilterArray &exclusions);
    RVBackupFilterArray m_exclusions;
    QTableWidget *m_table;
};
