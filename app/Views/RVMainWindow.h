#pragma once
// The main window's base: while it "cannot handle events" (a window of its own runs on top,
// such as a restore window), clicks on it are dropped and the window on top is raised. Once that
// window is closed, hidden or gone, clicks reach the main window again.

#include <QMainWindow>
#include <QPointer>

class RVMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit RVMainWindow(QWidget *parent = nullptr);

    void setCanHandleEvents(bool on, QWidget *windowOnTop = nullptr);
    bool canHandleEvents() const { return m_canHandleEvents; }
    // Connected to the closing signal of the window on top.
    void windowOnTopWillClose() { setCanHandleEvents(true); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_canHandleEvents = true;
    QPointer<QWidget> m_windowOnTop;
};
