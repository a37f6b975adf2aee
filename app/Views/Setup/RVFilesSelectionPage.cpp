#include "app/Views/Setup/RVFilesSelectionPage.h"

#include "app/Core/RVAppStrings.h"
#include "app/Views/Setup/RVItemSelectionController.h"
#include "app/Views/Setup/RVItemsToBackupPanelController.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "app/Views/Setup/RVSetupAssistantWindow.h"
#include "uikit/RVMessageBox.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

RVFilesSelectionPage::RVFilesSelectionPage(RVItemSelectionController *controller, QString smartPicksPlistName)
    : m_controller(controller)
    , m_plistName(std::move(smartPicksPlistName))
{
}

RVFilesSelectionPage::~RVFilesSelectionPage()
{
    if (m_controller) {
        m_controller->stopFileTally();
        m_controller->close();
    }
    // A controller that is its own view goes with the page's widget; others are deleted here.
    const bool isWidget = dynamic_cast<QWidget *>(m_controller) != nullptr;
    delete m_view;
    if (!isWidget)
        delete m_controller;
}

QWidget *RVFilesSelectionPage::widget()
{
    if (m_view)
        return m_view;
    m_view = new QWidget;
    auto *title = new QLabel(RVAppStrings::text("Choose the items to back up"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(title);
    layout->addWidget(m_controller->selectItemsToBackupView(), 1);
    return m_view;
}

void RVFilesSelectionPage::setDestinationFreeSpace(qint64 bytes)
{
    m_freeSpace = bytes;
    m_controller->setDiskFreeSize(bytes);
}

void RVFilesSelectionPage::willEnter(const QString &fromPage)
{
    if (fromPage != QLatin1String("destinationSelection") || m_itemsToBackupPanelWasShown)
        return;
    m_itemsToBackupPanelWasShown = true;
    if (auto *general = dynamic_cast<RVSelectItemsToBackupController *>(m_controller)) {
        QPointer<RVSelectItemsToBackupController> target(general);
        RVItemsToBackupPanelController::itemsToBackupUsingInclusions(
            {}, assistant(),
            [target](bool changes, const RVBackupFilterArray &inclusions) {
                if (target)
                    target->itemsToBackupWillCloseWithChanges(changes, inclusions);
            },
            m_plistName);
        general->hideAdvancedOptions();
    }
}

quint64 RVFilesSelectionPage::selectedSize() const
{
    quint64 sum = 0;
    for (const auto &f : m_controller->inclusions())
        if (f && f->isActive() && f->fileTallyTotalSize() > 0)
            sum += quint64(f->fileTallyTotalSize());
    return sum;
}

void RVFilesSelectionPage::leaveForward(Proceed proceed)
{
    bool anything = false;
    for (const auto &f : m_controller->inclusions())
        anything = anything || (f && f->isActive());
    if (!anything) {
        assistant()->showAlert(QStringLiteral("No Items Selected"),
                               QStringLiteral("Please choose at least one item to back up."));
        return;
    }
    if (m_freeSpace < 0 || selectedSize() <= quint64(m_freeSpace)) {
        proceed(QString());
        return;
    }
    auto *box = new RVMessageBox(QMessageBox::Warning,
                                RVAppStrings::text("There is not enough space on the backup destination to store all the files you have selected."),
                                QMessageBox::Ok | QMessageBox::Cancel, assistant());
    box->setObjectName(QStringLiteral("notEnoughFreeSpaceAlert"));
    box->setInformativeText(RVAppStrings::text("Are you sure you want to continue?"));
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    box->button(QMessageBox::Cancel)->setText(RVAppStrings::text("Cancel"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, proceed] {
        if (box->clickedButton() == box->button(QMessageBox::Ok))
            proceed(QStringLiteral("backupPlanName"));
    });
    m_alert = box;
    box->open();
}

void RVFilesSelectionPage::assistantWillClose()
{
    m_controller->stopFileTally();
    m_controller->close();
}
