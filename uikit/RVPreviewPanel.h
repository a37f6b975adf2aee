#pragma once
// The application's preview window: shows one file of a list at a time (an image scaled to
// the window, the beginning of a text, else the file's icon, name, size and date) and steps
// through the list with the arrow buttons or the left and right keys. One shared window per
// process; RVQuickLookPanelController configures it.

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class RVQuickLookPanelController;

class RVPreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Nothing, Image, Text, Info };

    // The process's window, made on first use; null without a widget application.
    static RVPreviewPanel *sharedPreviewPanel();
    // The window when it was made and still exists; never makes it.
    static RVPreviewPanel *existingPreviewPanel();

    void setURLs(const QList<QUrl> &urls, int currentIndex);
    QList<QUrl> URLs() const { return m_urls; }
    int currentIndex() const { return m_index; }
    void showNext();
    void showPrevious();

    // Brings the window to the front as the active window (effect: fade 1, zoom 2; the zoom
    // starts from the delegate's frame for the current file).
    void makeKeyAndOrderFront(int effect);
    void closePanel();
    bool isOpen() const;

    void setDelegate(RVQuickLookPanelController *delegate);
    RVQuickLookPanelController *delegate() const { return m_delegate; }

    // What the window shows now, for tests and the screenshots.
    Shown shown() const { return m_shown; }
    QString shownTitle() const;

    // Largest text read from a file for the preview.
    static constexpr qint64 kMaxTextBytes = 64 * 1024;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    explicit RVPreviewPanel(QWidget *parent = nullptr);
    void showCurrent();
    bool showImage(const QString &path);
    bool showText(const QString &path);
    void showInfo(const QString &path);

    QList<QUrl> m_urls;
    int m_index = 0;
    Shown m_shown = Shown::Nothing;
    QPointer<RVQuickLookPanelController> m_delegate;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_image = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_infoIcon = nullptr;
    QLabel *m_infoName = nullptr;
    QLabel *m_infoDetails = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_position = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
};
