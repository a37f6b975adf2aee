#include "app/Views/Setup/RVExclusionsPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVExclusionsController.h"
#include "app/Views/Setup/RVFoldersToBackupController.h"
#include "kit/Filters/RVDirectoryFilter.h"
#include "kit/Filters/RVFiltersFactory.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

RVExclusionsPanelController *RVExclusionsPanelController::itemsToBackupUsingExclusions(const RVBackupFilterArray &exclusions,
                                                                                       QWidget *window, Target target)
{
    auto *panel = new RVExclusionsPanelController(exclusions, window, std::move(target));
    panel->showPanel();
    return panel;
}

RVExclusionsPanelController::RVExclusionsPanelController(const RVBackupFilterArray &exclusions, QWidget *window, Target target)
    : RVWindowController(window)
    , m_target(std::move(target))
    , m_tabs(new QTabWidget)
    , m_rules(new RVExclusionsController)
    , m_folders(new RVFoldersToBackupController)
    , m_add(new QPushButton(QIcon::fromTheme(QStringLiteral("list-add")), RVAppStrings::text("Add Rule")))
    , m_remove(new QPushButton(QIcon::fromTheme(QStringLiteral("list-remove")), RVAppStrings::text("Remove Rule")))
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
    for (const auto &f : exclusions) {
        if (!f)
            continue;
        if (f->filterClassId() == RVDirectoryFilter::classId())
            folders.push_back(f);
        else
            rules.push_back(f);
    }
    m_kept = m_rules->setSelectedExclusions(rules);
    m_folders->setSelectedFolders(folders);

    auto *ruleButtons = new QHBoxLayout;
    ruleButtons->addWidget(m_add);
    ruleButtons->addWidget(m_remove);
    ruleButtons->addStretch(1);
    auto *buttons = new QDialogButtonBox;
    QPushButton *done = buttons->addButton(RVAppStrings::text("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    QPushButton *cancel = buttons->addButton(RVAppStrings::text("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(ruleButtons);
    layout->addWidget(buttons);
    resize(600, 420);

    connect(m_add, &QPushButton::clicked, this, &RVExclusionsPanelController::onAddExclusion);
    connect(m_remove, &QPushButton::clicked, this, &RVExclusionsPanelController::onRemoveExclusion);
    connect(done, &QPushButton::clicked, this, &RVExclusionsPanelController::onDone);
    connect(cancel, &QPushButton::clicked, this, &RVExclusionsPanelController::onCancel);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        m_add->setVisible(index == 0);
        m_remove->setVisible(index == 0);
    });
}

void RVExclusionsPanelController::onAddExclusion()
{
    m_rules->addNewExclusion();
}

void RVExclusionsPanelController::onRemoveExclusion()
{
    m_rules->removeSelectedExclusion();
}

std::optional<RVBackupFilterArray> RVExclusionsPanelController::newExclusions()
{
    const std::optional<RVBackupFilterArray> rules = m_rules->selectedExclusions();
    if (!rules)
        return std::nullopt;
    RVBackupFilterArray all = m_kept;
    all.insert(all.end(), rules->begin(), rules->end());
    for (const auto &f : m_folders->selectedFolders()) {
        f->setIsInclusion(false);
        all.push_back(f);
    }
    return all;
}

void RVExclusionsPanelController::onDone()
{
    const std::optional<RVBackupFilterArray> all = newExclusions();
    if (!all) {
        auto *box = new QMessageBox(QMessageBox::Warning, RVAppStrings::text("Incorrect exclusion"),
                                    RVAppStrings::text("Incorrect exclusion"), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("incorrectExclusionAlert"));
        box->setInformativeText(RVAppStrings::text("You entered incorrect values for exclusions."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
        m_alert = box;
        return;
    }
    m_answered = true;
    if (m_target)
        m_target(true, *all);
    closeWindow();
}

void RVExclusionsPanelController::onCancel()
{
    m_answered = true;
    if (m_target)
        m_target(false, {});
    closeWindow();
}

bool RVExclusionsPanelController::windowShouldClose()
{
    if (!m_answered) {
        m_answered = true;
        if (m_target)
            m_target(false, {});
    }
    return true;
}
