/*
 * Builds a one-button information sheet, opens it without waiting, and runs the caller's callback
 * once it is dismissed.
 */
#include "app/Utils/RVUnavailableWindow.h"

#include "app/Core/RVAppStrings.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

QMessageBox *RVUnavailableWindow::show(QWidget *window, const QString &what, QObject *context,
                                       std::function<void()> closed)
{
    auto *box = new RVMessageBox(QMessageBox::Information, what, QMessageBox::Ok, window ? window->window() : nullptr);
    box->setObjectName(QStringLiteral("notAvailable"));
    box->setInformativeText(RVAppStrings::text("This part of the application is not available in this version."));
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    // The box deletes itself, so the returned pointer is good only until the sheet closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        box->setWindowModality(Qt::WindowModal);
    QPointer<QObject> guard(context);
    // Tells a caller that gave no context, whose `closed` must still run, from one whose context
    // has been destroyed; the guard is null in both cases.
    const bool hasContext = context != nullptr;
    QObject::connect(box, &QMessageBox::finished, box, [guard, hasContext, closed] {
        if (closed && (!hasContext || guard))
            closed();
    });
    box->open();
    return box;
}
