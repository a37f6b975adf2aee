/*
 * Leads the user through five pages, from the welcome to the congratulations, and ends by sending
 * one photo plan to the daemon. The destination page embeds the settings view of the chosen
 * plug-in, and that choice later decides which selection controller supplies the photos and what
 * goes into the plan. Leaving that page can take two asynchronous steps, the controller's own
 * validation and then a query to the daemon; both carry a number from m_deviceCheck, so that a
 * late answer can be told from a current one. The Flickr plug-in has sign-in pages of its own,
 * reached by method name and watched by a timer. The plan is put together only when the last page
 * is left, from what the controllers and the name page hold at that moment.
 */
#include "RVPhotoPlanSetupPanelController.h"

#include "RVPhotoPlanPage.h"
#include "RVPhotoSources.h"
#include "RVSelectItemsForFlickrController.h"
#include "RVSelectItemsForShutterflyController.h"

#include "app/Utils/RVPluginMessages.h"
#include "app/Utils/Services/RVReportGenerator.h"
#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Views/Setup/RVBackupPlanNameRules.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "app/Utils/RVUserGuide.h"
#include "kit/Utils/RVCredentialMask.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVBackupDestinationInfo.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVAlertSheet.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

// loadDevices() offers just these two plug-ins. The ids are compared as plain strings, case
// included, so they must be spelled exactly as the factory spells them.
const QString RVPhotoPlanSetupPanelController::kFlickrClassId = QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711");
const QString RVPhotoPlanSetupPanelController::kShutterflyClassId = QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2");

namespace {

const QString kWelcome = QStringLiteral("welcome");
const QString kDestinationSelection = QStringLiteral("destinationSelection");
const QString kFilesSelection = QStringLiteral("filesSelection");
const QString kBackupPlanName = QStringLiteral("backupPlanName");
// Compared with the page name that pageChanged reports. RVCongratulationsPage is not given an
// identifier here, so its own must equal this one, or the closing text is never filled in.
const QString kCongratulations = QStringLiteral("congratulations");

// A QPointer turns null by itself when the panel is destroyed, so the next request to show it
// makes a new one instead of using a dangling pointer.
QPointer<RVPhotoPlanSetupPanelController> &shared()
{
    static QPointer<RVPhotoPlanSetupPanelController> instance;
    return instance;
}

// Returns a reference to the pointer, so that setDevicesFactory() can write through it. Null means
// the shared factory is used.
RVDevicesFactory *&factoryOverride()
{
    static RVDevicesFactory *factory = nullptr;
    return factory;
}

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The login name of the user running the application, used for the suggested plan name. Falls back
// to the USER variable, which gives an empty string when it is not set.
QString consoleUserName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *result = nullptr;
    // A return of 0 with a null result means that no such user exists, so both are tested. The
    // name points into the buffer and has to be copied before the function returns.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
        return QString::fromLocal8Bit(result->pw_name);
    return qEnvironmentVariable("USER");
}

} // namespace

// There is one panel at a time: while it exists, a further call only shows it again. The `closed`
// callback is taken by the call that creates the panel and not by later ones.
RVPhotoPlanSetupPanelController *RVPhotoPlanSetupPanelController::showPhotoPlanSetupCascatingRelativeTo(
    QWidget *window, std::function<void()> closed)
{
    if (!shared()) {
        shared() = new RVPhotoPlanSetupPanelController;
        shared()->m_closed = std::move(closed);
    }
    shared()->showWindowCascadingRelativeTo(window);
    return shared();
}

RVPhotoPlanSetupPanelController *RVPhotoPlanSetupPanelController::sharedInstance()
{
    return shared();
}

// Read once, while a panel is being constructed, so it has to be set before the panel is first
// shown. Null puts the shared factory back.
void RVPhotoPlanSetupPanelController::setDevicesFactory(RVDevicesFactory *factory)
{
    factoryOverride() = factory;
}

RVPhotoPlanSetupPanelController::RVPhotoPlanSetupPanelController(QWidget *parent) : RVSetupAssistantWindow(parent)
{
    setObjectName(QStringLiteral("RVPhotoPlanSetupPanel"));
    setWindowTitle(RVAppStrings::text("Share Photos Online"));
    resize(720, 520);
    m_flickrAuthorizationTimer = new QTimer(this);
    m_flickrAuthorizationTimer->setInterval(3000);
    connect(m_flickrAuthorizationTimer, &QTimer::timeout, this, &RVPhotoPlanSetupPanelController::authorizationTimer);
    // Both selection controllers must exist before makeFilesView() runs below, because it places
    // their views in the stack.
    m_selectItemsForFlickrController = RVSelectItemsForFlickrController::selectItemsForFlickrController(this);
    m_selectItemsForShutterflyController = RVSelectItemsForShutterflyController::selectItemsForShutterflyController(this);

    addPage(std::make_unique<RVPhotoPlanPage>(kWelcome, makeWelcomeView(), RVPhotoPlanPage::Hooks{}));
    RVPhotoPlanPage::Hooks destination;
    // Coming back to this page must work out the Continue button again, since the plug-in may
    // stand on one of its sign-in pages.
    destination.didEnter = [this] { updateFlickrContinue(); };
    destination.leaveForward = [this](const RVSetupAssistantPage::Proceed &proceed) {
        leaveForwardDestinationSelectionTabItem(proceed);
    };
    addPage(std::make_unique<RVPhotoPlanPage>(kDestinationSelection, makeDestinationView(), destination));
    RVPhotoPlanPage::Hooks files;
    files.willEnter = [this](const QString &from) { willEnterFilesSelection(from); };
    // The page is left only by calling `proceed`; returning after the alert keeps the user here.
    files.leaveForward = [this](const RVSetupAssistantPage::Proceed &proceed) {
        const RVBackupFilterArray inclusions = flickrChosen() ? m_selectItemsForFlickrController->inclusions()
                                                              : m_selectItemsForShutterflyController->inclusions();
        if (inclusions.empty()) {
            alert(QStringLiteral("No photos selected"), QStringLiteral("Add the photos you want to upload before you continue."));
            return;
        }
        proceed(QString());
    };
    addPage(std::make_unique<RVPhotoPlanPage>(kFilesSelection, makeFilesView(), files));
    auto name = std::make_unique<RVBackupPlanNamePage>(
        defaultPlanName(), [this](const QString &n, const RVSetupAssistantPage::Proceed &proceed) { checkName(n, proceed); });
    // The window takes over the page with the next call, so the raw pointer is kept first;
    // photoPlanName() reads the name through it later.
    m_namePage = name.get();
    addPage(std::move(name));
    auto done = std::make_unique<RVCongratulationsPage>([this] { return photoPlanName(); },
                                                        [this](const RVSetupAssistantPage::Proceed &) {
                                                            leaveForwardCongratulationsTabItem();
                                                        });
    m_congratulationsPage = done.get();
    addPage(std::move(done));

    // Back from the destination step first leads the first site's controller to its own first page.
    disconnect(backButton(), &QPushButton::clicked, this, nullptr);
    // The disconnect above removes the base class's own handler on this window; with both
    // connected, one press could run two handlers.
    connect(backButton(), &QPushButton::clicked, this, &RVPhotoPlanSetupPanelController::onBack);
    // The closing sentence is written on arrival, because the name and the service can still
    // change until then. With the name Holiday, the Flickr text begins: You have configured
    // "Holiday" job.
    connect(this, &RVSetupAssistantWindow::pageChanged, this, [this](const QString &page) {
        if (page == kCongratulations && m_congratulationsPage->setupYourBackupJobText()) {
            const char *format = flickrChosen()
                                     ? "You have configured \"%@\" job to upload photos to the Flickr online photo service."
                                     : "You have configured \"%@\" job to upload photos to the Shutterfly online photo service.";
            m_congratulationsPage->setupYourBackupJobText()->setText(
                RVAppStrings::text(format).replace(QStringLiteral("%@"), photoPlanName()));
        }
    });
    connect(this, &RVSetupAssistantWindow::assistantClosed, this, &RVPhotoPlanSetupPanelController::windowClosing);
    m_selectItemsForFlickrController->startStatistics();
    m_selectItemsForShutterflyController->startStatistics();
    // Needs the list widget from makeDestinationView(), so it comes after the pages are made.
    loadDevices();
    // The destination query, the name check and the creation of the plan all go through the
    // daemon, so the panel closes when it dies.
    connect(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::ravlodDidDie, this, &QDialog::close);
    showConnecting(false);
    selectPage(kWelcome);
    // Called by hand because nothing is selected yet and no signal has come: it hides the detail
    // area, shows the prompt and enables Continue.
    distributedViewSelChanged();
}

RVPhotoPlanSetupPanelController::~RVPhotoPlanSetupPanelController()
{
    // The view sits in m_settingsHolder, and a widget deletes its children when it is destroyed.
    // Taking it out first keeps the plug-in's view alive even when the panel is destroyed without
    // windowClosing() having run.
    if (m_embeddedSettings)
        m_embeddedSettings->setParent(nullptr);   // it belongs to its plug-in's controller
}

QWidget *RVPhotoPlanSetupPanelController::makeWelcomeView()
{
    // Made without a parent, like the other two page widgets: RVPhotoPlanPage deletes its widget
    // at the end if nothing has become its parent by then.
    auto *welcome = new QWidget;
    auto *welcomeLayout = new QVBoxLayout(welcome);
    auto *welcomeTitle = new QLabel(RVAppStrings::text("Share your photos online"), welcome);
    QFont big = welcomeTitle->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    welcomeTitle->setFont(big);
    welcomeLayout->addWidget(welcomeTitle);
    welcomeLayout->addWidget(wrapped(RVAppStrings::text("Photo plan welcome text"), welcome));
    welcomeLayout->addStretch();
    return welcome;
}

QWidget *RVPhotoPlanSetupPanelController::makeDestinationView()
{
    auto *destination = new QWidget;
    auto *destinationLayout = new QVBoxLayout(destination);
    destinationLayout->addWidget(wrapped(RVAppStrings::text("Choose the photo service to upload your photos to:"), destination));
    m_devicesView = new QListWidget(destination);
    m_devicesView->setObjectName(QStringLiteral("devicesView"));
    m_devicesView->setViewMode(QListView::IconMode);
    m_devicesView->setFlow(QListView::LeftToRight);
    m_devicesView->setWrapping(false);
    m_devicesView->setMovement(QListView::Static);
    m_devicesView->setIconSize(QSize(64, 64));
    m_devicesView->setGridSize(QSize(120, 100));
    m_devicesView->setFixedHeight(110);
    m_devicesView->setSelectionMode(QAbstractItemView::SingleSelection);
    destinationLayout->addWidget(m_devicesView);
    connect(m_devicesView, &QListWidget::itemSelectionChanged, this, &RVPhotoPlanSetupPanelController::distributedViewSelChanged);
    // Shares its place with m_deviceEmptyView below: distributedViewSelChanged() shows this one
    // when a service is selected and the prompt when none is.
    m_destinationFakeView = new QWidget(destination);
    auto *detail = new QVBoxLayout(m_destinationFakeView);
    detail->setContentsMargins(0, 0, 0, 0);
    auto *titleRow = new QHBoxLayout;
    m_deviceImage = new QLabel(m_destinationFakeView);
    m_deviceImage->setFixedSize(32, 32);
    m_deviceTitle = new QLabel(m_destinationFakeView);
    m_deviceTitle->setObjectName(QStringLiteral("deviceTitle"));
    QFont bold = m_deviceTitle->font();
    bold.setBold(true);
    m_deviceTitle->setFont(bold);
    titleRow->addWidget(m_deviceImage);
    titleRow->addWidget(m_deviceTitle, 1);
    detail->addLayout(titleRow);
    m_detailedDeviceDescription = wrapped(QString(), m_destinationFakeView);
    detail->addWidget(m_detailedDeviceDescription);
    m_settingsHolder = new QWidget(m_destinationFakeView);
    m_settingsHolder->setObjectName(QStringLiteral("settingsHolder"));
    // The layout installs itself on the holder, which then owns it; that is why it is reached
    // through layout() from here on. The plug-in's settings view is added to it on selection.
    new QVBoxLayout(m_settingsHolder);
    m_settingsHolder->layout()->setContentsMargins(0, 0, 0, 0);
    detail->addWidget(m_settingsHolder, 1);
    destinationLayout->addWidget(m_destinationFakeView, 1);
    m_deviceEmptyView = wrapped(RVAppStrings::text("Select a photo service above."), destination);
    m_deviceEmptyView->setAlignment(Qt::AlignCenter);
    destinationLayout->addWidget(m_deviceEmptyView, 1);
    auto *connectingRow = new QHBoxLayout;
    m_connectingProgress = new QProgressBar(destination);
    // An empty range makes the bar move without showing a percentage, as the length of the check
    // is not known.
    m_connectingProgress->setRange(0, 0);
    m_connectingProgress->setMaximumWidth(120);
    m_connectingProgress->setTextVisible(false);
    m_connectingTextField = new QLabel(RVAppStrings::text("Connecting to the photo service..."), destination);
    connectingRow->addWidget(m_connectingProgress);
    connectingRow->addWidget(m_connectingTextField);
    connectingRow->addStretch();
    destinationLayout->addLayout(connectingRow);
    return destination;
}

QWidget *RVPhotoPlanSetupPanelController::makeFilesView()
{
    auto *files = new QWidget;
    auto *filesLayout = new QVBoxLayout(files);
    filesLayout->addWidget(wrapped(RVAppStrings::text("Choose the photos to upload:"), files));
    m_selectItemsToBackupTabView = new QStackedWidget(files);
    m_selectItemsToBackupTabView->setObjectName(QStringLiteral("selectItemsToBackupTabView"));
    // The order matters: willEnterFilesSelection() picks index 0 for Flickr and 1 for Shutterfly,
    // and the object names below follow the same order.
    for (QWidget *view : {m_selectItemsForFlickrController->selectItemsToBackupView(),
                          m_selectItemsForShutterflyController->selectItemsToBackupView()}) {
        auto *holder = new QWidget(m_selectItemsToBackupTabView);
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(view);
        m_selectItemsToBackupTabView->addWidget(holder);
    }
    m_selectItemsToBackupTabView->widget(0)->setObjectName(QStringLiteral("flickr"));
    m_selectItemsToBackupTabView->widget(1)->setObjectName(QStringLiteral("shutterfly"));
    filesLayout->addWidget(m_selectItemsToBackupTabView, 1);
    return files;
}

QString RVPhotoPlanSetupPanelController::defaultPlanName() const
{
    return RVBackupPlanNameRules::defaultName(consoleUserName(), RVAppStrings::text("%1's Photos"));
}

// Collects the offered services and fills the list from them. Runs once, from the constructor.
void RVPhotoPlanSetupPanelController::loadDevices()
{
    RVDevicesFactory &factory = factoryOverride() ? *factoryOverride() : RVDevicesFactory::sharedInstance();
    for (const QString &classId : factory.knownDeviceClassIds()) {
        if (classId != kFlickrClassId && classId != kShutterflyClassId)
            continue;
        Device entry;
        entry.classId = classId;
        entry.device = factory.instanceForDeviceClassId(classId);
        if (!entry.device)
            continue;
        // The UI object is kept in the entry next to the interface pointer taken from it, because
        // `ui` is only good while that object lives.
        entry.uiObject = entry.device->deviceUI();
        entry.ui = RVDeviceUIProtocol::fromObject(entry.uiObject.get());
        // Later code uses `ui` and its settings controller without testing them, so an entry
        // lacking either must never reach m_devices.
        if (!entry.ui || !entry.ui->newDeviceController())
            continue;
        m_devices.push_back(entry);
    }
    // Sorted before the list is filled, so that row n of the list is entry n of m_devices. The
    // selection is stored as a row and used as an index, so neither of the two may be reordered
    // afterwards.
    std::sort(m_devices.begin(), m_devices.end(),
              [](const Device &a, const Device &b) { return RVDeviceUIProtocol::sortsBefore(a.ui, b.ui); });
    // Filling the list must not run distributedViewSelChanged(); the constructor calls it once
    // everything is ready.
    const QSignalBlocker blocker(m_devicesView);
    for (const Device &entry : m_devices) {
        auto *item = new QListWidgetItem(entry.ui->deviceImage(), entry.ui->name(), m_devicesView);
        item->setData(Qt::UserRole, entry.classId);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
}

QStringList RVPhotoPlanSetupPanelController::offeredDeviceClassIds() const
{
    QStringList ids;
    for (const Device &entry : m_devices)
        ids.append(entry.classId);
    return ids;
}

// Works through the list widget, so the change of selection runs distributedViewSelChanged() just
// as a click does. An id that is not offered gives false and leaves the selection alone.
bool RVPhotoPlanSetupPanelController::selectDevice(const QString &classId)
{
    for (int i = 0; i < m_devicesView->count(); ++i) {
        if (m_devicesView->item(i)->data(Qt::UserRole).toString() == classId) {
            m_devicesView->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// Null when nothing is selected (-1) or the row is out of range: with two services, rows 0 and 1
// give an entry and 2 gives null. The pointer leads into m_devices and is valid only while that
// array stays unchanged.
const RVPhotoPlanSetupPanelController::Device *RVPhotoPlanSetupPanelController::selected() const
{
    return m_selectedDevice >= 0 && m_selectedDevice < int(m_devices.size()) ? &m_devices[size_t(m_selectedDevice)] : nullptr;
}

QString RVPhotoPlanSetupPanelController::selectedDeviceClassId() const
{
    return selected() ? selected()->classId : QString();
}

// A controller set through setControllerForDevice() comes before the plug-in's own for questions,
// validation and settings. The embedded view is still taken from the plug-in's own.
RVDeviceSettingsProtocol *RVPhotoPlanSetupPanelController::selectedController() const
{
    const Device *entry = selected();
    if (!entry)
        return nullptr;
    return entry->controller ? entry->controller : entry->ui->newDeviceController();
}

// Stores the pointer without taking ownership, so the controller must outlive its use here. Null
// brings back the plug-in's own; false means that the service is not offered.
bool RVPhotoPlanSetupPanelController::setControllerForDevice(const QString &classId, RVDeviceSettingsProtocol *controller)
{
    for (Device &entry : m_devices) {
        if (entry.classId == classId) {
            entry.controller = controller;
            return true;
        }
    }
    return false;
}

bool RVPhotoPlanSetupPanelController::flickrChosen() const
{
    return selectedDeviceClassId() == kFlickrClassId;
}

// The settings interface is not itself a QObject type here, hence the cast across. Null when
// another service or none is chosen, or when the controller is no QObject.
QObject *RVPhotoPlanSetupPanelController::flickrController() const
{
    return flickrChosen() ? dynamic_cast<QObject *>(selectedController()) : nullptr;
}

// The plug-in is asked by method name, so no header of it is needed, but the compiler cannot catch
// a misspelled name or one that was changed on the plug-in's side.
bool RVPhotoPlanSetupPanelController::flickrQuery(const char *method) const
{
    return RVPluginMessages::ask(flickrController(), method);
}

void RVPhotoPlanSetupPanelController::flickrCall(const char *method) const
{
    RVPluginMessages::send(flickrController(), method);
}

// Runs when the page is entered and whenever the plug-in reports a page change. Continue is off on
// the authorization page, and on the completion page while the timer runs; with the timer stopped,
// the completion page allows it. This function is also looked up by its written signature in
// distributedViewSelChanged(), so renaming it means changing that string too.
void RVPhotoPlanSetupPanelController::updateFlickrContinue()
{
    // The Continue button is shared by all pages and is held during a check, so a message from the
    // plug-in must not touch it at other times.
    if (!flickrChosen() || currentPage() != kDestinationSelection || isBusy())
        return;
    if (flickrQuery("propertiesTabSelected"))
        stopAuthorizationTimer();
    // On the authorization pages Continue waits for the poll to find the grant.
    continueButton()->setEnabled(!flickrQuery("authorizationTabSelected")
                                 && !(flickrQuery("completeAuthorizationTabSelected") && authorizationTimerRunning()));
}

void RVPhotoPlanSetupPanelController::distributedViewSelChanged()
{
    const QList<QListWidgetItem *> items = m_devicesView->selectedItems();
    if (m_connecting) {
        ++m_deviceCheck; // the answer about the destination left is no longer wanted
        m_connecting = false;
        showConnecting(false);
        setBusy(false);
    }
    // The view is taken out, not deleted, since the same one may be embedded again when its
    // service is chosen once more.
    if (m_embeddedSettings) {
        m_embeddedSettings->hide();
        m_embeddedSettings->setParent(nullptr);
        m_embeddedSettings = nullptr;
    }
    m_selectedDevice = items.isEmpty() ? -1 : m_devicesView->row(items.first());
    const Device *entry = selected();
    m_destinationFakeView->setVisible(entry != nullptr);
    m_deviceEmptyView->setVisible(entry == nullptr);
    // Continue stays enabled without a selection, so that pressing it reaches the alert that asks
    // for a destination.
    if (!entry) {
        continueButton()->setEnabled(true);
        stopAuthorizationTimer();
        return;
    }
    m_deviceImage->setPixmap(entry->ui->deviceImage().pixmap(32, 32));
    m_deviceTitle->setText(entry->ui->name());
    m_detailedDeviceDescription->setText(entry->ui->deviceDescription());
    m_embeddedSettings = entry->ui->newDeviceController()->settingsView();
    m_settingsHolder->layout()->addWidget(m_embeddedSettings);
    // A widget that was hidden explicitly stays hidden when it is put into a layout again, so it
    // has to be shown here.
    m_embeddedSettings->show();
    if (QObject *controller = flickrController()) {
        // Not required of the controller: it is called only where a method with exactly this
        // signature exists, since invoking a missing one would fail with a warning.
        if (controller->metaObject()->indexOfMethod("setDelegate(QObject*)") >= 0)
            QMetaObject::invokeMethod(controller, "setDelegate", Qt::DirectConnection, Q_ARG(QObject *, this));
        // The controller's class is not known here, so signal and slot are found by name and
        // joined through the meta-objects. The unique connection matters because choosing the
        // service again comes through here again, and a second connection would run the slot twice
        // for one page change.
        const int signal = controller->metaObject()->indexOfSignal("pageChanged(QString)");
        const int slot = metaObject()->indexOfMethod("updateFlickrContinue()");
        if (signal >= 0 && slot >= 0)
            connect(controller, controller->metaObject()->method(signal), this, metaObject()->method(slot),
                    Qt::UniqueConnection);
        continueButton()->setEnabled(!flickrQuery("authorizationTabSelected"));
    } else {
        continueButton()->setEnabled(true);
        stopAuthorizationTimer();
    }
}

// Shows the stack page of the chosen service. On the first arrival from the destination page with
// Flickr, it also opens the dialog for adding photos; coming back from the name page, or arriving
// a second time, does not.
void RVPhotoPlanSetupPanelController::willEnterFilesSelection(const QString &fromPage)
{
    const bool flickr = flickrChosen();
    m_selectItemsToBackupTabView->setCurrentIndex(flickr ? 0 : 1);
    if (flickr && fromPage == kDestinationSelection && !m_itemsForFlickrPanelWasShown) {
        m_itemsForFlickrPanelWasShown = true;
        // Delayed to the next turn of the event loop, because the page is only about to be entered
        // here and the dialog should come up over it.
        QTimer::singleShot(0, m_selectItemsForFlickrController, &RVSelectItemsForFlickrController::onAddImages);
    }
}

// Flickr's own pages come first. On its properties page the settings are checked; on its
// completion and users pages Continue only moves the plug-in along, and `proceed` is not called,
// so the assistant stays where it is. Shutterfly goes straight to the check.
void RVPhotoPlanSetupPanelController::leaveForwardDestinationSelectionTabItem(const RVSetupAssistantPage::Proceed &proceed)
{
    const Device *entry = selected();
    if (!entry) {
        alert(QStringLiteral("No backup destination selected"),
              QStringLiteral("In order to continue you must select a backup destination"));
        return;
    }
    if (flickrChosen()) {
        if (flickrQuery("propertiesTabSelected")) {
            validateThenConfirm(proceed);
        } else if (flickrQuery("completeAuthorizationTabSelected")) {
            flickrCall("leaveCompleteAuthorizationTab");
        } else if (flickrQuery("usersTabSelected")) {
            flickrCall("leaveUsersTab");
            // The plug-in may answer by showing its authorization page, where Continue has to stay
            // off.
            if (flickrQuery("authorizationTabSelected"))
                continueButton()->setEnabled(false);
        }
        return;
    }
    validateThenConfirm(proceed);
}

// The first of two checks: the settings controller judges its own settings, and only a valid
// result goes on to the daemon in confirmPhotoPlanDevice(). A service must be selected. While the
// check runs, the page is busy and a second press does nothing.
void RVPhotoPlanSetupPanelController::validateThenConfirm(const RVSetupAssistantPage::Proceed &proceed)
{
    if (m_connecting)
        return; // a check is under way
    m_connecting = true;
    showConnecting(true);
    setBusy(true);
    // Numbers this check. If m_deviceCheck was 4, this one is 5; choosing another service
    // meanwhile makes it 6, and the answer carrying 5 is dropped without touching the buttons,
    // which by then belong to the new state.
    const quint64 check = ++m_deviceCheck;
    selectedController()->validateSettingsAsync(this, [this, check, proceed](bool valid) {
        if (check != m_deviceCheck)
            return; // the user went back or chose again meanwhile
        m_connecting = false;
        showConnecting(false);
        setBusy(false);
        if (valid) // else the controller said why
            confirmPhotoPlanDevice(proceed);
    });
}

RVDictionary RVPhotoPlanSetupPanelController::selectedDeviceInfo()
{
    const Device *entry = selected();
    if (!entry)
        return {};
    // The settings have to be attached to the device before it is queried, or the dictionary would
    // describe an earlier state. The last page calls this again, so the plan carries the settings
    // as they are then.
    entry->device->attachSettings(selectedController()->deviceSettings());
    return entry->device->querySettings();
}

// The second check: the daemon tries the destination with the current settings. It takes a new
// number of its own, because the first check has ended and has cleared its busy state by now.
void RVPhotoPlanSetupPanelController::confirmPhotoPlanDevice(const RVSetupAssistantPage::Proceed &proceed)
{
    const RVDictionary deviceInfo = selectedDeviceInfo();
    m_connecting = true;
    showConnecting(true);
    setBusy(true);
    const quint64 check = ++m_deviceCheck;
    RVDaemonProxy::sharedInstance().callAsync(
        QStringLiteral("QueryBackupDestinationForBackupPlan"), {deviceInfo, QString()}, this,
        [this, check, proceed](const RVDaemonReply &reply) {
            if (check != m_deviceCheck)
                return;
            m_connecting = false;
            showConnecting(false);
            setBusy(false);
            const RVDictionary answer = PlistValue::toDictionary(reply.value);
            // Credentials are masked before the answer goes to the log.
            RVLOG_INFO(QStringLiteral("Backup destination info:\n%1")
                           .arg(PlistValue::describe(RVCredentialMask::maskedDictionary(answer))));
            // Both are needed: an answered call may still report a destination that is not
            // connected, and a failed call has no answer to rely on.
            if (reply.ok && PlistValue::toBool(answer.value(QLatin1String(BACKUPDESTINATIONINFO_DEVICEISCONNECTED))))
                proceed(kFilesSelection);
            else
                alert(QStringLiteral("Unable to connect to device"),
                      QStringLiteral("Ravlo Backup is unable to connect to your destination"));
        },
        60000);
}

// Collects the names of the registered plans and lets the name rules judge the new one against
// them. On a refusal the alert is shown and `proceed` is not called, so the user stays on the page
// with the name still there to edit.
void RVPhotoPlanSetupPanelController::checkName(const QString &name, const RVSetupAssistantPage::Proceed &proceed)
{
    QStringList inUse;
    RVDaemonProxy &daemon = RVDaemonProxy::sharedInstance();
    // When the list of plans cannot be had, the name is checked against an empty list, so only the
    // rules that need no other names can refuse it.
    for (const QString &id : daemon.registeredBackupPlans().value_or(QStringList()))
        inUse.append(PlistValue::toString(daemon.backupPlanInfoForId(id).value(QLatin1String(BACKUPPLANINFO_NAME))));
    const RVBackupPlanNameRules::Verdict verdict = RVBackupPlanNameRules::check(name, inUse);
    if (verdict != RVBackupPlanNameRules::Verdict::Ok) {
        m_lastAlert = RVBackupPlanNameRules::alertMessage(verdict);
        showAlert(RVBackupPlanNameRules::alertMessage(verdict), RVBackupPlanNameRules::alertInformative(verdict, name));
        return;
    }
    proceed(QString());
}

// Builds the plan and sends it to the daemon; the window closes only once the daemon has accepted
// it. After a refusal the page stays open and can be left again, which makes a new plan id.
void RVPhotoPlanSetupPanelController::leaveForwardCongratulationsTabItem()
{
    try {
        // Both counts are stopped, not just the chosen service's, before the filters are read for
        // the plan.
        m_selectItemsForFlickrController->stopFileTally();
        m_selectItemsForShutterflyController->stopFileTally();
        const bool flickr = flickrChosen();
        RVDictionary deviceInfo = selectedDeviceInfo();
        const RVBackupFilterArray inclusions =
            flickr ? m_selectItemsForFlickrController->inclusions() : m_selectItemsForShutterflyController->inclusions();
        if (flickr) {
            const RVDictionary keys = RVPhotoSources::flickrSettingsForInclusions(inclusions);
            // These keys are laid over the device's own settings and replace those of the same
            // name. The photoset name is put in last, so it holds whatever the keys contain.
            for (auto it = keys.begin(); it != keys.end(); ++it)
                deviceInfo.insert(it.key(), it.value());
            deviceInfo.insert(QLatin1String(RVDeviceFlickrPhotosetName), photoPlanName());
        }
        RVArray inclusionDicts;
        for (const RVBackupFilterPtr &group : inclusions) {
            // Changes the shared filter itself, not a copy, and has to come before toDictionary()
            // so that the plan carries the expanded path.
            group->expandTildeInPath();
            inclusionDicts.append(group->toDictionary(false));
        }
        const QString planId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const RVDictionary plan{{QLatin1String(INFOOBJECT_ID), planId},
                                {QLatin1String(BACKUPPLANINFO_NAME), photoPlanName()},
                                {QLatin1String(BACKUPPLANINFO_DEVICEINFO), deviceInfo},
                                {QLatin1String(BACKUPPLANINFO_INCLUSIONFILTERS), inclusionDicts},
                                {QLatin1String(BACKUPPLANINFO_EXCLUSIONFILTERS), RVArray()},
                                {QLatin1String(BACKUPPLANINFO_NEEDSREATTACH), false}};
        RVLOG_INFO(QStringLiteral("Adding the photo plan %1").arg(planId));
        // Also blocks Back: onBack() does nothing while busy on a page other than the destination.
        setBusy(true);
        RVLOG_DEBUG(QStringLiteral("Add backup plan request sent"));
        // Read at the press, so the report follows the choice made then, whatever the page shows
        // when the answer arrives.
        const bool sendConfigInfo = m_congratulationsPage->sendConfigInfo();
        RVDaemonProxy::sharedInstance().callAsync(
            QStringLiteral("AddBackupPlan"), {plan}, this, [this, planId, flickr, plan, sendConfigInfo](const RVDaemonReply &reply) {
                setBusy(false);
                if (!reply.ok) {
                    RVLOG_ERROR(QStringLiteral("The photo plan was refused: %1").arg(reply.errorMessage));
                    alert(QStringLiteral("The photo plan could not be created."),
                          reply.errorMessage.isEmpty() ? QStringLiteral("The backup service did not answer.") : reply.errorMessage);
                    Q_EMIT planAdded(false);
                    return;
                }
                // Set only after acceptance and before planAdded goes out, so the id is in place
                // when listeners hear of the success.
                m_addedPlanId = planId;
                if (sendConfigInfo)
                    RVReportGenerator::postConfigurationReport(RVCredentialMask::maskedDictionary(plan));
                if (flickr)
                    flickrCall("saveExistingUsersList");
                // Sent before close(), because closing runs windowClosing() and with it the
                // callback of whoever opened the panel.
                Q_EMIT planAdded(true);
                close();
            });
    } catch (...) {
        RVLOG_ERROR(QStringLiteral("Exception caught while adding the backup plan to Ravlod."));
        close();
    }
}

void RVPhotoPlanSetupPanelController::onBack()
{
    // While busy, Back works on the destination page alone, where it is the way out of a check
    // that takes too long.
    if (isBusy() && currentPage() != kDestinationSelection)
        return;
    if (currentPage() == kDestinationSelection) {
        if (flickrChosen() && !flickrQuery("firstTabSelected")) {
            flickrCall("selectFirstTab");
            stopAuthorizationTimer();
            continueButton()->setEnabled(!flickrQuery("authorizationTabSelected"));
            return;
        }
        ++m_deviceCheck;   // an answer still on its way is no longer wanted
        m_connecting = false;
        showConnecting(false);
        setBusy(false);
    }
    RVSetupAssistantWindow::onBack();
}

void RVPhotoPlanSetupPanelController::onHelp()
{
    RVUserGuide::open(this);
}

void RVPhotoPlanSetupPanelController::authorizeClicked()
{
    // Starting a running timer would begin its 3 seconds anew, so repeated clicks would keep
    // putting off the next poll.
    if (!m_flickrAuthorizationTimer->isActive())
        m_flickrAuthorizationTimer->start();
}

// One poll of the sign-in. When the plug-in stands on its completion page and can request a token,
// Continue is enabled and the polling ends.
void RVPhotoPlanSetupPanelController::authorizationTimer()
{
    if (!flickrChosen() || currentPage() != kDestinationSelection)
        return;
    if (flickrQuery("completeAuthorizationTabSelected") && flickrQuery("canRequestToken")) {
        continueButton()->setEnabled(true);
        // Stopping the timer is also what lets updateFlickrContinue() keep Continue enabled on the
        // completion page from now on.
        stopAuthorizationTimer();
        flickrCall("disableWaitingProgress");
    }
    if (flickrQuery("propertiesTabSelected"))
        stopAuthorizationTimer();
}

bool RVPhotoPlanSetupPanelController::authorizationTimerRunning() const
{
    return m_flickrAuthorizationTimer->isActive();
}

void RVPhotoPlanSetupPanelController::stopAuthorizationTimer()
{
    m_flickrAuthorizationTimer->stop();
}

// Passed on to the Flickr selection alone; the Shutterfly one takes no part in this exchange.
void RVPhotoPlanSetupPanelController::itemsToBackupWillCloseWithChanges(bool changed, const RVBackupFilterArray &newInclusions)
{
    m_selectItemsForFlickrController->itemsToBackupWillCloseWithChanges(changed, newInclusions);
}

QString RVPhotoPlanSetupPanelController::photoPlanName() const
{
    return m_namePage ? m_namePage->backupPlanName() : QString();
}

bool RVPhotoPlanSetupPanelController::continueEnabled() const
{
    return continueButton()->isEnabled();
}

bool RVPhotoPlanSetupPanelController::backEnabled() const
{
    return backButton()->isEnabled();
}

QString RVPhotoPlanSetupPanelController::continueTitle() const
{
    return continueButton()->text();
}

QString RVPhotoPlanSetupPanelController::congratulationText() const
{
    // The page may have no such label, and then the text is empty.
    return m_congratulationsPage->setupYourBackupJobText() ? m_congratulationsPage->setupYourBackupJobText()->text() : QString();
}

void RVPhotoPlanSetupPanelController::showConnecting(bool on)
{
    m_connectingProgress->setVisible(on);
    m_connectingTextField->setVisible(on);
}

// The message is kept in m_lastAlert before the alert is shown, so it can be read while the alert
// is still up.
void RVPhotoPlanSetupPanelController::alert(const QString &message, const QString &informative)
{
    m_lastAlert = message;
    showAlert(message, informative);
}

// Ends what could still act on the closing panel: the polling, both counts and both selection
// windows. The embedded view is given back to its plug-in, as on a change of service.
void RVPhotoPlanSetupPanelController::windowClosing()
{
    stopAuthorizationTimer();
    // Answers still on their way now carry an old number, so they will neither move the page nor
    // show an alert.
    ++m_deviceCheck;
    m_selectItemsForFlickrController->stopFileTally();
    m_selectItemsForShutterflyController->stopFileTally();
    m_selectItemsForFlickrController->close();
    m_selectItemsForShutterflyController->close();
    if (m_embeddedSettings) {
        m_embeddedSettings->hide();
        m_embeddedSettings->setParent(nullptr);
        m_embeddedSettings = nullptr;
    }
    if (m_closed) {
        // Moved out and cleared before the call, so the callback runs once even if it leads back
        // here, and it stays alive in the local while it runs.
        auto closed = std::move(m_closed);
        m_closed = nullptr;
        closed();
    }
}
