/*
 * Shows a filter list as a tree with check boxes and keeps the boxes in step with the filters'
 * active state. The constructor gathers the rows in m_rows; rebuild() draws them and records in
 * m_items which filter belongs to which tree item. A click reaches onItemChanged(), passes through
 * setFilterChecked() to the tree rules, and refreshChecks() then brings the boxes up to date. The
 * filters hold the state: selectedFilters() reads them, not the boxes. m_updating marks changes
 * made by the code itself, so they are not taken for clicks.
 */
#include "app/Views/Setup/RVSmartPicksController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVFilterImageProvider.h"
#include "app/Views/Setup/RVFilterTreeRules.h"
#include "app/Views/Setup/RVQuickPicksProvider.h"
#include "app/Views/Setup/RVSelectionResources.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVQuickPickFilter.h"
#include "uikit/RVMessageBox.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
enum Column { Checked = 0, Item = 1 };

bool isQuickPick(const RVBackupFilterPtr &f)
{
    return f && f->filterClassId() == RVQuickPickFilter::classId();
}
} // namespace

// Filters with these ids are shown but cannot be switched: addItem() leaves out the checkable flag
// and setFilterChecked() refuses them. The third is the id that
// RVSelectionResources::defaultExclusionInstanceId() returns.
bool RVSmartPicksController::isLockedId(const QString &instanceId)
{
    static const QStringList locked = {QStringLiteral("1199683E-1B32-4FA3-81B7-F430E8CAAC2C"),
                                       QStringLiteral("20F0B286-FAA4-42EE-B435-4E3E1D4FA1CA"),
                                       QStringLiteral("E5470517-3DDD-48F5-A08F-7554564BE056"),
                                       QStringLiteral("59A80F3F-82AB-4E1B-A5AD-512D662C9BAF")};
    return locked.contains(instanceId);
}

// Quick picks come first, then names regardless of case, so a quick pick "Zoo" stands before
// another filter "apple". Equal names compare as neither before the other, and stable_sort keeps
// them in their earlier order.
bool RVSmartPicksController::sortsBefore(const RVBackupFilterPtr &a, const RVBackupFilterPtr &b)
{
    const bool qa = isQuickPick(a), qb = isQuickPick(b);
    if (qa != qb)
        return qb;
    return QString::compare(a->name(), b->name(), Qt::CaseInsensitive) < 0;
}

RVSmartPicksController::RVSmartPicksController(const QString &plistName, QWidget *parent)
    : QWidget(parent)
    , m_plistName(plistName)
    , m_outline(new QTreeWidget)
{
    setObjectName(QStringLiteral("smartPicksView"));
    m_outline->setObjectName(QStringLiteral("smartPicksOutline"));
    m_outline->setColumnCount(2);
    m_outline->setHeaderHidden(true);
    m_outline->header()->setSectionResizeMode(Item, QHeaderView::Stretch);
    m_outline->header()->setStretchLastSection(true);
    m_outline->setColumnWidth(Checked, 56);
    m_outline->setIconSize(QSize(32, 32));
    m_outline->setUniformRowHeights(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_outline);
    connect(m_outline, &QTreeWidget::itemChanged, this, &RVSmartPicksController::onItemChanged);

    const bool exclusions = plistName == QLatin1String("Exclusions");
    for (const auto &f : RVSelectionResources::filtersFromList(plistName)) {
        // The two whole-library picks are not offered from the list; they appear only when
        // setSelectedFilters() brings them in from a plan.
        if (f->instanceId() == musicPickId() || f->instanceId() == picturesPickId())
            continue;
        // The "Exclusions" list keeps only entries that are not inclusions, and any other list
        // keeps only inclusions. For an inclusion in "SmartPicks" this compares true with false,
        // so it stays.
        if (f->isInclusion() == exclusions)
            continue;
        // A pick of a folder that this user does not have is not offered.
        const auto *directory = dynamic_cast<const RVDirectoryFilter *>(f.get());
        // Empty for filters of other kinds, which the folder test below therefore lets through.
        const QString folder = directory ? directory->coveredFolder() : QString();
        if (!exclusions && !folder.isEmpty() && !QFileInfo(folder).isDir())
            continue;
        m_rows.push_back(f);
    }
    // The provider is given the rows gathered so far, so this has to follow the loop, and the sort
    // has to follow both.
    if (plistName == QLatin1String("SmartPicks"))
        for (const auto &q : RVQuickPicksProvider::sharedInstance().installedQuickPicks(m_rows))
            m_rows.push_back(q);
    std::stable_sort(m_rows.begin(), m_rows.end(), sortsBefore);
    rebuild();
}

void RVSmartPicksController::rebuild()
{
    // Filling in texts, flags and check states makes the tree emit itemChanged; with the flag set,
    // onItemChanged() ignores it.
    m_updating = true;
    m_outline->clear();
    // The keys point to items that clear() has just deleted, so they must go as well.
    m_items.clear();
    for (const auto &f : m_rows)
        addItem(nullptr, f);
    m_updating = false;
}

void RVSmartPicksController::addItem(QTreeWidgetItem *parent, const RVBackupFilterPtr &filter)
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_outline);
    m_items.insert(item, filter);
    const QString description = filter->longDescription();
    item->setText(Item, description.isEmpty() ? filter->name() : filter->name() + QLatin1Char('\n') + description);
    item->setToolTip(Item, description);
    item->setIcon(Item, RVFilterImageProvider::sharedInstance().imageForFilter(filter.get()));
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (filter->isEditable() && !isLockedId(filter->instanceId()))
        flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    // Set for locked filters too: they show their state although it cannot be clicked.
    item->setCheckState(Checked, filter->isActive() ? Qt::Checked : Qt::Unchecked);
    // A copy is sorted, so the order of the children inside the filter does not change.
    std::vector<RVBackupFilterPtr> children(filter->children().begin(), filter->children().end());
    std::stable_sort(children.begin(), children.end(), sortsBefore);
    for (const auto &child : children)
        if (child)
            addItem(item, child);
}

QTreeWidgetItem *RVSmartPicksController::itemForFilter(const RVBackupFilterPtr &filter) const
{
    // Looks for the same object, not an equal one. Once setSelectedFilters() has swapped a row for
    // the plan's filter, the earlier object is no longer found.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        if (it.value() == filter)
            return it.key();
    return nullptr;
}

// Goes through the whole tree, children included, because the tree rules may change more filters
// than the one clicked.
void RVSmartPicksController::refreshChecks()
{
    m_updating = true;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const Qt::CheckState state = it.value()->isActive() ? Qt::Checked : Qt::Unchecked;
        if (it.key()->checkState(Checked) != state)
            it.key()->setCheckState(Checked, state);
    }
    m_updating = false;
}

void RVSmartPicksController::setSelectedFilters(const RVBackupFilterArray &filters)
{
    for (const auto &given : filters) {
        if (!given)
            continue;
        bool replaced = false;
        for (auto &row : m_rows)
            if (row->isEqual(*given)) {
                // The plan's own object takes the place of the equal row, so later checks act on
                // the plan's filter and its children. Only the first equal row is swapped, and
                // rows without a match keep their state.
                row = given;
                replaced = true;
                break;
            }
        // A plan's filter with no pick here (a quick pick no longer installed, or one of the
        // whole-library picks) is kept as a row of its own, so Done never drops it.
        if (!replaced)
            m_rows.push_back(given);
    }
    // The rows are not sorted again, so the ones added above stand at the end. The tree has to be
    // redrawn because m_items still refers to the replaced filters.
    rebuild();
}

// Only the top rows are returned; a child filter is reached through the children() of its row.
RVBackupFilterArray RVSmartPicksController::selectedFilters() const
{
    RVBackupFilterArray out;
    for (const auto &row : m_rows)
        if (row->isActive())
            out.push_back(row);
    return out;
}

void RVSmartPicksController::noteSlowPick(const RVBackupFilterPtr &filter)
{
    bool *flag = nullptr;
    if (filter->instanceId() == picturesPickId())
        flag = &m_allMyPicturesWasSelected;
    else if (filter->instanceId() == musicPickId())
        flag = &m_allMyMusicWasSelected;
    // Each of the two picks warns once: its flag stays set, so unchecking and checking it again
    // opens no second box.
    if (!flag || *flag)
        return;
    *flag = true;
    ++m_warningsShown;
    auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("Warning"),
                                QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("slowDownAlert"));
    box->setInformativeText(RVAppStrings::text(
        "This SmartPicks will scan all directories on your Mac. Choosing this SmartPicks may cause backup process to "
        "take a very long time and slow down your Mac."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // open() returns at once and no answer is awaited, so the pick stays checked however the box
    // is closed.
    box->open();
    m_warning = box;
}

bool RVSmartPicksController::setFilterChecked(const RVBackupFilterPtr &filter, bool checked)
{
    if (!filter || !filter->isEditable() || isLockedId(filter->instanceId())) {
        // The box on screen may already have changed; refreshing sets it back to the state of the
        // filter.
        refreshChecks();
        return false;
    }
    if (checked) {
        RVFilterTreeRules::check(filter);
        // The parents are looked at too, so checking a single child within the pictures or music
        // pick also brings up the warning.
        for (RVBackupFilterPtr p = filter->parent(); p; p = p->parent())
            noteSlowPick(p);
        noteSlowPick(filter);
    } else {
        RVFilterTreeRules::uncheck(filter);
    }
    refreshChecks();
    return true;
}

void RVSmartPicksController::onItemChanged(QTreeWidgetItem *item, int column)
{
    if (m_updating || column != Checked)
        return;
    const RVBackupFilterPtr f = m_items.value(item);
    // itemChanged does not say what changed in the item, so the box is compared with the filter;
    // only a difference is passed on.
    if (f && (item->checkState(Checked) == Qt::Checked) != f->isActive())
        setFilterChecked(f, item->checkState(Checked) == Qt::Checked);
}
