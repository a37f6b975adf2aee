/*
 * Runs a sheet that edits a complete exclusion list. The constructor shares the incoming filters
 * out between the folder tab, the rule rows and m_kept, and newExclusions() joins the three parts
 * again. onDone() passes the result to answer() only if every rule row is valid; otherwise it
 * shows an alert and returns, and the entries stay as they were typed.
 */
#include "app/Views/Setup/RVExclusionsPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVExclusionsController.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "uikit/NSCatImage.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// The constructor is private, so sheets are opened through here, and the caller receives one that
// has already been told to show itself.
RVExclusionsPanelController *RVExclusionsPanelController::itemsToBackupUsingExclusions(const RVBackupFilterArray &exclusions,
                                                                                       QWidget *window, Target target)
{
    auto *panel = new RVExclusionsPanelController(exclusions, window, std::move(target));
    panel->showPanel();
    return panel;
}

RVExclusionsPanelController::RVExclusionsPanelController(const RVBackupFilterArray &exclusions, QWidget *window, Target target)
    : RVFilterListSheet(window, std::move(target))
    , m_tabs(new QTabWidget)
    , m_rules(new RVExclusionsController)
    , m_folders(new RVFoldersToBackupController)
    , m_add(new QPushButton(NSCatImage::themeIcon(QStringLiteral("list-add")), RVAppStrings::text("Add Rule")))
    , m_remove(new QPushButton(NSCatImage::themeIcon(QStringLiteral("list-remove")), RVAppStrings::text("Remove Rule")))
{
    setObjectName(QStringLiteral("exclusionsPanel"));
    setWindowTitle(RVAppStrings::text("Exclusions"));
    m_tabs->setObjectName(QStringLiteral("exclusionsTabView"));
    m_tabs->addTab(m_rules, RVAppStrings::text("Rules"));
    m_tabs->addTab(m_folders, RVAppStrings::text("Folders"));
    m_add->setObjectName(QStringLiteral("addExclusionButton"));
    m_remove->setObjectName(QStringLiteral("removeExclusionButton"));

    // Folders to the browser; the rules a row can show to the list; everything else (the
    // default rule, and kinds no tab can show) is kept and handed back unchanged.
    RVBackupFilterArray folders, rules;
    // The sorting takes two steps: splitFolders() separates the folders, then
    // setSelectedExclusions() returns those of the remaining filters that got no row. Given a
    // folder, a size rule and a category rule with file types, the first goes to the browser, the
    // second becomes a row and the third lands in m_kept.
    splitFolders(exclusions, folders, rules);
    m_kept = m_rules->setSelectedExclusions(rules);
    m_folders->setSelectedFolders(folders);

    auto *ruleButtons = new QHBoxLayout;
    ruleButtons->addWidget(m_add);
    ruleButtons->addWidget(m_remove);
    ruleButtons->addStretch(1);
    QDialogButtonBox *buttons = doneCancelButtons();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(ruleButtons);
    layout->addWidget(buttons);
    resize(600, 420);

    connect(m_add, &QPushButton::clicked, this, &RVExclusionsPanelController::onAddExclusion);
    connect(m_remove, &QPushButton::clicked, this, &RVExclusionsPanelController::onRemoveExclusion);
    // Index 0 is the rules tab, the only one the two buttons act on. It is also the tab shown at
    // the start, so the buttons need no first update.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        m_add->setVisible(index == 0);
        m_remove->setVisible(index == 0);
    });
}

void RVExclusionsPanelController::onAddExclusion()
{
    // The new row starts as a size rule with an empty field, which is not valid, so Done is
    // refused if the row is left like that.
    m_rules->addNewExclusion();
}

void RVExclusionsPanelController::onRemoveExclusion()
{
    m_rules->removeSelectedExclusion();
}

std::optional<RVBackupFilterArray> RVExclusionsPanelController::newExclusions()
{
    // Checked first, so an invalid row ends the method before any folder filter is changed.
    const std::optional<RVBackupFilterArray> rules = m_rules->selectedExclusions();
    if (!rules)
        return std::nullopt;
    // The kept filters come first, then the rules, then the folders, so the order can differ from
    // the incoming list: a size rule followed by a kept filter comes back as the kept filter
    // followed by the size rule.
    RVBackupFilterArray all = m_kept;
    all.insert(all.end(), rules->begin(), rules->end());
    for (const auto &f : m_folders->selectedFolders()) {
        // Set explicitly so that a folder counts as an exclusion whatever its flag was. This
        // changes the filter the pointer refers to, not a copy.
        f->setIsInclusion(false);
        all.push_back(f);
    }
    return all;
}

void RVExclusionsPanelController::onDone()
{
    const std::optional<RVBackupFilterArray> all = newExclusions();
    // Only a missing list means invalid entries; an empty one is passed on as the answer that
    // nothing is excluded.
    if (!all) {
        showAlert(QStringLiteral("incorrectExclusionAlert"), RVAppStrings::text("Incorrect exclusion"),
                  RVAppStrings::text("You entered incorrect values for exclusions."));
        return;
    }
    answer(true, *all);
}
