/*
 * Leads the user from a kind of destination, through the plans found there, to browsing one of
 * them, on three stacked pages of one window. Continue starts a chain of asynchronous steps: the
 * settings controller validates, the daemon is asked for plans, the chosen plan is registered, and
 * the handle it returns feeds a browser on the last page. The selected row doubles as the index of
 * the kind whose device carries the settings from the query to the registration. m_check numbers
 * the checks so that late answers are dropped, and m_registering blocks a second Continue. Closing
 * the window unregisters the handle.
 */
#include "app/Views/Restore/RVRestoreFromBackupController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Restore/RVRestoreBackupPlanItem.h"
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreErrorLogPanelController.h"
#include "app/Views/RVWindowController.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVBackupDestinationInfo.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVAlertSheet.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The guarded pointer turns null by itself when the window is destroyed, so callers get either a
// living window or null.
QPointer<RVRestoreFromBackupController> &shared()
{
    static QPointer<RVRestoreFromBackupController> instance;
    return instance;
}

// Object names of the three pages, in the order they are added to the stack. Pages are found and
// compared by these names, so a page must be given its name from here.
const char *const kTabs[] = {"destinationSelection", "backupPlanSelection", "restoreBackupPlan"};

// True for a text made of asterisks alone: "****" is masked, while "**a" and the empty text are
// not.
bool isMasked(const QVariant &value)
{
    const QString s = PlistValue::toString(value);
    return !s.isEmpty() && s.count(QLatin1Char('*')) == s.size();
}

} // namespace

RVRestoreFromBackupController *RVRestoreFromBackupController::sharedInstance()
{
    return shared();
}

// Keeps one assistant at a time: an open one is brought to the front and returned, and both
// arguments are then ignored. For a new one, `window` serves only to place it, while `target`
// becomes its parent.
RVRestoreFromBackupController *RVRestoreFromBackupController::showRestoreFromBackupCascadingRelativeTo(QWidget *window,
                                                                                                     QWidget *target)
{
    if (RVRestoreFromBackupController *open = shared()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *assistant = new RVRestoreFromBackupController(target);
    shared() = assistant;
    RVWindowController::placeCentredOver(assistant, window);
    assistant->show();
    return assistant;
}

RVRestoreFromBackupController::RVRestoreFromBackupController(QWidget *target)
    : QWidget(target, Qt::Window), m_target(target)
{
    setObjectName(QStringLiteral("restoreFromBackupPanel"));
    // An accepted close also deletes the window, so pointers to it should not be kept beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(RVAppStrings::text("Restore from existing backup"));
    resize(820, 600);
    m_tabs = new QStackedWidget(this);

    // The destination: its kind, and its settings.
    auto *destination = new QWidget(m_tabs);
    destination->setObjectName(QString::fromLatin1(kTabs[0]));
    auto *intro = new QLabel(RVAppStrings::text("Where are the backups you want to restore from?"), destination);
    m_kinds = new QListWidget(destination);
    m_kinds->setObjectName(QStringLiteral("destinationKindsView"));
    m_kinds->setViewMode(QListView::IconMode);
    m_kinds->setFlow(QListView::LeftToRight);
    m_kinds->setWrapping(false);
    m_kinds->setGridSize(QSize(120, 80));
    m_kinds->setIconSize(QSize(48, 48));
    m_kinds->setMovement(QListView::Static);
    m_kinds->setWordWrap(true);
    m_kinds->setSelectionMode(QAbstractItemView::SingleSelection);
    m_kinds->setFixedHeight(100);
    m_settingsArea = new QWidget(destination);
    m_settingsArea->setObjectName(QStringLiteral("settingsArea"));
    m_settingsLayout = new QVBoxLayout(m_settingsArea);
    m_emptyDestination = new QLabel(RVAppStrings::text("Choose the kind of destination that holds your backups."), m_settingsArea);
    m_emptyDestination->setAlignment(Qt::AlignCenter);
    m_settingsLayout->addWidget(m_emptyDestination);
    // The check of the destination may take long (a server that stopped answering): the page
    // waits locked, with its progress shown.
    m_checkingText = new QLabel(RVAppStrings::text("Connecting to the destination..."), destination);
    m_checkingText->setObjectName(QStringLiteral("connectingTextField"));
    m_checkingProgress = new QProgressBar(destination);
    m_checkingProgress->setObjectName(QStringLiteral("connectingProgress"));
    // An empty range makes the bar show activity without a percentage, as the length of the wait
    // is unknown.
    m_checkingProgress->setRange(0, 0);
    m_checkingProgress->setMaximumWidth(160);
    m_checkingText->hide();
    m_checkingProgress->hide();
    auto *checkingRow = new QHBoxLayout;
    checkingRow->addStretch(1);
    checkingRow->addWidget(m_checkingText);
    checkingRow->addWidget(m_checkingProgress);
    auto *destinationLayout = new QVBoxLayout(destination);
    destinationLayout->addWidget(intro);
    destinationLayout->addWidget(m_kinds);
    destinationLayout->addWidget(m_settingsArea, 1);
    destinationLayout->addLayout(checkingRow);
    m_tabs->addWidget(destination);

    // The plans found there.
    auto *plans = new QWidget(m_tabs);
    plans->setObjectName(QString::fromLatin1(kTabs[1]));
    auto *plansIntro = new QLabel(RVAppStrings::text("Choose the backup plan to restore from:"), plans);
    m_plans = new QListWidget(plans);
    m_plans->setObjectName(QStringLiteral("backupPlans"));
    m_passwordLabel = new QLabel(RVAppStrings::text("Password:"), plans);
    m_passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    m_password = new QLineEdit(plans);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel->hide();
    m_password->hide();
    auto *passwordRow = new QHBoxLayout;
    passwordRow->addWidget(m_passwordLabel);
    passwordRow->addWidget(m_password, 1);
    auto *plansLayout = new QVBoxLayout(plans);
    plansLayout->addWidget(plansIntro);
    plansLayout->addWidget(m_plans, 1);
    plansLayout->addLayout(passwordRow);
    m_tabs->addWidget(plans);

    m_restoreTab = new QWidget(m_tabs);
    m_restoreTab->setObjectName(QString::fromLatin1(kTabs[2]));
    // The page starts empty but needs its layout now: openPlan adds the browser through layout().
    new QVBoxLayout(m_restoreTab);
    m_tabs->addWidget(m_restoreTab);

    m_back = new QPushButton(RVAppStrings::text("Back"), this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_continue = new QPushButton(RVAppStrings::text("Continue"), this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setDefault(true);
    m_cancel = new QPushButton(RVAppStrings::text("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);

    connect(m_back, &QPushButton::clicked, this, &RVRestoreFromBackupController::onBack);
    connect(m_continue, &QPushButton::clicked, this, &RVRestoreFromBackupController::onContinue);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // During a check Cancel stops waiting for it; its late answer is dropped.
        if (m_checking) {
            // Callbacks compare the number they captured with m_check, so raising it makes the one
            // under way return without effect.
            ++m_check;
            setChecking(false);
            return;
        }
        close();
    });
    connect(m_kinds, &QListWidget::currentRowChanged, this, &RVRestoreFromBackupController::kindChanged);
    connect(m_plans, &QListWidget::currentRowChanged, this, &RVRestoreFromBackupController::planChanged);
    connect(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::ravlodDidDie, this, [this] {
        if (currentTab() == QLatin1String(kTabs[2])) {
            // With the daemon gone nothing is left to ask the user, so the browser's question is
            // skipped. The close is put off to the event loop, so the window does not close inside
            // the signal's handler.
            m_closeAgreed = true;
            QTimer::singleShot(0, this, &QWidget::close);
        }
    });
    loadKinds();
    showTab(QString::fromLatin1(kTabs[0]));
}

RVRestoreFromBackupController::~RVRestoreFromBackupController()
{
    // The plug-ins' views belong to their controllers, not to this window.
    for (const Kind &kind : std::as_const(m_kindsList))
        if (QWidget *view = kind.controller ? kind.controller->settingsView() : nullptr)
            if (view->parent())
                view->setParent(nullptr);
    // closeEvent has usually cleared the pointer already, and a newer window may be registered by
    // now; that one must stay.
    if (shared() == this)
        shared() = nullptr;
}

void RVRestoreFromBackupController::loadKinds()
{
    const QStringList hidden{QStringLiteral("71F4B7BA-1A8F-4FEA-8FE5-FD63F9DD4FE1"), QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2"),
                             QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711")};
    const QString ftp = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
    const bool showFTP = QSettings().value(QStringLiteral("showFTPDevice"), false).toBool();
    for (const QString &classId : RVDevicesFactory::sharedInstance().knownDeviceClassIds()) {
        // Class ids are compared without regard to case. The listed kinds are left out whatever
        // the settings say, the last one unless showFTPDevice is set to true.
        if (hidden.contains(classId, Qt::CaseInsensitive) || (!showFTP && classId.compare(ftp, Qt::CaseInsensitive) == 0))
            continue;
        Kind kind;
        kind.device = RVDevicesFactory::sharedInstance().instanceForDeviceClassId(classId);
        kind.ui = kind.device ? kind.device->deviceUI() : nullptr;
        RVDeviceUIProtocol *protocol = RVDeviceUIProtocol::fromObject(kind.ui.get());
        kind.controller = protocol ? protocol->reattachDeviceController() : nullptr;
        // Only a kind with a device, an interface object and a controller for reattaching gets
        // this far, which is why the loops below use these pointers without testing them.
        if (kind.controller)
            m_kindsList.append(kind);
    }
    // Sorted before the rows are made, because a row number is later used as an index into
    // m_kindsList. Sorting or inserting after this point would pair rows with the wrong devices.
    std::sort(m_kindsList.begin(), m_kindsList.end(), [](const Kind &a, const Kind &b) {
        return RVDeviceUIProtocol::sortsBefore(RVDeviceUIProtocol::fromObject(a.ui.get()), RVDeviceUIProtocol::fromObject(b.ui.get()));
    });
    for (const Kind &kind : std::as_const(m_kindsList)) {
        RVDeviceUIProtocol *protocol = RVDeviceUIProtocol::fromObject(kind.ui.get());
        auto *cell = new QListWidgetItem(protocol->deviceImage(), protocol->name(), m_kinds);
        // The class id travels with the row so that selectKind can find it without relying on the
        // name shown.
        cell->setData(Qt::UserRole, kind.device->classId());
    }
}

// Selecting the row triggers kindChanged, which puts the settings view in place. An id that is not
// listed changes nothing and returns false.
bool RVRestoreFromBackupController::selectKind(const QString &classId)
{
    for (int i = 0; i < m_kinds->count(); ++i)
        if (m_kinds->item(i)->data(Qt::UserRole).toString().compare(classId, Qt::CaseInsensitive) == 0) {
            m_kinds->setCurrentRow(i);
            return true;
        }
    return false;
}

// Refuses a null controller and the kind selected now: the selected controller's view is in the
// layout, and kindChanged finds the view to remove by asking that same controller. To replace it,
// call this before the kind is selected.
bool RVRestoreFromBackupController::setControllerForKind(const QString &classId, RVDeviceSettingsProtocol *controller)
{
    for (int i = 0; i < m_kindsList.size(); ++i)
        if (controller && i != m_selectedKind && m_kindsList[i].device->classId().compare(classId, Qt::CaseInsensitive) == 0) {
            m_kindsList[i].controller = controller;
            return true;
        }
    return false;
}

RVDeviceSettingsProtocol *RVRestoreFromBackupController::selectedController() const
{
    // The index is negative while no kind is selected, and callers must expect null then.
    return m_selectedKind >= 0 ? m_kindsList[m_selectedKind].controller : nullptr;
}

void RVRestoreFromBackupController::kindChanged()
{
    if (m_checking) { // the answer for the earlier choice counts no more
        // The list is disabled during a check, but a call of selectKind can still change the row.
        ++m_check;
        setChecking(false);
    }
    // m_selectedKind still holds the earlier row here, so this is the controller being left. Its
    // view must be taken out before the index changes.
    if (RVDeviceSettingsProtocol *old = selectedController())
        if (QWidget *view = old->settingsView()) {
            m_settingsLayout->removeWidget(view);
            view->hide();
            // Without a parent the view is not destroyed along with this window; it stays with its
            // controller and can be shown again when the kind is chosen once more.
            view->setParent(nullptr);
        }
    // This is -1 when no row is current; the controller is then null and the placeholder text
    // shows instead of a settings view.
    m_selectedKind = m_kinds->currentRow();
    RVDeviceSettingsProtocol *controller = selectedController();
    QWidget *view = controller ? controller->settingsView() : nullptr;
    m_emptyDestination->setVisible(!view);
    if (view) {
        m_settingsLayout->addWidget(view, 0, Qt::AlignHCenter | Qt::AlignTop);
        view->show();
    }
}

QString RVRestoreFromBackupController::currentTab() const
{
    return m_tabs->currentWidget()->objectName();
}

void RVRestoreFromBackupController::showTab(const QString &name)
{
    for (int i = 0; i < m_tabs->count(); ++i)
        if (m_tabs->widget(i)->objectName() == name)
            m_tabs->setCurrentIndex(i);
    const bool restore = name == QLatin1String(kTabs[2]);
    // Back is offered on the plan page alone. The restore page has no next step, so Continue goes
    // and Cancel reads "Done", though it still just closes the window.
    m_back->setVisible(name == QLatin1String(kTabs[1]));
    m_continue->setVisible(!restore);
    m_cancel->setText(restore ? RVAppStrings::text("Done") : RVAppStrings::text("Cancel"));
}

void RVRestoreFromBackupController::sheet(const QString &message, const QString &informative)
{
    RVAlertSheet::show(this, message, informative, RVAppStrings::text("OK"));
}

// Whether a plan needs a password is noted in the destination settings stored inside the plan, not
// at the plan's top level.
bool RVRestoreFromBackupController::planIsSecure(const RVDictionary &plan) const
{
    const RVDictionary device = PlistValue::toDictionary(plan.value(QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO)));
    return PlistValue::toBool(device.value(QString::fromLatin1(RVDeviceIsSecure)));
}

void RVRestoreFromBackupController::planChanged()
{
    const int row = m_plans->currentRow();
    // Clearing the list leaves no current row; the password field then keeps its state until a
    // plan is selected.
    if (row < 0)
        return;
    // Rows and m_backupPlans share the same order, so the row is the plan's index.
    const bool secure = planIsSecure(PlistValue::toDictionary(m_backupPlans.value(row)));
    m_passwordLabel->setVisible(secure);
    m_password->setVisible(secure);
}

void RVRestoreFromBackupController::onBack()
{
    if (currentTab() == QLatin1String(kTabs[1]))
        showTab(QString::fromLatin1(kTabs[0]));
}

void RVRestoreFromBackupController::onContinue()
{
    // A registration is under way and its answer will open the plan; a second one would register
    // the device twice.
    if (m_registering)
        return;
    if (currentTab() == QLatin1String(kTabs[0])) {
        checkDestination();
        return;
    }
    if (currentTab() == QLatin1String(kTabs[1])) {
        const int row = m_plans->currentRow();
        if (row < 0)
            return;
        RVDictionary plan = PlistValue::toDictionary(m_backupPlans.value(row));
        if (planIsSecure(plan)) {
            // An empty password is caught here, before anything is sent to the daemon.
            if (m_password->text().isEmpty()) {
                sheet(RVAppStrings::text("You must type a password"),
                      RVAppStrings::text("In order to be able to reattach your Backup Plan you must supply a password."));
                return;
            }
            // The digest of the password opens the backup; the daemon checks it against the
            // plan's settings on the destination when it registers the destination.
            QByteArray digest = RVPasswordUtils::passwordWithPlainText(m_password->text());
            RVPasswordUtils::hashPassword(&digest);
            plan.insert(QString::fromLatin1(BACKUPPLANINFO_PASSWORD), digest);
        } else {
            // A plan that is not secure goes out without a password entry, even if the
            // destination's copy held one.
            plan.remove(QString::fromLatin1(BACKUPPLANINFO_PASSWORD));
        }
        openPlan(plan);
    }
}

// Locks whatever could change the settings being checked. Cancel stays enabled on purpose, since
// it is the way out of a long wait.
void RVRestoreFromBackupController::setChecking(bool checking)
{
    m_checking = checking;
    m_checkingText->setVisible(checking);
    m_checkingProgress->setVisible(checking);
    m_kinds->setEnabled(!checking);
    m_settingsArea->setEnabled(!checking);
    m_continue->setEnabled(!checking);
}

void RVRestoreFromBackupController::checkDestination()
{
    RVDeviceSettingsProtocol *controller = selectedController();
    if (m_checking || !controller)
        return;
    setChecking(true);
    // Each check gets a number of its own. If check 1 is cancelled, m_check becomes 2 and the next
    // attempt is 3, so a late answer to 1 matches neither.
    const quint64 check = ++m_check;
    controller->validateSettingsAsync(this, [this, check](bool valid) {
        if (check != m_check)
            return; // given up, or another check meanwhile
        if (!valid) {
            setChecking(false); // the controller said why
            return;
        }
        // The page stays locked from the validation through the query; queryDestination or its
        // answer unlocks it.
        queryDestination(check);
    });
}

// Asks the daemon which plans the destination holds, at most twice: the repeat passes `direct` as
// true, which rules out a further one. Both questions carry the same check number, so cancelling
// covers either.
void RVRestoreFromBackupController::queryDestination(quint64 check, bool direct)
{
    RVDeviceSettingsProtocol *controller = selectedController();
    if (!controller) {
        setChecking(false);
        return;
    }
    const std::shared_ptr<RVGenericDevice> &device = m_kindsList[m_selectedKind].device;
    RVDictionary settings = controller->deviceSettings();
    const QString directKey = QString::fromLatin1(RVDeviceDoNotUseRavloPathComponent);
    // When the controller's settings already say which way to look, that choice stands and there
    // is a single question.
    const bool askBothWays = !settings.contains(directKey);
    if (askBothWays)
        settings.insert(directKey, direct);
    // The settings go into the device itself, not only into the request. openPlan starts from the
    // same device, so the way of looking that found the plans is also used to register.
    device->modifySettings(settings);
    RVDaemonProxy::sharedInstance().callAsync(
        QStringLiteral("QueryBackupDestinationForBackupPlan"), {device->querySettings(), QVariant()}, this,
        [this, check, direct, askBothWays](const RVDaemonReply &reply) {
            if (check != m_check)
                return;
            const RVDictionary answer = PlistValue::toDictionary(reply.value);
            // Two things must hold: the daemon answered, and its answer says the device is
            // connected. An unreachable destination is therefore not asked a second time.
            const bool connected = reply.ok && PlistValue::toBool(answer.value(QString::fromLatin1(BACKUPDESTINATIONINFO_DEVICEISCONNECTED)));
            const bool found = !PlistValue::toArray(answer.value(QString::fromLatin1(BACKUPDESTINATIONINFO_BACKUPPLANS))).isEmpty();
            // No plan below the product's folder: asked again for plans straight in the folder.
            if (askBothWays && !direct && connected && !found) {
                queryDestination(check, true);
                return;
            }
            // Unlocked before the result is handled, since that may show a message and leave the
            // user on this page to try again.
            setChecking(false);
            destinationAnswered(reply);
        },
        RVDestinationSelectionPage::destinationQueryTimeout());
}

void RVRestoreFromBackupController::destinationAnswered(const RVDaemonReply &reply)
{
    // Sorts the answer from worst to best: not connected, only unreadable backups, no backups,
    // then plans to offer. The first three show a message and leave the destination page as it is.
    const RVDictionary answer = PlistValue::toDictionary(reply.value);
    if (!reply.ok || !PlistValue::toBool(answer.value(QString::fromLatin1(BACKUPDESTINATIONINFO_DEVICEISCONNECTED)))) {
        RVLOG_WARN(QStringLiteral("Couldn't connect to destination"));
        sheet(RVAppStrings::text("Unable to connect to device"), RVAppStrings::text("Ravlo Backup is unable to connect to your destination"));
        return;
    }
    m_backupPlans = PlistValue::toArray(answer.value(QString::fromLatin1(BACKUPDESTINATIONINFO_BACKUPPLANS)));
    const QStringList unreadable =
        RVBackupDestinationInfo::backupDestinationInfoWithDictionary(answer)->unreadableBackupPlans();
    // Unreadable backups are reported only when there is no readable plan; otherwise the readable
    // ones are simply listed.
    if (m_backupPlans.isEmpty() && !unreadable.isEmpty()) {
        // A backup is there: the user's account may not read it.
        RVLOG_WARN(QStringLiteral("The destination holds backups this account may not read: %1").arg(unreadable.join(QStringLiteral(", "))));
        // The message names the last part of the first path: "/backups/home" is shown as "home".
        sheet(RVAppStrings::text("This backup cannot be read with your account."),
              RVAppStrings::text("The folder \"%1\" holds a backup made by another account, and yours may not read it. "
                                 "Log in as the account that made the backup to restore from it, or ask an administrator "
                                 "to give your account the right to read that folder.")
                  .arg(unreadable.first().section(QLatin1Char('/'), -1)));
        return;
    }
    if (m_backupPlans.isEmpty()) {
        sheet(RVAppStrings::text("No previous backup plans."),
              RVAppStrings::text("The destination you have selected doesn't contain backup plans. Please select another location."));
        return;
    }
    // The rows are rebuilt in the order of m_backupPlans, which planChanged and onContinue rely on
    // when they use the row as an index.
    m_plans->clear();
    for (const QVariant &plan : std::as_const(m_backupPlans))
        m_plans->addItem(PlistValue::toString(PlistValue::toDictionary(plan).value(QString::fromLatin1(BACKUPPLANINFO_NAME))));
    // A single plan without a password leaves nothing to choose, so the plan page is skipped. A
    // single secure plan still needs that page for its password.
    if (m_backupPlans.size() == 1 && !planIsSecure(PlistValue::toDictionary(m_backupPlans.first()))) {
        openPlan(PlistValue::toDictionary(m_backupPlans.first()));
        return;
    }
    // Any password typed for an earlier destination is dropped, and the field starts hidden.
    m_passwordLabel->hide();
    m_password->hide();
    m_password->clear();
    showTab(QString::fromLatin1(kTabs[1]));
    // Making the first row current runs planChanged, which shows the password field again if that
    // plan is secure. It reads m_backupPlans, so the list must be filled by now.
    m_plans->setCurrentRow(0);
}

// Merges the plan's destination settings into the device, registers it with the daemon, and builds
// the browser from the returned handle. The plan must already carry the password digest if it is
// secure, as onContinue sees to.
void RVRestoreFromBackupController::openPlan(const RVDictionary &plan)
{
    const std::shared_ptr<RVGenericDevice> &device = m_kindsList[m_selectedKind].device;
    // The plan's own destination settings complete what the user typed (masked secrets aside).
    const RVDictionary planDevice = PlistValue::toDictionary(plan.value(QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO)));
    RVDictionary settings = device->querySettings();
    // The plan's values win over the device's, except masked ones: "****" for a key the device
    // already has keeps the device's value, while "****" for a key it lacks is still copied.
    for (auto it = planDevice.cbegin(); it != planDevice.cend(); ++it)
        if (!isMasked(it.value()) || !settings.contains(it.key()))
            settings.insert(it.key(), it.value());
    device->modifySettings(settings);
    const bool secure = planIsSecure(plan);
    // Set before the call and reset first thing in the answer, so every outcome below, including
    // the early returns, leaves Continue usable again.
    m_registering = true;
    m_continue->setEnabled(false);
    RVDaemonProxy::sharedInstance().callAsync(
        QStringLiteral("RegisterDeviceForBackupPlan"), {device->querySettings(), plan}, this,
        [this, plan, secure](const RVDaemonReply &reply) {
            m_registering = false;
            m_continue->setEnabled(true);
            const QString handle = reply.ok ? PlistValue::toString(reply.value) : QString();
            // Being busy and not answering are tested before the empty handle: a failed reply
            // leaves the handle empty too, and a secure plan would then be reported as having a
            // wrong password.
            if (reply.isBusy()) {
                sheet(RVAppStrings::text("The background service is busy"),
                      RVAppStrings::text("It is opening another secure backup for you. Try again in a moment."));
                return;
            }
            // No answer in time (the service is gone or still at work) says nothing of the password.
            if (!reply.ok && (reply.isNotConnected() || reply.isNoAnswer())) {
                sheet(RVAppStrings::text("The background service did not answer."),
                      RVAppStrings::text("Try again in a moment."));
                return;
            }
            if (handle.isEmpty()) {
                // With the other causes ruled out above, an empty handle is put down to the
                // password for a secure plan, and to the connection for one without.
                if (secure) {
                    sheet(RVAppStrings::text("You typed an invalid password"),
                          RVAppStrings::text("In order to be able to reattach your Backup Plan you must supply the same password used when the Backup Plan was created."));
                    return;
                }
                RVLOG_WARN(QStringLiteral("Couldn't connect to destination"));
                sheet(RVAppStrings::text("Unable to connect to device"),
                      RVAppStrings::text("Ravlo Backup is unable to connect to your destination"));
                return;
            }
            // Kept before the plan is read, so that closeEvent unregisters the device even when no
            // browser could be made.
            m_deviceId = handle;
            const auto info = RVRestoreBackupPlanItem::planInfoFromDictionary(plan);
            if (!info)
                return;
            // The browser belongs to the restore page and works through the registered handle,
            // which must stay registered for as long as its views are in use.
            m_browser = new RVRestoreBrowser(RVRestoreSource::forDevice(handle, plan), info, true, m_restoreTab);
            m_restoreTab->layout()->addWidget(m_browser);
            setWindowTitle(RVAppStrings::text("Restore %@").replace(QLatin1String("%@"), info->name()));
            showTab(QString::fromLatin1(kTabs[2]));
        },
        // The daemon reaches the destination and, for a secure plan, makes its keys first.
        RVDestinationSelectionPage::destinationQueryTimeout());
}

void RVRestoreFromBackupController::closeEvent(QCloseEvent *event)
{
    // When the browser will not let the window close yet, this close is refused. The function
    // passed in notes the consent and closes again, and that second pass skips the question
    // because m_closeAgreed is set.
    if (m_browser && !m_closeAgreed && !m_browser->mayClose([this] {
            m_closeAgreed = true;
            close();
        })) {
        event->ignore();
        return;
    }
    // The views are closed while the device is still registered; unregistering comes after.
    if (m_browser)
        m_browser->closeViews();
    RVRestoreErrorLogPanelController::handOver(this, m_target);
    // Sent without a receiver or a callback: this window is about to be deleted and does not wait
    // for the outcome. Without a handle nothing was registered, so nothing is sent.
    if (!m_deviceId.isEmpty())
        RVDaemonProxy::sharedInstance().callAsync(QStringLiteral("UnregisterDevice"), {m_deviceId}, nullptr, {});
    Q_EMIT restoreFromBackupPanelWillClose();
    // Closed, it is deleted soon: asking again meanwhile makes a new one.
    if (shared() == this)
        shared() = nullptr;
    // Accepting lets the close go through, and with it the deletion set up in the constructor.
    event->accept();
}
