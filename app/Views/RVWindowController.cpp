/*
 * Base for dialogs that run either as a sheet over their parent or as a free window, and that can
 * refuse to close. The close paths here, closeWindow(), the window's close button and reject(),
 * ask windowShouldClose() first, so a subclass decides in one place. The two static placement
 * helpers work on any widget and keep it within the screen's available area.
 */
#include "app/Views/RVWindowController.h"

#include "app/Core/RVAppStrings.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>

RVWindowController::RVWindowController(QWidget *parentWindow)
    : QDialog(parentWindow ? parentWindow->window() : nullptr)
{
    // Closing destroys the object, so it must be created with new and not be used after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
}

void RVWindowController::showPanel()
{
    if (isSheet()) {
        setWindowModality(Qt::WindowModal);
        // Must come before open(), because placeOver() leaves a sheet that is already visible
        // where it is.
        placeOverParent();
        open();
    } else {
        show();
        raise();
        activateWindow();
    }
}

void RVWindowController::placeOver(QWidget *sheet, QWidget *parentWidget)
{
    QWidget *parent = parentWidget ? parentWidget->window() : nullptr;
    if (!sheet || !parent || !parent->isVisible() || sheet->isVisible())
        return;
    // As a sheet: centred on the parent's width, just below its top edge; kept on the screen.
    const QRect over = parent->geometry();
    const QSize size = sheet->size();
    // A parent at x 100, 800 wide, has its centre at 499, so a 400 wide sheet starts at 299.
    QPoint at(over.center().x() - size.width() / 2, over.top() + 24);
    if (const QScreen *screen = parent->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner qMax keeps the upper limit from falling below the lower one: a sheet wider
        // than the screen starts at the left edge.
        at.setX(qBound(room.left(), at.x(), qMax(room.left(), room.right() - size.width())));
        at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() - size.height())));
    }
    sheet->move(at);
}

void RVWindowController::placeCentredOver(QWidget *window, QWidget *over)
{
    if (!window)
        return;
    QWidget *parent = over ? over->window() : nullptr;
    const bool overParent = parent && parent->isVisible();
    const QScreen *screen = overParent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QPoint centre = overParent ? parent->frameGeometry().center() : room.center();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    QPoint at(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
    if (room.isValid()) {
        // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 a 400
        // wide window may start at 1520 at most.
        at.setX(qBound(room.left(), at.x(), qMax(room.left(), room.right() + 1 - size.width())));
        at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() + 1 - size.height())));
    }
    window->move(at);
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
    // For a visible dialog QDialog::closeEvent() calls reject(), so windowShouldClose() can be
    // asked twice for one close and must bear being repeated.
    QDialog::closeEvent(event);
}

void RVWindowController::reject()
{
    if (windowShouldClose())
        QDialog::reject();
}

// The returned box has no parent until the caller places it in a layout. Both callbacks must be
// set, since calling an empty std::function throws. They stop being called once this controller is
// destroyed.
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
