/*
 * Fills the whole panel once, in the constructor, from its own copy of the filters; the table is
 * never read back. displayExclusionsPanel() is the way in, because the constructor is private: it
 * makes the panel, shows it and hands the pointer back to the caller. The OK button leads to the
 * base class's closeWindow().
 */
#include "app/Views/OneClick/RVOneClickExclusionsController.h"

#include "app/Core/RVAppStrings.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

RVOneClickExclusionsController *RVOneClickExclusionsController::displayExclusionsPanel(QWidget *window,
                                                                                        const RVBackupFilterArray &exclusions)
{
    auto *panel = new RVOneClickExclusionsController(window, exclusions);
    panel->showPanel();
    return panel;
}

RVOneClickExclusionsController::RVOneClickExclusionsController(QWidget *window, const RVBackupFilterArray &exclusions)
    : RVWindowController(window)
    , m_exclusions(exclusions)
    , m_table(new QTableWidget(0, 2, this))
{
    setObjectName(QStringLiteral("oneClickExclusionsPanel"));
    setWindowTitle(RVAppStrings::text("Items Not Backed Up"));
    m_table->setObjectName(QStringLiteral("exclusionsTable"));
    m_table->setHorizontalHeaderLabels({RVAppStrings::text("Excluded Items"), RVAppStrings::text("Exclude")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setRowCount(int(m_exclusions.size()));
    // A null filter still gets its row, with an empty name and an unchecked box, so the row count
    // set above matches the array.
    for (int i = 0; i < int(m_exclusions.size()); ++i) {
        const RVBackupFilterPtr &filter = m_exclusions[size_t(i)];
        auto *name = new QTableWidgetItem(filter ? filter->name() : QString());
        if (filter && !filter->longDescription().isEmpty())
            name->setToolTip(filter->longDescription());
        auto *active = new QTableWidgetItem;
        // Shown, never changed here.
        active->setFlags(Qt::ItemIsUserCheckable);
        // Leaving out ItemIsEnabled greys the box and stops clicks; the state can still be set
        // from code.
        active->setCheckState(filter && filter->isActive() ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(i, 0, name);
        m_table->setItem(i, 1, active);
    }
    // Sorting comes on only after the rows are filled. With it on, setItem() for the name could
    // move the row at once, and the check box meant for row i would land beside another name. From
    // here on a row number no longer tells the index in m_exclusions.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(0, Qt::AscendingOrder);
    auto *text = new QLabel(RVAppStrings::text("These files are not backed up by the one-click backup:"), this);
    text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RVOneClickExclusionsController::closeWindow);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);
    resize(420, 300);
}
