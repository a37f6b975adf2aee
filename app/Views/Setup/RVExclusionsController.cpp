/*
 * Manages a list of rule rows and stops the user from choosing the hidden-files kind in a second
 * row. setSelectedExclusions() rebuilds the rows from filters and hands back those that got none,
 * and selectedExclusions() reads the rows in list order. After a row is added, removed or changes
 * its kind, updateHiddenKind() looks through the rows again and sets the hidden entry in each.
 */
#include "app/Views/Setup/RVExclusionsController.h"

#include "app/Views/Setup/RVExclusionViewController.h"

#include <QListWidget>
#include <QVBoxLayout>

RVExclusionsController::RVExclusionsController(QWidget *parent)
    : QWidget(parent)
    , m_table(new QListWidget)
{
    setObjectName(QStringLiteral("exclusionsView"));
    m_table->setObjectName(QStringLiteral("exclusionsTableView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

int RVExclusionsController::rowCount() const
{
    return m_table->count();
}

RVExclusionViewController *RVExclusionsController::row(int index) const
{
    return qobject_cast<RVExclusionViewController *>(m_table->itemWidget(m_table->item(index)));
}

RVBackupFilterArray RVExclusionsController::setSelectedExclusions(const RVBackupFilterArray &filters)
{
    m_table->clear();
    RVBackupFilterArray others;
    for (const auto &f : filters) {
        if (!f)
            continue;
        if (!RVExclusionRules::kindOfFilter(*f)) {
            others.push_back(f);
            continue;
        }
        // kindOfFilter() has accepted the filter by now, so setFilter() will not ignore it and
        // leave an empty row.
        addNewExclusion()->setFilter(f);
    }
    updateHiddenKind();
    return others;
}

RVExclusionViewController *RVExclusionsController::addNewExclusion()
{
    auto *rowView = new RVExclusionViewController;
    // Giving the table as parent appends the item, which must happen before setItemWidget() can
    // place the row on it. The item does not take its height from the widget, hence the explicit
    // size hint.
    auto *item = new QListWidgetItem(m_table);
    item->setSizeHint(rowView->sizeHint());
    m_table->setItemWidget(item, rowView);
    connect(rowView, &RVExclusionViewController::kindChanged, this, &RVExclusionsController::updateHiddenKind);
    // The row is remembered by pointer, because its index shifts when rows above it are removed.
    connect(rowView, &RVExclusionViewController::removeRequested, this, [this, rowView] { removeExclusion(rowView); });
    updateHiddenKind();
    return rowView;
}

void RVExclusionsController::removeExclusion(RVExclusionViewController *rowView)
{
    for (int i = 0; i < m_table->count(); ++i)
        if (row(i) == rowView) {
            // takeItem() passes ownership of the item to the caller, so it has to be deleted here.
            delete m_table->takeItem(i);
            break;
        }
    updateHiddenKind();
}

void RVExclusionsController::removeSelectedExclusion()
{
    const int r = m_table->currentRow();
    // currentRow() is -1 when no row is current.
    if (r < 0)
        return;
    delete m_table->takeItem(r);
    updateHiddenKind();
}

bool RVExclusionsController::changeExclusion() const
{
    for (int i = 0; i < rowCount(); ++i)
        if (row(i)->kind() == RVExclusionRules::Hidden)
            return true;
    return false;
}

void RVExclusionsController::updateHiddenKind()
{
    const bool taken = changeExclusion();
    for (int i = 0; i < rowCount(); ++i)
        row(i)->setHiddenEnabled(!taken);
}

std::optional<RVBackupFilterArray> RVExclusionsController::selectedExclusions()
{
    RVBackupFilterArray out;
    for (int i = 0; i < rowCount(); ++i) {
        RVBackupFilterPtr f = row(i)->filter();
        // One invalid row refuses the whole list, so no rule is dropped silently. A list without
        // rows gives an empty array, which is a valid answer.
        if (!f)
            return std::nullopt;
        out.push_back(f);
    }
    return out;
}
