/*
 * Keeps the list of source groups and an outline that mirrors it, one top-level row per group in
 * the same order. Bare sources from the sheet are wrapped into groups, sorted, drawn by the
 * subclass's fillRow and handed to the background tally, whose results go into the size and files
 * columns. A box switched by the user goes to the subclass's includeChanged; m_filling mutes that
 * path while the code itself writes to rows. The list can be set before the view exists, and the
 * outline is filled when the view is built.
 */
#include "RVSelectPhotoSourcesController.h"

#include "RVPhotoSources.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "platform/logging/RVLogger.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

RVSelectPhotoSourcesController::RVSelectPhotoSourcesController(QString smartPicksName, QString qualifierFormat,
                                                               QObject *parent)
    : QObject(parent), m_smartPicksName(std::move(smartPicksName)), m_qualifierFormat(std::move(qualifierFormat))
{
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setInterval(2000);
    connect(m_statisticsTimer, &QTimer::timeout, this, &RVSelectPhotoSourcesController::statisticsUpdateTimer);
    // New counts redraw the two columns at once, but the scanning text is set in
    // statisticsUpdateTimer and so waits for the next tick.
    connect(&m_fileTally, &RVPhotoSourceTally::updated, this, &RVSelectPhotoSourcesController::refreshCounts);
}

RVSelectPhotoSourcesController::~RVSelectPhotoSourcesController()
{
    // The jobs are stopped before the view goes. The QPointer is null when a parent widget has
    // already deleted the view, and deleting null does nothing.
    m_fileTally.stopAllTallyJobs();
    delete m_view.data();
}

QWidget *RVSelectPhotoSourcesController::selectItemsToBackupView()
{
    if (m_view)
        return m_view;
    m_view = new QWidget;
    m_view->setObjectName(QStringLiteral("RVSelectPhotoSourcesView"));
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_outline = new QTreeWidget(m_view);
    m_outline->setObjectName(QStringLiteral("inclusionsOutline"));
    m_outline->setColumnCount(5);
    m_outline->setHeaderLabels({QString(), QString(), RVAppStrings::text("Photos from"), RVAppStrings::text("Size"),
                                RVAppStrings::text("Files")});
    m_outline->header()->setSectionResizeMode(BackupItemColumn, QHeaderView::Stretch);
    m_outline->header()->setStretchLastSection(false);
    m_outline->setColumnWidth(IncludeColumn, 44);
    m_outline->setColumnWidth(ImageColumn, 24);
    m_outline->setColumnWidth(TotalSizeColumn, 90);
    m_outline->setColumnWidth(FilesColumn, 70);
    m_outline->setRootIsDecorated(true);
    m_outline->setTextElideMode(Qt::ElideMiddle);
    m_outline->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_outline);
    auto *buttons = new QHBoxLayout;
    m_addImagesButton = new QPushButton(QStringLiteral("+"), m_view);
    m_addImagesButton->setObjectName(QStringLiteral("addImagesButton"));
    m_addImagesButton->setToolTip(RVAppStrings::text("Add photos"));
    m_removeSelectedItem = new QPushButton(QStringLiteral("\u2212"), m_view);
    m_removeSelectedItem->setObjectName(QStringLiteral("removeSelectedItem"));
    m_removeSelectedItem->setToolTip(RVAppStrings::text("Remove the selected photos"));
    m_scanningText = new QLabel(m_view);
    m_scanningText->setObjectName(QStringLiteral("scanningText"));
    buttons->addWidget(m_addImagesButton);
    buttons->addWidget(m_removeSelectedItem);
    buttons->addStretch();
    buttons->addWidget(m_scanningText);
    layout->addLayout(buttons);
    connect(m_addImagesButton, &QPushButton::clicked, this, &RVSelectPhotoSourcesController::onAddImages);
    connect(m_removeSelectedItem, &QPushButton::clicked, this, &RVSelectPhotoSourcesController::onRemoveSelectedItem);
    connect(m_outline, &QTreeWidget::itemSelectionChanged, this, &RVSelectPhotoSourcesController::selectionChanged);
    connect(m_outline, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *row, int column) {
        // itemChanged also fires for writes made by the code and for the text columns; what is
        // left after this test is a box switched by the user.
        if (m_filling || column != IncludeColumn)
            return;
        // An exception must not travel through Qt's event handling, so it ends here, and the
        // redraw shows what the filters really hold.
        try {
            includeChanged(row, row->checkState(IncludeColumn) == Qt::Checked);
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("a change of a photo source could not be made"));
            reloadOutline();
        }
    });
    reloadOutline();
    return m_view;
}

void RVSelectPhotoSourcesController::setInclusions(const RVBackupFilterArray &inclusions)
{
    m_inclusions = inclusions;
    // A stable sort, so groups with equal names keep the order they came in.
    std::stable_sort(m_inclusions.begin(), m_inclusions.end(), [](const RVBackupFilterPtr &a, const RVBackupFilterPtr &b) {
        return QString::localeAwareCompare(a->name(), b->name()) < 0;
    });
    // Names and descriptions follow the smart-pick list (a translated list renames them).
    for (const RVBackupFilterPtr &group : m_inclusions) {
        for (const RVBackupFilterPtr &filter : group->children()) {
            // A source that is not in the smart-pick list is not found and keeps its name. The
            // filters are held by pointer, so the new names also show wherever else the same
            // filters are used.
            if (const RVBackupFilterPtr pick = RVSelectionResources::filterByInstanceId(filter->instanceId(), m_smartPicksName)) {
                filter->setName(pick->name());
                filter->setLongDescription(pick->longDescription());
                group->setName(pick->name());
            }
        }
    }
    reloadOutline();
    m_fileTally.setInclusions(m_inclusions);
    statisticsUpdateTimer();
}

void RVSelectPhotoSourcesController::startStatistics()
{
    m_statisticsTimer->start();
}

void RVSelectPhotoSourcesController::close()
{
    // Stops the tick alone; counting that is under way is ended by stopFileTally or the
    // destructor.
    m_statisticsTimer->stop();
}

void RVSelectPhotoSourcesController::stopFileTally()
{
    m_fileTally.stopAllTallyJobs();
}

void RVSelectPhotoSourcesController::itemsToBackupWillCloseWithChanges(bool changed, const RVBackupFilterArray &newInclusions)
{
    if (!changed)
        return;
    // newInclusions must be bare sources, as sources() returns them: groups passed here would be
    // wrapped a second time. The whole list is replaced, so sources to be kept must be among them.
    setInclusions(RVPhotoSources::wrapSources(newInclusions, m_qualifierFormat));
}

RVBackupFilterArray RVSelectPhotoSourcesController::sources() const
{
    RVBackupFilterArray out;
    for (const RVBackupFilterPtr &group : m_inclusions)
        if (!group->children().empty())
            out.push_back(group->children().front());
    return out;
}

void RVSelectPhotoSourcesController::onAddImages()
{
    // The sheet answers through a callback, which may come after this controller is gone; the
    // guard is null then and the answer is dropped.
    QPointer<RVSelectPhotoSourcesController> guard(this);
    RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
        sources(), m_view ? m_view->window() : nullptr,
        [guard](bool changes, const RVBackupFilterArray &chosen) {
            if (guard)
                guard->itemsToBackupWillCloseWithChanges(changes, chosen);
        },
        m_smartPicksName);
}

void RVSelectPhotoSourcesController::onRemoveSelectedItem()
{
    if (!m_outline)
        return;
    const QList<QTreeWidgetItem *> selected = m_outline->selectedItems();
    if (selected.isEmpty() || selected.first()->parent())
        return;
    // Looked up before the list changes, because the lookup rests on row i standing for
    // m_inclusions[i], and the reload below deletes the row.
    const RVBackupFilterPtr group = groupOfRow(selected.first());
    m_inclusions.erase(std::remove(m_inclusions.begin(), m_inclusions.end(), group), m_inclusions.end());
    reloadOutline();
    statisticsUpdateTimer();
}

RVBackupFilterPtr RVSelectPhotoSourcesController::groupOfRow(QTreeWidgetItem *row) const
{
    if (!row || !m_outline)
        return nullptr;
    // A row at any depth is traced up to its top-level row, whose index is also the index of the
    // group. For this to hold, whoever changes m_inclusions must reload the outline.
    while (row->parent())
        row = row->parent();
    const int index = m_outline->indexOfTopLevelItem(row);
    return index >= 0 && index < int(m_inclusions.size()) ? m_inclusions.at(size_t(index)) : nullptr;
}

void RVSelectPhotoSourcesController::reloadOutline()
{
    if (!m_outline)
        return;
    m_filling = true;
    m_outline->clear();
    // The keys are pointers to the rows just deleted; if kept, one could match a new row at the
    // same address.
    m_rowFilters.clear();
    for (const RVBackupFilterPtr &group : m_inclusions) {
        auto *row = new QTreeWidgetItem(m_outline);
        fillRow(row, group);
    }
    m_filling = false;
    refreshCounts();
    // The rebuilt rows are not selected, so the state of the remove button has to be worked out
    // again.
    selectionChanged();
}

void RVSelectPhotoSourcesController::showCheck(QTreeWidgetItem *row, bool on, bool enabled)
{
    // Saved and put back rather than set to false, because reloadOutline gets here through fillRow
    // in the middle of a fill: clearing the flag there would let later writes pass as clicks.
    const bool filling = m_filling;
    m_filling = true;
    // A box that is not switchable here is still drawn, with its state.
    row->setFlags(enabled ? row->flags() | Qt::ItemIsUserCheckable : row->flags() & ~Qt::ItemIsUserCheckable);
    row->setCheckState(IncludeColumn, on ? Qt::Checked : Qt::Unchecked);
    m_filling = filling;
}

QString RVSelectPhotoSourcesController::totalSizeText(const RVBackupFilterPtr &group) const
{
    const RVPhotoSourceTally::Count count = m_fileTally.countFor(group);
    // An ellipsis stands in until the count is done, so a partial sum is not taken for the final
    // one.
    return count.done ? RVConversionUtilities::dataSizeToString(double(count.bytes)) : QStringLiteral("\u2026");
}

QString RVSelectPhotoSourcesController::filesText(const RVBackupFilterPtr &group) const
{
    const RVPhotoSourceTally::Count count = m_fileTally.countFor(group);
    return count.done ? QString::number(count.files) : QStringLiteral("\u2026");
}

void RVSelectPhotoSourcesController::refreshCounts()
{
    if (!m_outline)
        return;
    const bool filling = m_filling;
    m_filling = true;
    for (int i = 0; i < m_outline->topLevelItemCount() && i < int(m_inclusions.size()); ++i) {
        QTreeWidgetItem *row = m_outline->topLevelItem(i);
        const RVBackupFilterPtr group = m_inclusions.at(size_t(i));
        row->setText(TotalSizeColumn, totalSizeText(group));
        row->setText(FilesColumn, filesText(group));
        row->setToolTip(TotalSizeColumn, row->text(TotalSizeColumn));
        row->setToolTip(FilesColumn, row->text(FilesColumn));
    }
    m_filling = filling;
}

int RVSelectPhotoSourcesController::scanningState() const
{
    if (m_inclusions.empty())
        return 0;
    return m_fileTally.isScanning() ? 1 : 2;
}

void RVSelectPhotoSourcesController::statisticsUpdateTimer()
{
    refreshCounts();
    if (!m_scanningText)
        return;
    const int state = scanningState();
    m_scanningText->setText(state == 1 ? RVAppStrings::text("Counting photos...") : QString());
}

void RVSelectPhotoSourcesController::selectionChanged()
{
    // The button is created after the outline, so once it exists m_outline can be used without a
    // test of its own.
    if (!m_removeSelectedItem)
        return;
    const QList<QTreeWidgetItem *> selected = m_outline->selectedItems();
    m_removeSelectedItem->setEnabled(!selected.isEmpty() && !selected.first()->parent());
}
