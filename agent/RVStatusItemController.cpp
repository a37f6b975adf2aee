/*
 * Keeps one tray icon between set-up and destroy. Set-up stores the icon and menu and calls
 * showWhenTrayExists, which either creates the item or starts a timer that calls it again every
 * five seconds until a tray is available. Destroy clears m_wanted and stops that timer, so no
 * later tick brings the item back.
 */
#include "agent/RVStatusItemController.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

RVStatusItemController &RVStatusItemController::sharedInstance()
{
    // Allocated and not deleted, so no destructor touches Qt objects during static teardown, after
    // the application object is gone.
    static RVStatusItemController *controller = new RVStatusItemController;
    return *controller;
}

void RVStatusItemController::setUpStatusItemWithImage(const QIcon &icon, QMenu *menu)
{
    if (m_wanted)
        return;
    m_wanted = true;
    m_icon = icon;
    m_menu = menu;
    showWhenTrayExists();
}

void RVStatusItemController::showWhenTrayExists()
{
    if (!m_wanted || m_statusItem)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_retry) {
            m_retry = new QTimer(this);
            m_retry->setInterval(5000);
            connect(m_retry, &QTimer::timeout, this, &RVStatusItemController::showWhenTrayExists);
        }
        m_retry->start();
        return;
    }
    if (m_retry)
        m_retry->stop();
    m_statusItem = new QSystemTrayIcon(m_icon, this);
    m_statusItem->setToolTip(QStringLiteral("Ravlo Backup"));
    // m_menu is a QPointer: a menu deleted during the wait for a tray reads as null here, and the
    // item appears without one.
    if (m_menu)
        m_statusItem->setContextMenu(m_menu);
    m_statusItem->show();
}

void RVStatusItemController::destroyStatusItem()
{
    m_wanted = false;
    if (m_retry)
        m_retry->stop();
    if (m_statusItem) {
        m_statusItem->hide();
        delete m_statusItem;
        m_statusItem = nullptr;
    }
}

bool RVStatusItemController::isVisible() const { return m_statusItem && m_statusItem->isVisible(); }
