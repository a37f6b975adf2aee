#pragma once
// Previews of files for the restore windows: configures the process's preview window
// (RVPreviewPanel) with a list of files and shows or closes it. Make one controller per
// window, set the files before each display and close the panel when the window closes.

#include <QList>
#include <QObject>
#include <QRectF>
#include <QUrl>

#include <memory>

class RVPreviewPanel;

inline constexpr int kRVQuickLookPanelFadeEffect = 1;
inline constexpr int kRVQuickLookPanelZoomEffect = 2;

class RVQuickLookPanelController : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<RVQuickLookPanelController> quickLookPanelController();

    explicit RVQuickLookPanelController(QObject *parent = nullptr);
    ~RVQuickLookPanelController() override;

    void setSourceURLs(const QList<QUrl> &urls);
    QList<QUrl> URLs() const { return m_URLs; }
    // The preview window is part of this library: always true.
    bool quickLookUIFrameworkIsLoaded() const { return m_quickLookUIFrameworkIsLoaded; }

    void displayPanelWithFadeEffect();
    void displayPanelWithZoomEffectFromRect(const QRectF &rect);
    void closePanel();
    bool panelIsOpen() const;

    // Where the zoom starts for a file: the rectangle of the last zoom display.
    QRectF previewPanel_frameForURL(RVPreviewPanel *panel, const QUrl &url) const;

private:
    void displayPanel(int effect);

    bool m_quickLookUIFrameworkIsLoaded = false;
    QList<QUrl> m_URLs;
    QRectF m_zoomInitialRect;
};
