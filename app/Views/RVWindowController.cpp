#include "app/Views/RVWindowController.h"

#include "app/Core/RVAppStrings.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>

RVWindowController::RVWindowController(QWidget *parentWindow)
    : QDialog(parentWindow ? parentWindow->window() : nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

void RVWindowController::showPanel()
{
    if (isSheet()) {
        setWindowModality(Qt::WindowModal);
        open();
    } else {
        show();
        raise();
        activateWindow();
    }
}

void RVWindowController::closeWindow()
{
    if (windowShouldClose())
        done(QDialog::Accepted);
}

void RVWindowController::closeEvent(QCloseEvent *event)
{
    if (!windowShouldClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void RVWindowController::reject()
{
    if (windowShouldClose())
        QDialog::reject();
}

QDialogButtonBox *RVWindowController::doneCancelButtons(std::function<void()> done, std::function<void()> cancel,
                                                       QPushButton **doneButton)
{
    auto *buttons = new QDialogButtonBox;
    QPushButton *doneItem = buttons->addButton(RVAppStrings::text("Done"), QDialogButtonBox::AcceptRole);
    doneItem->setObjectName(QStringLiteral("doneButton"));
    doneItem->setDefault(true);
    QPushButton *cancelItem = buttons->addButton(RVAppStrings::text("Cancel"), QDialogButtonBox::RejectRole);
    cancelItem->setObjectName(QStringLiteral("cancelButton"));
    connect(doneItem, &QPushButton::clicked, this, [done = std::move(done)] { done(); });
    connect(cancelItem, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
    if (doneButton)
        *doneButton = doneItem;
    return buttons;
}
