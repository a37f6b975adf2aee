/*
 * Holds clicks back by filtering the events of the whole application, and only while events are
 * not handled, so normal running pays nothing for it.
 */
#include "app/Views/RVMainWindow.h"

#include <QApplication>
#include <QMouseEvent>

RVMainWindow::RVMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
}

void RVMainWindow::setCanHandleEvents(bool on, QWidget *windowOnTop)
{
    // Repeating the current value changes nothing, so the window on top stays the one given when
    // handling was switched off.
    if (on == m_canHandleEvents)
        return;
    m_canHandleEvents = on;
    m_windowOnTop = windowOnTop;
    if (on)
        qApp->removeEventFilter(this);
    else
        qApp->installEventFilter(this);
}

bool RVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (m_canHandleEvents || event->type() != QEvent::MouseButtonPress)
        return false;
    if (!m_windowOnTop || !m_windowOnTop->isVisible()) {
        // The window on top went without saying so: nothing holds the main window any more.
        setCanHandleEvents(true);
        return false;
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    // An application filter sees presses for other windows too; those must pass, or the window on
    // top could not be used.
    if (!widget || widget->window() != this)
        return false;
    if (static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return false;
    m_windowOnTop->raise();
    m_windowOnTop->activateWindow();
    return true;
}
