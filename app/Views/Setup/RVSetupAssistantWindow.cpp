/*
 * Runs a paged assistant: a stack of page widgets, the page objects in their order, and the
 * buttons that move between them. onContinue() hands the shown page a callback; the answer comes
 * back through proceedFrom(), which picks the target and calls selectPage(). onBack() finds its
 * target itself and calls selectPage() directly. m_press ties these together: a Continue press, a
 * page change and the closing each raise it, so an answer counts only while its number is the
 * latest. The answer may come before leaveForward() returns or long after.
 */
#include "app/Views/Setup/RVSetupAssistantWindow.h"

#include "app/Core/RVAppStrings.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVAlertSheet.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

namespace {

// Calls back once, when `window` is exposed or a second has passed; lives as a child of `owner`.
class ExposureWatch : public QObject {
public:
    ExposureWatch(QWindow *window, QObject *owner, std::function<void()> then)
        : QObject(owner)
        , m_window(window)
        , m_then(std::move(then))
    {
        if (m_window)
            m_window->installEventFilter(this);
        // The timer also serves a null window, for which no event filter is installed and no
        // expose event can arrive.
        QTimer::singleShot(1000, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, [this] { fire(); }); // after the window took its place
        // Returning false lets the watched window handle the event itself.
        return false;
    }

private:
    // Several expose events and the timer can all lead here. Since deleteLater() frees the object
    // only once control is back in the event loop, m_fired is what keeps m_then from running
    // twice.
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        if (m_window)
            m_window->removeEventFilter(this);
        m_then();
        deleteLater();
    }

    QPointer<QWindow> m_window;
    std::function<void()> m_then;
    bool m_fired = false;
};

} // namespace

RVSetupAssistantWindow::RVSetupAssistantWindow(QWidget *parent)
    : RVWindowController(parent)
    , m_stack(new QStackedWidget(this))
    , m_back(new QPushButton(RVAppStrings::text("Back"), this))
    , m_continue(new QPushButton(RVAppStrings::text("Continue"), this))
    , m_help(new QPushButton(this))
{
    m_stack->setObjectName(QStringLiteral("setupTab"));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_help->setObjectName(QStringLiteral("helpButton"));
    m_help->setText(RVAppStrings::text("Help"));
    m_help->setToolTip(RVAppStrings::text("Help"));
    m_continue->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_continue);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stack, 1);
    layout->addLayout(buttons);

    connect(m_continue, &QPushButton::clicked, this, &RVSetupAssistantWindow::onContinue);
    connect(m_back, &QPushButton::clicked, this, &RVSetupAssistantWindow::onBack);
    connect(m_help, &QPushButton::clicked, this, &RVSetupAssistantWindow::onHelp);
}

// m_pages is a member, so the page objects are destroyed before the base class deletes the child
// widgets. Their window pointer is cleared first, so assistant() gives null in a page's
// destructor.
RVSetupAssistantWindow::~RVSetupAssistantWindow()
{
    // Pages own their widgets only until they are placed; the stack deletes them with itself.
    for (auto &p : m_pages)
        p->attach(nullptr);
}

// Takes ownership of the page. Identifiers have to be unique, because page() returns the first
// match and a second page of that name could not be selected. widget() must give a real widget,
// and the same one on later calls, since selectPage() asks for it again.
void RVSetupAssistantWindow::addPage(std::unique_ptr<RVSetupAssistantPage> page)
{
    if (!page)
        return;
    page->attach(this);
    QWidget *w = page->widget();
    w->setObjectName(page->identifier());
    m_stack->addWidget(w);
    m_pages.push_back(std::move(page));
    // The first page is selected at once, so its willEnter() and didEnter() run inside this call,
    // before later pages are in the order.
    if (m_current.isEmpty())
        selectPage(m_pages.back()->identifier());
}

RVSetupAssistantPage *RVSetupAssistantWindow::page(const QString &identifier) const
{
    for (const auto &p : m_pages)
        if (p->identifier() == identifier)
            return p.get();
    return nullptr;
}

QStringList RVSetupAssistantWindow::pageOrder() const
{
    QStringList order;
    for (const auto &p : m_pages)
        order << p->identifier();
    return order;
}

bool RVSetupAssistantWindow::selectPage(const QString &identifier)
{
    RVSetupAssistantPage *next = page(identifier);
    if (!next)
        return false;
    const QString from = m_current;
    ++m_press; // an answer still awaited for the page being left no longer counts
    // Ends the wait of the page being left. m_current still names that page here, so the buttons
    // are first refreshed for it and then for the new page by updateNavigation() below.
    setBusy(false);
    // willEnter() runs while currentPage() is still the old page; didEnter() and pageChanged()
    // come after the new page and its buttons are in place.
    next->willEnter(from);
    m_current = identifier;
    m_stack->setCurrentWidget(next->widget());
    updateNavigation();
    next->didEnter();
    Q_EMIT pageChanged(identifier);
    return true;
}

QString RVSetupAssistantWindow::currentPageId() const
{
    return m_current;
}

RVSetupAssistantPage *RVSetupAssistantWindow::currentPage() const
{
    return page(m_current);
}

void RVSetupAssistantWindow::showWindowCascadingRelativeTo(QWidget *relativeTo)
{
    QWidget *over = relativeTo ? relativeTo->window() : nullptr;
    if (!isVisible() && over && over->isVisible() && !(over->windowHandle() && over->windowHandle()->isExposed())) {
        // The window it goes over was just shown and has no place on the screen yet (the
        // window manager gives it one): shown once it has, or after a second at the latest.
        if (!m_waitingForPlace) {
            m_waitingForPlace = true;
            // The watch is a child of this window, so it cannot call back once the window is gone.
            // If the other window is destroyed during the wait, the guard passes null and this one
            // is placed with no window to go over.
            new ExposureWatch(over->windowHandle(), this, [this, guard = QPointer<QWidget>(over)] {
                m_waitingForPlace = false;
                showWindowCascadingRelativeTo(guard);
            });
        }
        return;
    }
    // Size and place are set only while hidden; calling this on an open window brings it to the
    // front and leaves it where the user moved it.
    if (!isVisible()) {
        // Never narrower than the window was made (every destination kind in view), and never
        // narrower than its contents need.
        resize(size().expandedTo(sizeHint()));
        placeCentredOver(this, over);
    }
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void RVSetupAssistantWindow::updateNavigation()
{
    RVSetupAssistantPage *p = currentPage();
    if (!p)
        return;
    const bool nav = p->showsNavigation();
    m_back->setVisible(nav);
    m_continue->setVisible(nav);
    m_continue->setText(p->continueTitle());
    const QStringList order = pageOrder();
    // The first page has Back enabled only if it names a backPage() of its own. Being busy
    // disables both buttons whatever the page answers.
    const bool first = order.indexOf(m_current) == 0 && p->backPage().isEmpty();
    m_back->setEnabled(!m_busy && p->backEnabled() && !first);
    m_continue->setEnabled(!m_busy);
}

void RVSetupAssistantWindow::setBusy(bool busy)
{
    m_busy = busy;
    if (currentPage())
        updateNavigation();
}

void RVSetupAssistantWindow::onContinue()
{
    RVSetupAssistantPage *p = currentPage();
    if (!p || m_busy || m_closed)
        return;
    // The callback keeps its own copy of the number and the page. Example: adding the first page
    // makes m_press 1, Continue makes it 2 and the answer carries 2. selectPage() then makes it 3,
    // so a second call of the same callback is ignored.
    const quint64 press = ++m_press;
    const QString from = m_current;
    // A page may keep the callback longer than the window lives; the QPointer then reads null and
    // the answer is dropped.
    QPointer<RVSetupAssistantWindow> self(this);
    // Nothing may leave a page's code into the event loop.
    try {
        p->leaveForward([self, from, press](const QString &requested) {
            if (self)
                self->proceedFrom(from, press, requested);
        });
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
    }
}

void RVSetupAssistantWindow::proceedFrom(const QString &fromPage, quint64 press, const QString &requested)
{
    // Only the answer to the latest press, for the page still shown, moves on.
    if (m_closed || press != m_press || fromPage != m_current)
        return;
    // On the last page an empty answer gives no target, and the assistant stays where it is. The
    // same happens when the answer names an unknown page, as selectPage() then changes nothing.
    const QString target = requested.isEmpty() ? nextPageAfter(fromPage) : requested;
    if (!target.isEmpty())
        selectPage(target);
}

// In an order of three pages, index 1 leads to index 2. Index 2 and an identifier that is not
// found (-1) both give an empty string.
QString RVSetupAssistantWindow::nextPageAfter(const QString &identifier) const
{
    const QStringList order = pageOrder();
    const qsizetype i = order.indexOf(identifier);
    return i >= 0 && i + 1 < order.size() ? order.at(i + 1) : QString();
}

void RVSetupAssistantWindow::onBack()
{
    RVSetupAssistantPage *p = currentPage();
    // Asking the button itself applies the rules of updateNavigation() to direct calls as well as
    // to clicks.
    if (!p || m_busy || !m_back->isEnabled())
        return;
    QString target = p->backPage();
    if (target.isEmpty()) {
        const QStringList order = pageOrder();
        const qsizetype i = order.indexOf(m_current);
        if (i > 0)
            target = order.at(i - 1);
    }
    if (!target.isEmpty())
        selectPage(target);
}

void RVSetupAssistantWindow::onHelp()
{
}

QMessageBox *RVSetupAssistantWindow::showAlert(const QString &message, const QString &informative)
{
    m_alert = RVAlertSheet::show(this, RVAppStrings::text(message), RVAppStrings::text(informative),
                                 RVAppStrings::text("OK"));
    // m_alert is a QPointer, so currentAlert() gives null once the box has been deleted.
    return m_alert;
}

QMessageBox *RVSetupAssistantWindow::currentAlert() const
{
    return m_alert;
}

// m_closed is set before the hooks run, so a page that closes the window again from
// assistantWillClose() does not start them a second time. From then on late answers and Continue
// presses do nothing.
void RVSetupAssistantWindow::done(int result)
{
    if (!m_closed) {
        m_closed = true;
        ++m_press;
        for (auto &p : m_pages)
            p->assistantWillClose();
        Q_EMIT assistantClosed();
    }
    RVWindowController::done(result);
}
