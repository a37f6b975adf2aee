#pragma once
// The agent's status item in the desktop's tray (StatusNotifierItem where a watcher exists,
// the XEmbed tray otherwise). Without a tray the item waits and appears when one comes up; the
// agent's notices do not depend on it.

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <QMenu>
class QSystemTrayIcon;
class QTimer;

class RVStatusItemController : public QObject {
    Q_OBJECT
public:
    static RVStatusItemController &sharedInstance();

    // Shows the item with `icon` and `menu`; nothing when it is shown (or waiting for a tray) already.
    void setUpStatusItemWithImage(const QIcon &icon, QMenu *menu);
    // Removes the item; nothing when none is shown.
    void destroyStatusItem();

    bool isWanted() const { return m_wanted; }
    bool isVisible() const;
    QSystemTrayIcon *statusItem() const { return m_statusItem; }

private:
    RVStatusItemController() = default;
    void showWhenTrayExists();

    bool m_wanted = false;
    QIcon m_icon;
    QPointer<QMenu> m_menu;
    QSystemTrayIcon *m_statusItem = nullptr;
    QTimer *m_retry = nullptr;
};
