/*
 * Opens a warning box over the window of a given widget without waiting for the answer.
 */
#include "uikit/RVAlertSheet.h"
#include "uikit/RVMessageBox.h"

#include <QMessageBox>
#include <QPushButton>

QMessageBox *RVAlertSheet::show(QWidget *widget, const QString &message, const QString &informative, const QString &button)
{
    QWidget *window = widget ? widget->window() : nullptr;
    auto *box = new RVMessageBox(window);
    box->setObjectName(QStringLiteral("RVAlertSheet"));
    // The box deletes itself when closed, so callers must not use the returned pointer after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(message);
    box->setInformativeText(informative);
    box->addButton(button, QMessageBox::AcceptRole);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return box;
}
