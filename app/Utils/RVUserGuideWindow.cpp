/*
 * Keeps one guide window for the process, held by a weak pointer that empties when the window is
 * destroyed. showGuide makes the window on first use, then on each call moves it under the active
 * modal window, if there is one, and brings it forward. Closing deletes the window, so a later
 * request builds a new one and reads the page again.
 */
#include "app/Utils/RVUserGuideWindow.h"

#include "app/Core/RVAppStrings.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QPointer<RVUserGuideWindow> &shared()
{
    // Weak on purpose: a modal window that became the parent deletes the guide along with itself,
    // and this must not be left dangling.
    static QPointer<RVUserGuideWindow> window;
    return window;
}

} // namespace

RVUserGuideWindow *RVUserGuideWindow::sharedInstance()
{
    return shared();
}

RVUserGuideWindow *RVUserGuideWindow::showGuide(const QString &path)
{
    RVUserGuideWindow *window = shared();
    if (!window) {
        // Opened only to learn whether the page can be read; the browser loads it by itself from
        // the URL. With a window already there, `path` is not looked at.
        QFile page(path);
        if (!page.open(QIODevice::ReadOnly))
            return nullptr;
        window = new RVUserGuideWindow(path);
        shared() = window;
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect room = screen->availableGeometry();
            // Shrinks the window to a small screen before centring it: 760 x 640 in a room of 1366
            // x 600 becomes 760 x 600. The centring uses the new size.
            window->resize(window->size().boundedTo(room.size()));
            window->move(room.center() - window->rect().center());
        }
    }
    // Asked from a modal window (the plan assistant, a sheet), the guide goes with it: a window
    // of its own, yet one the modal window does not block.
    QWidget *modal = QApplication::activeModalWidget();
    // With no modal window `modal` is null, so a guide left under an earlier one becomes
    // parentless again. The first test keeps the window from becoming its own parent.
    if (modal != window && window->parentWidget() != modal) {
        // Changing the parent hides the window and can lose its place, so position and visibility
        // are noted first. A window not yet shown keeps the place worked out above.
        const QRect where = window->geometry();
        const bool placed = window->isVisible();
        window->setParent(modal, Qt::Window);
        if (placed)
            window->setGeometry(where);
    }
    // Needed also for a window that was visible, as setParent has hidden it.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

RVUserGuideWindow::RVUserGuideWindow(const QString &path)
    : QWidget(nullptr, Qt::Window)
    , m_path(path)
    , m_browser(new QTextBrowser(this))
    , m_openInBrowser(new QPushButton(RVAppStrings::text("Open in Web Browser"), this))
{
    setObjectName(QStringLiteral("userGuideWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(RVAppStrings::text("Ravlo Backup Help"));
    m_browser->setObjectName(QStringLiteral("userGuide"));
    // Links inside the guide are followed here; links out of it go to the desktop.
    m_browser->setOpenExternalLinks(true);
    m_browser->setSource(QUrl::fromLocalFile(path));
    m_openInBrowser->setObjectName(QStringLiteral("openGuideInBrowser"));
    connect(m_openInBrowser, &QPushButton::clicked, this, [this] {
        // True means only that the desktop accepted the request; the sheet below is for a refusal.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_path)))
            return;
        RVLOG_WARN(QStringLiteral("No web browser took the user guide %1").arg(m_path));
        auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("No web browser could open the guide."),
                                     QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("noWebBrowser"));
        box->setInformativeText(RVAppStrings::text("You can go on reading it here, or install a web browser."));
        box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    });
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(m_openInBrowser, QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(RVAppStrings::text("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_browser, 1);
    layout->addWidget(buttons);
    resize(760, 640);
}

RVUserGuideWindow::~RVUserGuideWindow()
{
    // Empties the shared pointer at the start of destruction, so that sharedInstance() does not
    // hand out a half-destroyed window. Only the window it refers to may clear it.
    if (shared() == this)
        shared() = nullptr;
}
