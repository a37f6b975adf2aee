/*
 * Presents one exclusion rule as a row: a menu for the kind and a stack of pages with the entries
 * of that kind. setFilter() fills the widgets from a filter, and filter() reads them back and has
 * RVExclusionRules produce the result, so edits live in the widgets until someone asks. The row
 * does not act on a kind change or a removal beyond itself; it emits a signal and leaves the rest
 * to whoever listens.
 */
#include "app/Views/Setup/RVExclusionViewController.h"

#include "app/Core/RVAppStrings.h"
#include "kit/Filters/RVFileCategoryFilter.h"
#include "kit/Filters/RVFileSizeFilter.h"
#include "uikit/NSCatImage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>

RVExclusionViewController::RVExclusionViewController(QWidget *parent)
    : QWidget(parent)
    , m_kind(new QComboBox)
    , m_tabs(new QStackedWidget)
    , m_comparison(new QComboBox)
    , m_size(new QLineEdit)
    , m_unit(new QComboBox)
    , m_extensions(new QLineEdit)
    , m_remove(new QToolButton)
{
    setObjectName(QStringLiteral("exclusionView"));
    m_kind->setObjectName(QStringLiteral("exclusionTypePopupButton"));
    // The menu order has to match the Kind values 0, 1 and 2, because setKind() and
    // setHiddenEnabled() use the enum value as a position in the menu.
    m_kind->addItem(RVAppStrings::text("Size"), int(RVExclusionRules::Size));
    m_kind->addItem(RVAppStrings::text("Extension"), int(RVExclusionRules::Extension));
    m_kind->addItem(RVAppStrings::text("Hidden files and directories"), int(RVExclusionRules::Hidden));

    auto *size = new QWidget;
    size->setObjectName(QStringLiteral("size"));
    // The data value 1 means "less than" to filter(), while setFilter() chooses by position, so
    // position and data must stay equal.
    m_comparison->addItem(RVAppStrings::text("is greater than"), 0);
    m_comparison->addItem(RVAppStrings::text("is less than"), 1);
    m_size->setObjectName(QStringLiteral("sizeTextField"));
    m_size->setMaximumWidth(90);
    m_size->setMaxLength(20);
    // The unit is stored as its key, whatever the shown (translated) title.
    for (const QString &unit : RVExclusionRules::units())
        m_unit->addItem(RVAppStrings::text(unit), unit);
    // Position 1 in units() is MB, the unit a new row starts with.
    m_unit->setCurrentIndex(1);
    auto *sizeRow = new QHBoxLayout(size);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->addWidget(m_comparison);
    sizeRow->addWidget(m_size);
    sizeRow->addWidget(m_unit);
    sizeRow->addStretch(1);

    auto *extension = new QWidget;
    extension->setObjectName(QStringLiteral("extension"));
    m_extensions->setObjectName(QStringLiteral("excludedExtensionTextField"));
    m_extensions->setPlaceholderText(RVAppStrings::text("mp3, wav"));
    m_extensions->setMaxLength(1000);
    auto *extRow = new QHBoxLayout(extension);
    extRow->setContentsMargins(0, 0, 0, 0);
    extRow->addWidget(m_extensions);

    auto *hidden = new QLabel(RVAppStrings::text("Files and folders whose name begins with a dot"));
    hidden->setObjectName(QStringLiteral("hidden"));

    // The pages follow the order of the kind menu, whose index is used directly to choose the
    // page.
    m_tabs->addWidget(size);
    m_tabs->addWidget(extension);
    m_tabs->addWidget(hidden);

    m_remove->setObjectName(QStringLiteral("removeExclusion"));
    m_remove->setIcon(NSCatImage::themeIcon(QStringLiteral("list-remove")));
    m_remove->setText(QStringLiteral("-"));
    m_remove->setToolTip(RVAppStrings::text("Remove"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_kind);
    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_remove);

    // Connected only after the menu is filled: the first addItem() moves the index to 0 and would
    // otherwise emit kindChanged() from a half-built row. The page is switched before the signal,
    // so listeners find the row already showing its new kind.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_tabs->setCurrentIndex(index);
        Q_EMIT kindChanged();
    });
    connect(m_remove, &QToolButton::clicked, this, &RVExclusionViewController::removeRequested);
}

QString RVExclusionViewController::currentTab() const
{
    return m_tabs->currentWidget()->objectName();
}

RVExclusionRules::Kind RVExclusionViewController::kind() const
{
    return RVExclusionRules::Kind(m_kind->currentData().toInt());
}

void RVExclusionViewController::setKind(RVExclusionRules::Kind kind)
{
    // Choosing the kind already shown does not move the index, so no kindChanged() follows.
    m_kind->setCurrentIndex(int(kind));
}

void RVExclusionViewController::setHiddenEnabled(bool enabled)
{
    // A combo box uses a QStandardItemModel by default, which allows a single entry to be greyed
    // out. A row whose kind is already hidden keeps the entry enabled even when false is passed,
    // so its own current choice is never greyed.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_kind->model()))
        if (QStandardItem *item = model->item(RVExclusionRules::Hidden))
            item->setEnabled(enabled || kind() == RVExclusionRules::Hidden);
}

bool RVExclusionViewController::isHiddenEnabled() const
{
    if (auto *model = qobject_cast<QStandardItemModel *>(m_kind->model()))
        if (QStandardItem *item = model->item(RVExclusionRules::Hidden))
            return item->isEnabled();
    // With any other model setHiddenEnabled() has no effect, so the entry counts as available.
    return true;
}

void RVExclusionViewController::setFilter(const RVBackupFilterPtr &filter)
{
    m_filter = filter;
    if (!filter)
        return;
    // A null filter or one of a kind no row can show returns before any widget is touched, leaving
    // the former entries in place.
    const auto kind = RVExclusionRules::kindOfFilter(*filter);
    if (!kind)
        return;
    // If the kind differs from the one shown, this emits kindChanged() at once, so listeners run
    // before the fields below are filled.
    setKind(*kind);
    if (*kind == RVExclusionRules::Size) {
        const auto *f = static_cast<const RVFileSizeFilter *>(filter.get());
        m_comparison->setCurrentIndex(f->sizeIsLess() ? 1 : 0);
        m_size->setText(f->fileSize());
        // Looked up by key, since the titles are translated. findData() gives -1 for an unknown
        // unit, and the menu then keeps its present choice.
        const int unit = m_unit->findData(f->sizeUnit());
        if (unit >= 0)
            m_unit->setCurrentIndex(unit);
    } else if (*kind == RVExclusionRules::Extension) {
        const auto *f = static_cast<const RVFileCategoryFilter *>(filter.get());
        // The separator gives the form extensionsFromText() reads back: "mp3, wav" is split at the
        // comma and trimmed again.
        if (f->extensions() && !f->extensions()->isEmpty())
            m_extensions->setText(f->extensions()->join(QStringLiteral(", ")));
    }
}

// Size and extension rules are built anew on each call with a new instance id, so the result is
// not the object passed to setFilter(). Null means that the entries are invalid or that there is
// no hidden rule to be had.
RVBackupFilterPtr RVExclusionViewController::filter()
{
    RVBackupFilterPtr built;
    switch (kind()) {
    case RVExclusionRules::Size:
        built = RVExclusionRules::sizeRule(m_size->text(), m_comparison->currentData().toInt() == 1,
                                           m_unit->currentData().toString());
        break;
    case RVExclusionRules::Extension:
        built = RVExclusionRules::extensionRule(m_extensions->text());
        break;
    case RVExclusionRules::Hidden:
        built = RVExclusionRules::hiddenRule();
        if (built)
            built->setIsActive(true); // the list holds it switched off until a row asks for it
        break;
    }
    if (built)
        m_filter = built;
    return built;
}
