/*
 * Drives the process's preview panel for a controller that keeps its own URL list and zoom
 * rectangle. Both display methods end in displayPanel(), which takes over as the panel's delegate,
 * passes the URLs and brings it to the front. Closing, querying and destruction go through
 * existingPreviewPanel() and accept that there may be no panel.
 */
#include "uikit/RVQuickLookPanelController.h"

#include "uikit/RVPreviewPanel.h"

std::unique_ptr<RVQuickLookPanelController> RVQuickLookPanelController::quickLookPanelController()
{
    return std::make_unique<RVQuickLookPanelController>();
}

RVQuickLookPanelController::RVQuickLookPanelController(QObject *parent) : QObject(parent)
{
    // Without a panel the flag stays false, and displaying, closing and querying then return
    // early.
    if (RVPreviewPanel *panel = RVPreviewPanel::sharedPreviewPanel()) {
        m_quickLookUIFrameworkIsLoaded = true;
        panel->setDelegate(this);
    }
}

RVQuickLookPanelController::~RVQuickLookPanelController()
{
    if (m_quickLookUIFrameworkIsLoaded) {
        RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel();
        // Another controller may have become the delegate since, and its claim must survive this
        // destructor.
        if (panel && panel->delegate() == this)
            panel->setDelegate(nullptr);
    }
}

void RVQuickLookPanelController::setSourceURLs(const QList<QUrl> &urls)
{
    m_URLs = urls;
}

void RVQuickLookPanelController::displayPanelWithFadeEffect()
{
    displayPanel(kRVQuickLookPanelFadeEffect);
}

void RVQuickLookPanelController::displayPanelWithZoomEffectFromRect(const QRectF &rect)
{
    // Stored before displaying, so previewPanel_frameForURL() already answers with the new
    // rectangle.
    m_zoomInitialRect = rect;
    displayPanel(kRVQuickLookPanelZoomEffect);
}

void RVQuickLookPanelController::displayPanel(int effect)
{
    if (!m_quickLookUIFrameworkIsLoaded)
        return;
    RVPreviewPanel *panel = RVPreviewPanel::sharedPreviewPanel();
    if (!panel)
        return;
    // Claimed again at each display, as another controller may have taken the panel since
    // construction.
    panel->setDelegate(this);
    panel->setURLs(m_URLs, 0);
    panel->makeKeyAndOrderFront(effect);
}

void RVQuickLookPanelController::closePanel()
{
    if (!m_quickLookUIFrameworkIsLoaded)
        return;
    if (RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel())
        panel->closePanel();
}

bool RVQuickLookPanelController::panelIsOpen() const
{
    if (!m_quickLookUIFrameworkIsLoaded)
        return false;
    RVPreviewPanel *panel = RVPreviewPanel::existingPreviewPanel();
    return panel && panel->isOpen();
}

QRectF RVQuickLookPanelController::previewPanel_frameForURL(RVPreviewPanel *, const QUrl &) const
{
    return m_zoomInitialRect;
}
