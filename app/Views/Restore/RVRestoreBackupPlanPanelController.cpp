/*
 * Runs the single restore window of the application, which wraps an RVRestoreBrowser for the
 * current plan. showRestorePanelForBackupPlan() creates the window or reuses the open one, and
 * loadPlan() swaps the browser inside it. Closing goes through closeEvent(), which may be refused
 * once while the browser asks about a running restore and is then repeated with m_closeAgreed set.
 * Focus changes are posted to the notification channel until the window closes.
 */
#include "app/Views/Restore/RVRestoreBackupPlanPanelController.h"

#include "app/Views/RVWindowController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"
#include "app/Views/Restore/RVRestoreProgressController.h"
#include "kit/Utils/NSRavloIPC.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "platform/dbus/RVClientNotificationChannel.h"
#include "platform/dbus/RVClientNotificationObserver.h"
#include "uikit/RVAlertSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A QPointer turns null by itself when the window is destroyed, so a stale address is not handed
// out.
QPointer<RVRestoreBackupPlanPanelController> &shared()
{
    static QPointer<RVRestoreBackupPlanPanelController> instance;
    return instance;
}
} // namespace

RVRestoreBackupPlanPanelController *RVRestoreBackupPlanPanelController::sharedInstance()
{
    return shared();
}

RVRestoreBackupPlanPanelController *RVRestoreBackupPlanPanelController::showRestorePanelForBackupPlan(
    std::shared_ptr<RVBackupPlanInfo> plan, QWidget *target)
{
    if (!plan)
        return nullptr;
    if (RVRestoreBackupPlanPanelController *open = shared()) {
        // The same plan is only brought to the front, which keeps its checked items; a different
        // plan replaces the browser unless a restore is running.
        if (open->backupPlanId() != plan->id()) {
            if (open->m_browser->isRestoring())
                RVAlertSheet::show(open, RVAppStrings::text("A restore is running in this window."),
                                   RVAppStrings::text("Wait until it ends before you restore from another backup plan."),
                                   RVAppStrings::text("OK"));
            else
                open->loadPlan(plan);
        }
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    // The pointer is set after the constructor returns, so code that runs inside loadPlan() there
    // still finds no shared window.
    shared() = new RVRestoreBackupPlanPanelController(std::move(plan), target);
    return shared();
}

RVRestoreBackupPlanPanelController::RVRestoreBackupPlanPanelController(std::shared_ptr<RVBackupPlanInfo> plan, QWidget *target)
    : QWidget(target, Qt::Window), m_target(target)
{
    setObjectName(QStringLiteral("restoreBackupPlanPanel"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 600);
    m_closeButton = new QPushButton(RVAppStrings::text("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
    connect(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::ravlodDidDie, this, &RVRestoreBackupPlanPanelController::onDaemonGone);
    m_focusQuery = new RVClientNotificationObserver(NSRavloIPC::clientRestoreWindowQueryFocusedNotification(),
                                                    [this](const QVariant &) { postFocus(); }, this);
    // Comes last because loadPlan() inserts the browser into the layout built above.
    loadPlan(std::move(plan));
}

RVRestoreBackupPlanPanelController::~RVRestoreBackupPlanPanelController()
{
    // A new window may have taken the place between the close and this deletion; its pointer must
    // stay.
    if (shared() == this)
        shared() = nullptr;
}

QString RVRestoreBackupPlanPanelController::backupPlanId() const
{
    return m_browser ? m_browser->source().planId() : QString();
}

void RVRestoreBackupPlanPanelController::loadPlan(std::shared_ptr<RVBackupPlanInfo> plan)
{
    // The old browser is deleted at once, not later, so this must not be called from one of its
    // own signal handlers.
    if (m_browser) {
        m_browser->closeViews();
        delete m_browser;
    }
    // No answer counts as not connected.
    const RVDictionary properties = RVDaemonProxy::sharedInstance().backupPlanPropertiesForId(plan->id());
    const bool connected = PlistValue::toBool(properties.value(QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED)));
    setWindowTitle(RVAppStrings::text("Restore %@").replace(QLatin1String("%@"), plan->name()));
    m_browser = new RVRestoreBrowser(RVRestoreSource::forPlan(plan->id()), plan, connected, this);
    // Index 0 puts the browser above the button row, and the stretch of 1 gives it the spare
    // height.
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_browser, 1);
}

void RVRestoreBackupPlanPanelController::showWindowCascadingRelativeTo(QWidget *window)
{
    // A window that is already visible stays where the user put it.
    if (!isVisible())
        RVWindowController::placeCentredOver(this, window);
    show();
    raise();
    activateWindow();
}

void RVRestoreBackupPlanPanelController::closeEvent(QCloseEvent *event)
{
    // During a restore mayClose() returns false and this event is ignored. When the user agrees to
    // stop, the callback sets m_closeAgreed and calls close() again, and that second event skips
    // the question.
    if (m_browser && !m_closeAgreed && !m_browser->mayClose([this] {
            m_closeAgreed = true;
            close();
        })) {
        event->ignore();
        return;
    }
    // The browser's destructor closes the views again, so closeViews() has to bear being called
    // twice.
    if (m_browser)
        m_browser->closeViews();
    // A list of the files a restore could not bring back stays for the user to read.
    RVRestoreErrorLogPanelController::handOver(this, m_target);
    Q_EMIT restoreBackupPlanPanelWillClose();
    // A closed window answers no query any more and has no focus.
    delete m_focusQuery;
    m_focusQuery = nullptr;
    // Posted directly, because the window still counts as visible during its close event and
    // postFocus() could report it as focused.
    RVClientNotificationChannel::post(NSRavloIPC::clientRestoreWindowDidResignFocusNotification());
    // Closed, it is deleted soon: asking for a restore window meanwhile makes a new one rather
    // than showing this one again.
    if (shared() == this)
        shared() = nullptr;
    event->accept();
}

void RVRestoreBackupPlanPanelController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Activation covers switching between windows, the window state covers minimising.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        postFocus();
}

void RVRestoreBackupPlanPanelController::postFocus()
{
    const bool focused = isVisible() && isActiveWindow() && !isMinimized();
    RVClientNotificationChannel::post(focused ? NSRavloIPC::clientRestoreWindowDidBecomeFocusedNotification()
                                              : NSRavloIPC::clientRestoreWindowDidResignFocusNotification());
}

void RVRestoreBackupPlanPanelController::onDaemonGone()
{
    // A running restore ends first with its failures (the progress sheet hears this too).
    m_closeAgreed = true;
    // The zero timer lets the other slots of the same signal run before the close, and does
    // nothing if the window is deleted first.
    QTimer::singleShot(0, this, &QWidget::close);
}
