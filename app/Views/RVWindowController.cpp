#include "app/Views/RVWindowController.h"

#include <QCloseEvent>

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
