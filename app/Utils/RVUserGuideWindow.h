#pragma once
// The user guide read inside the application: the guide's HTML page in a window of its own,
// its contents links followed in place, so that Help works on a desktop without a web browser.
// "Open in Web Browser" hands the page to the desktop's browser for those who prefer it. One
// window for the process: asking again brings it to the front.

#include <QWidget>

class QPushButton;
class QTextBrowser;

class RVUserGuideWindow : public QWidget {
    Q_OBJECT
public:
    // Shows the guide read from `path` in the window (made on first use) and brings it to the
    // front, usable also while a modal window is open; null when the page cannot be read.
    static RVUserGuideWindow *showGuide(const QString &path);
    // The window while it is open.
    static RVUserGuideWindow *sharedInstance();

    QTextBrowser *browser() const { return m_browser; }
    QPushButton *openInBrowserButton() const { return m_openInBrowser; }

private:
    explicit RVUserGuideWindow(const QString &path);
    ~RVUserGuideWindow() override;

    QString m_path;
    QTextBrowser *m_browser;
    QPushButton *m_openInBrowser;
};
