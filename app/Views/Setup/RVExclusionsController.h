#pragma once
// The list of exclusion rules of the exclusions sheet: one row per size, extension or
// hidden-files rule; the hidden kind may stand in one row at most.

#include "kit/Filters/RVBackupFilter.h"

#include <QWidget>

#include <optional>

class QListWidget;
class RVExclusionViewController;

class RVExclusionsController : public QWidget {
    Q_OBJECT
public:
    explicit RVExclusionsController(QWidget *parent = nullptr);

    QWidget *exclusionsView() { return this; }
    // One row per filter a row can show; answers the filters that got no row.
    RVBackupFilterArray setSelectedExclusions(const RVBackupFilterArray &filters);
    // The rows' filters, or none when a row is not valid.
    std::optional<RVBackupFilterArray> selectedExclusions();
    RVExclusionViewController *addNewExclusion();
    void removeSelectedExclusion();
    void removeExclusion(RVExclusionViewController *row);
    // Whether a row makes the hidden-files rule.
    bool changeExclusion() const;

    int rowCount() const;
    RVExclusionViewController *row(int index) const;
    QListWidget *exclusionsTableView() const { return m_table; }

private:
    void updateHiddenKind();

    QListWidget *m_table;
};
