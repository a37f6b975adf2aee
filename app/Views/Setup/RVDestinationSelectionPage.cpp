/*
 * Offers the kinds of destination for a new plan, shows the chosen kind's settings view and lets
 * the assistant go on once the destination has been checked. build() creates a device and a
 * plug-in controller for each kind it offers, and m_selected indexes that list. Going forward is a
 * chain of asynchronous steps: the plug-in's check, an optional precheck, the daemon's query, then
 * a password panel if the plan is encrypted. The page is locked during the check and the query,
 * and m_query numbers them so that an answer arriving after the assistant has closed is dropped.
 */
#include "app/Views/Setup/RVDestinationSelectionPage.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVPasswordPanelController.h"
#include "app/Views/Setup/RVSetupAssistantWindow.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/Utils/RVBundleSettings.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kFTP = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
// These kinds are refused whatever the FTP setting says. The last id is the one
// RVChangeSettingsController::flickrClassId() returns, so a page using this filter does not offer
// that site for new plans.
const QStringList kNeverOffered = {QStringLiteral("71F4B7BA-1A8F-4FEA-8FE5-FD63F9DD4FE1"),
                                   QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2"),
                                   QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711")};

} // namespace

// The returned filter holds its own copy of the flag, so a later change of the setting does not
// affect a page already made. An id that is neither in the refused list nor the FTP one is
// accepted.
RVDestinationSelectionPage::KindFilter RVDestinationSelectionPage::filePlanKinds(bool showFTPDevice)
{
    return [showFTPDevice](const QString &classId) {
        if (kNeverOffered.contains(classId, Qt::CaseInsensitive))
            return false;
        if (classId.compare(kFTP, Qt::CaseInsensitive) == 0)
            return showFTPDevice;
        return true;
    };
}

bool RVDestinationSelectionPage::showFTPDeviceDefault()
{
    return QSettings().value(QStringLiteral("showFTPDevice"), false).toBool();
}

// An empty list of ids means every kind the factory knows. Nothing is loaded yet: devices and
// plug-ins are created when widget() first builds the page.
RVDestinationSelectionPage::RVDestinationSelectionPage(KindFilter offers, QStringList deviceClassIds)
    : m_offers(std::move(offers))
    , m_classIds(deviceClassIds.isEmpty() ? RVDevicesFactory::sharedInstance().knownDeviceClassIds() : deviceClassIds)
{
}

RVDestinationSelectionPage::~RVDestinationSelectionPage()
{
    // This must come before the delete: as a child of m_view the settings view would be destroyed
    // with it, although the plug-in's controller owns it.
    detachSettingsView();
    delete m_view; // before the plug-ins' objects go
}

void RVDestinationSelectionPage::detachSettingsView()
{
    // The plug-in's controller owns its view: give it back before the page goes.
    if (m_shownSettingsView) {
        m_shownSettingsView->hide();
        m_shownSettingsView->setParent(nullptr);
    }
    m_shownSettingsView = nullptr;
}

// Builds on the first call and returns the same widget afterwards.
QWidget *RVDestinationSelectionPage::widget()
{
    if (!m_view)
        build();
    return m_view;
}

// Lays out the page, then loads the offered kinds, sorts them and fills the grid in that order. A
// grid row is therefore also the index into m_devices, which the selection code relies on.
void RVDestinationSelectionPage::build()
{
    m_view = new QWidget;
    auto *title = new QLabel(RVAppStrings::text("Select a destination for your backup"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    title->setFont(f);

    m_grid = new QListWidget;
    m_grid->setObjectName(QStringLiteral("devicesView"));
    m_grid->setViewMode(QListView::IconMode);
    m_grid->setFlow(QListView::LeftToRight);
    m_grid->setWrapping(false);
    m_grid->setMovement(QListView::Static);
    m_grid->setResizeMode(QListView::Adjust);
    m_grid->setGridSize(QSize(120, 80));
    m_grid->setIconSize(QSize(48, 48));
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setFixedHeight(100);
    m_grid->setWordWrap(true);

    m_deviceImage = new QLabel;
    m_deviceImage->setObjectName(QStringLiteral("deviceImage"));
    m_deviceTitle = new QLabel;
    m_deviceTitle->setObjectName(QStringLiteral("deviceTitle"));
    QFont tf = m_deviceTitle->font();
    tf.setBold(true);
    m_deviceTitle->setFont(tf);
    m_deviceDescription = new QLabel;
    m_deviceDescription->setObjectName(QStringLiteral("detailedDeviceDescription"));
    m_deviceDescription->setWordWrap(true);
    for (QLabel *l : {m_deviceImage, m_deviceTitle, m_deviceDescription})
        l->hide();
    auto *details = new QHBoxLayout;
    details->addWidget(m_deviceImage, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_deviceTitle);
    texts->addWidget(m_deviceDescription);
    details->addLayout(texts, 1);

    m_holder = new QStackedWidget;
    m_holder->setObjectName(QStringLiteral("destinationFakeView"));
    m_emptyView = new QLabel(RVAppStrings::text("Choose the kind of destination above."));
    m_emptyView->setObjectName(QStringLiteral("deviceEmptyView"));
    static_cast<QLabel *>(m_emptyView)->setAlignment(Qt::AlignCenter);
    // The second page of the stack holds the chosen kind's settings view, one at a time;
    // onSelectionChanged() swaps it.
    m_settingsHolder = new QWidget;
    m_settingsHolder->setObjectName(QStringLiteral("settingsHolder"));
    new QVBoxLayout(m_settingsHolder);
    m_settingsHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_holder->addWidget(m_emptyView);
    m_holder->addWidget(m_settingsHolder);

    m_connectingText = new QLabel(RVAppStrings::text("Connecting to the destination..."));
    m_connectingText->setObjectName(QStringLiteral("connectingTextField"));
    m_connectingProgress = new QProgressBar;
    m_connectingProgress->setObjectName(QStringLiteral("connectingProgress"));
    m_connectingProgress->setRange(0, 0); // busy: advanced by the toolkit on the GUI thread
    m_connectingProgress->setMaximumWidth(160);
    m_connectingText->hide();
    m_connectingProgress->hide();
    auto *connecting = new QHBoxLayout;
    connecting->addWidget(m_connectingText);
    connecting->addWidget(m_connectingProgress);
    connecting->addStretch(1);

    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(title);
    layout->addWidget(m_grid);
    layout->addLayout(details);
    layout->addWidget(m_holder, 1);
    layout->addLayout(connecting);

    // The offered kinds.
    for (const QString &classId : m_classIds) {
        // Without a filter, all ids in the list pass.
        if (m_offers && !m_offers(classId))
            continue;
        Offered o;
        o.device = RVDevicesFactory::sharedInstance().instanceForDeviceClassId(classId);
        if (!o.device)
            continue;
        // The entry keeps the user interface object together with the interface pointer taken from
        // it, since that pointer is used for as long as the kind is listed.
        o.uiObject = o.device->deviceUI();
        o.ui = RVDeviceUIProtocol::fromObject(o.uiObject.get());
        // A kind whose set-up plug-in cannot be loaded could never be set up: not offered.
        if (!o.ui || !(o.controller = o.ui->newDeviceController())) {
            RVLOG_WARN(QStringLiteral("No set-up plug-in for destination kind %1; it is not offered").arg(classId));
            continue;
        }
        // A new plan has no settings of its own, so the controller starts from the default host
        // and domain, set before its view is first asked for.
        RVDictionary seed;
        seed.insert(QStringLiteral("host"), RVBundleSettings::internetDiskHost());
        seed.insert(QStringLiteral("userDomain"), RVBundleSettings::internetDiskUserDomain());
        o.controller->setDeviceSettings(seed);
        m_devices.push_back(std::move(o));
    }
    // Sort before the grid is filled, or rows and indexes would no longer match. The stable sort
    // leaves kinds that compare equal in the order of m_classIds.
    std::stable_sort(m_devices.begin(), m_devices.end(),
                     [](const Offered &a, const Offered &b) { return RVDeviceUIProtocol::sortsBefore(a.ui, b.ui); });
    for (const Offered &o : m_devices) {
        auto *item = new QListWidgetItem(o.ui->deviceImage(), o.ui->name());
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setData(Qt::UserRole, o.device->classId());
        m_grid->addItem(item);
    }
    // Connected after the items are in, so filling the grid does not report a choice. The direct
    // call then shows the empty view, as nothing is selected yet.
    QObject::connect(m_grid, &QListWidget::itemSelectionChanged, m_view, [this] { onSelectionChanged(); });
    onSelectionChanged();
}

QString RVDestinationSelectionPage::deviceClassIdAt(int index) const
{
    return index >= 0 && index < deviceCount() ? m_devices[size_t(index)].device->classId() : QString();
}

QString RVDestinationSelectionPage::deviceNameAt(int index) const
{
    return index >= 0 && index < deviceCount() ? m_devices[size_t(index)].ui->name() : QString();
}

// Builds the page first, because the list of kinds is empty until then. Changing the row runs
// onSelectionChanged() before setCurrentRow() returns, so m_selected can be compared at once;
// choosing the row already selected also gives true.
bool RVDestinationSelectionPage::selectDevice(int index)
{
    widget();
    if (index < 0 || index >= deviceCount())
        return false;
    m_grid->setCurrentRow(index);
    return m_selected == index;
}

RVDeviceSettingsProtocol *RVDestinationSelectionPage::selectedController() const
{
    return m_selected >= 0 ? m_devices[size_t(m_selected)].controller : nullptr;
}

// Replaces the controller of a kind that is not selected. The selected one is left alone because
// its view is on the page: with row 1 selected, a call for index 1 changes nothing. A null
// controller or an index out of range is ignored too.
void RVDestinationSelectionPage::setControllerAt(int index, RVDeviceSettingsProtocol *controller)
{
    widget();
    if (index >= 0 && index < deviceCount() && index != m_selected && controller)
        m_devices[size_t(index)].controller = controller;
}

// Keeps m_selected, the shown settings view and the description in step with the grid. m_selected
// is -1 until a first choice and does not go back to it here.
void RVDestinationSelectionPage::onSelectionChanged()
{
    const QList<QListWidgetItem *> items = m_grid->selectedItems();
    const int index = items.isEmpty() ? -1 : m_grid->row(items.first());
    if (index < 0) {
        // After a first choice an empty click keeps it.
        if (m_selected >= 0) {
            // Putting the old row back is not a new choice, so the grid's signals are held while
            // it happens.
            const QSignalBlocker block(m_grid);
            m_grid->setCurrentRow(m_selected);
            return;
        }
        m_holder->setCurrentWidget(m_emptyView);
        return;
    }
    // Choosing the same kind again keeps its view and the result of the last successful query.
    if (index == m_selected)
        return;
    // The old view has to leave the holder before the new one is added, or both would sit in the
    // same layout.
    detachSettingsView();
    m_selected = index;
    const Offered &o = m_devices[size_t(index)];
    QWidget *settings = o.controller->settingsView();
    if (settings) {
        m_settingsHolder->layout()->addWidget(settings);
        settings->show();
        m_shownSettingsView = settings;
    }
    m_holder->setCurrentWidget(m_settingsHolder);
    m_deviceImage->setPixmap(o.ui->deviceImage().pixmap(48, 48));
    m_deviceTitle->setText(o.ui->name());
    m_deviceDescription->setText(o.ui->deviceDescription());
    for (QLabel *l : {m_deviceImage, m_deviceTitle, m_deviceDescription})
        l->show();
    // A new choice needs a new check.
    m_destinationInfo.reset();
}

// Merges the controller's current settings into the device on each call, so the result follows
// what the form holds now. Though const, it does change the device object. With no kind chosen the
// result is empty.
RVDictionary RVDestinationSelectionPage::selectedDeviceInfo() const
{
    if (m_selected < 0)
        return {};
    const Offered &o = m_devices[size_t(m_selected)];
    o.device->modifySettings(o.controller->deviceSettings());
    return o.device->querySettings();
}

// Reads the last destination that passed the checks. The list is empty before the first successful
// query and again after another kind is chosen; null records are skipped.
QStringList RVDestinationSelectionPage::planNamesOnDestination() const
{
    QStringList names;
    if (m_destinationInfo && m_destinationInfo->backupPlans())
        for (const auto &record : *m_destinationInfo->backupPlans())
            if (record)
                names << PlistValue::toString(record->toDictionary(true).value(QString::fromLatin1(BACKUPPLANINFO_NAME)));
    return names;
}

// Locks or unlocks the page as a whole: progress, grid, settings and, when there is one, the
// assistant's busy state.
void RVDestinationSelectionPage::setConnecting(bool connecting)
{
    m_connecting = connecting;
    m_connectingText->setVisible(connecting);
    m_connectingProgress->setVisible(connecting);
    m_grid->setEnabled(!connecting);
    m_holder->setEnabled(!connecting);
    if (assistant())
        assistant()->setBusy(connecting);
}

// Starts the chain that ends in proceed. A refusal, a failed connection or a cancelled password
// ends it without calling proceed, and the user stays on the page. A second press while the chain
// is waiting is ignored.
void RVDestinationSelectionPage::leaveForward(Proceed proceed)
{
    if (m_connecting)
        return;
    RVDeviceSettingsProtocol *controller = selectedController();
    if (!controller) {
        assistant()->showAlert(QStringLiteral("No backup destination selected"),
                               QStringLiteral("In order to continue you must select a backup destination"));
        return;
    }
    // The plug-in's check may look at the destination (a server that stopped answering can
    // hang it): the page waits locked, with its progress shown, and the window goes on.
    setConnecting(true);
    // The number marks this request. If it is 4 and the assistant closes, m_query becomes 5 and
    // the answer carrying 4 is dropped without touching the page.
    const quint64 query = ++m_query;
    controller->validateSettingsAsync(m_view, [this, query, proceed](bool valid) {
        if (query != m_query)
            return; // the assistant moved on or closed meanwhile
        if (!valid) {
            setConnecting(false); // the controller said why
            return;
        }
        queryDestination(proceed);
    });
}

// Runs with the page still locked by leaveForward(), so the settings read here are those the
// plug-in has just checked.
void RVDestinationSelectionPage::queryDestination(const Proceed &proceed)
{
    const RVDictionary info = selectedDeviceInfo();
    if (m_precheck) {
        // An empty list means no objection. Otherwise the first string is the alert's title and
        // the second its text; value() gives an empty string if one is absent.
        const QStringList refused = m_precheck(info);
        if (!refused.isEmpty()) {
            setConnecting(false);
            assistant()->showAlert(refused.value(0), refused.value(1));
            return;
        }
    }
    // The daemon call gets a number of its own, which also makes the plug-in's finished check out
    // of date.
    const quint64 query = ++m_query;
    QObject *context = m_view;
    RVDaemonProxy::sharedInstance().callAsync(
        QStringLiteral("QueryBackupDestinationForBackupPlan"), {info, QString()}, context,
        [this, query, proceed](const RVDaemonReply &reply) {
            if (query != m_query)
                return; // the assistant moved on or closed meanwhile
            destinationAnswered(reply.value, reply.ok, proceed);
        },
        destinationQueryTimeout());
}

void RVDestinationSelectionPage::destinationAnswered(const QVariant &answer, bool ok, const Proceed &proceed)
{
    // Unlock first, so that each of the failures below leaves a page the user can correct and send
    // again.
    setConnecting(false);
    std::shared_ptr<RVBackupDestinationInfo> info;
    if (ok && PlistValue::kindOf(answer) == PlistValue::Kind::Dictionary)
        info = RVBackupDestinationInfo::backupDestinationInfoWithDictionary(PlistValue::toDictionary(answer));
    if (info)
        RVLOG_INFO(QStringLiteral("Backup destination info:\n%1").arg(PlistValue::describe(info->toDictionary(true))));
    // A failed call and an answer that is not a dictionary both leave info null, and are reported
    // like a device that is not connected.
    if (!info || !info->deviceIsConnected()) {
        RVLOG_WARN(QStringLiteral("Couldn't connect to destination"));
        assistant()->showAlert(QStringLiteral("Unable to connect to device"),
                               QStringLiteral("Ravlo Backup is unable to connect to your destination"));
        return;
    }
    // The three lowest bits must all be set: 5 & 7 is 5 and is refused, while 15 & 7 is 7 and
    // passes, since higher bits are ignored.
    if ((info->permissions() & 7) != 7) {
        RVLOG_WARN(QStringLiteral("Not enough permissions on destination. The permissions are: %1").arg(info->permissions()));
        assistant()->showAlert(QStringLiteral("Not enough permissions to do the Backup Plan"),
                               QStringLiteral("You don't have enough permissions to do the Backup Plan to the selected destination"));
        return;
    }
    // Stored only after the connection and permission checks, so planNamesOnDestination() does not
    // list plans from a refused destination.
    m_destinationInfo = info;
    if (m_confirmed)
        m_confirmed(*info);
    if (!PlistValue::toBool(selectedDeviceInfo().value(QStringLiteral("isSecure")))) {
        // Drops a digest left from an earlier pass with encryption on, for instance when the user
        // came back and switched it off.
        m_password.clear();
        proceed(QString());
        return;
    }
    // Both lambdas below run after this method has returned, so the flag they exchange lives in a
    // shared pointer.
    auto given = std::make_shared<bool>(false);
    auto *panel = RVPasswordPanelController::passwordPanelOnWindow(
        assistant(), [this, given](bool changes, const QByteArray &digest) {
            // The flag stays false, so the panel's destruction below does not move the assistant
            // on.
            if (!changes)
                return; // cancelled: stay on this page
            m_password = digest;
            *given = true;
        });
    // The files page opens its own sheet: go on once the password panel has gone.
    QObject::connect(panel, &QObject::destroyed, m_view, [given, proceed] {
        if (*given)
            proceed(QString());
    });
}

void RVDestinationSelectionPage::assistantWillClose()
{
    // Makes the answers still on their way out of date. The lock flag is then cleared directly and
    // not through setConnecting(), which would also change the widgets and the assistant while it
    // is closing.
    ++m_query;
    m_connecting = false;
}
