/*
 * Decides whether the set-up assistant should present the one-click offer, and turns an accepted
 * offer into a backup plan. discover() asks the daemon for plans; only without plans does
 * plansAnswered() read the attached drives and then start the network search, each result passing
 * through setDevices(), which builds a fresh offer controller. m_mayShowItself is the shared gate:
 * once the user has moved on or has seen the offer, the page no longer brings itself forward.
 * Counting runs only while the page is shown, so each way of leaving it stops the offer.
 */
#include "app/Views/OneClick/RVOneClickBackupPage.h"

#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/Services/RVAttachableDevicesManager.h"
#include "app/Utils/Services/RVNASDrivesBrowser.h"
#include "app/Views/OneClick/RVOneClickBackupViewController.h"
#include "app/Views/Setup/RVSetupAssistantWindow.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/logging/RVLogger.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

namespace {
// The external-disk destination.
const QString kExternalDiskClassId = QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745");
} // namespace

RVOneClickBackupPage::Discovery RVOneClickBackupPage::systemDiscovery()
{
    Discovery discovery;
    // Only the function is stored here; the device tree is read when plansAnswered() calls it.
    // Discovery has to run before the list is asked for, so that the list reflects it.
    discovery.attachedDrives = [] {
        RVAttachableDevicesManager &manager = RVAttachableDevicesManager::sharedAttachableDevicesManager();
        manager.discoverDevices();
        return manager.devicesWithType(1);
    };
    discovery.nasBrowser = &RVNASDrivesBrowser::sharedNASDrivesBrowser();
    return discovery;
}

RVOneClickBackupPage::RVOneClickBackupPage(Discovery discovery)
    : m_discovery(std::move(discovery))
{
}

RVOneClickBackupPage::~RVOneClickBackupPage()
{
    // The offer goes first: its destructor stops the count, which still touches labels inside its
    // view, and that view is a child of m_view.
    m_offer.reset();
    delete m_view;
}

QWidget *RVOneClickBackupPage::widget()
{
    if (!m_view) {
        m_view = new QWidget;
        m_layout = new QVBoxLayout(m_view);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    // The assistant may not be known at the first call, so connecting is tried at each call until
    // it succeeds. The flag prevents a second connection, which would run pageChanged() twice per
    // change.
    if (!m_connected && assistant()) {
        m_connected = true;
        connect(assistant(), &RVSetupAssistantWindow::pageChanged, this, &RVOneClickBackupPage::pageChanged);
    }
    return m_view;
}

bool RVOneClickBackupPage::hasValidOffer() const
{
    return m_offer && m_offer->hasValidMountedVolumes();
}

void RVOneClickBackupPage::discover()
{
    // A call during a running search is dropped. Each way out of plansAnswered() must therefore
    // clear the flag and emit discoveryFinished(), or no later search could start.
    if (m_discovering)
        return;
    m_discovering = true;
    // Asked without waiting; no answer (a daemon still starting) counts as no plans.
    RVDaemonProxy::sharedInstance().callAsync(QStringLiteral("RegisteredBackupPlans"), {}, this,
                                              [this](const RVDaemonReply &reply) {
                                                  plansAnswered(!reply.ok || PlistValue::toArray(reply.value).isEmpty());
                                              });
}

void RVOneClickBackupPage::plansAnswered(bool none)
{
    // Nothing is searched when the user has plans, or moved on while the daemon was answering.
    if (!none || !m_mayShowItself) {
        m_discovering = false;
        Q_EMIT discoveryFinished();
        return;
    }
    QList<std::shared_ptr<RVAttachableDevice>> drives;
    // A failure to read the drives counts as having none, so the network search below still takes
    // place.
    try {
        if (m_discovery.attachedDrives)
            drives = m_discovery.attachedDrives();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("The attached drives could not be read: %1").arg(QString::fromUtf8(e.what())));
    }
    // Attached drives are offered at once instead of waiting for the network search to end.
    setDevices(drives, {});
    RVNASDrivesBrowser *browser = m_discovery.nasBrowser;
    if (!browser) {
        m_discovering = false;
        Q_EMIT discoveryFinished();
        return;
    }
    // The handler must run once only, as the browser can be shared and search again later. Its
    // handle exists only after connect() returns, hence the shared pointer that the lambda reads
    // when it runs. Connecting comes before the search starts, so that an early end is not missed.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(browser, &RVNASDrivesBrowser::searchFinished, this, [this, browser, connection] {
        disconnect(*connection);
        m_discovering = false;
        // The attached drives are passed again because setDevices() replaces the whole offer;
        // without them the new one would cover network drives only.
        if (!browser->foundNetServices().isEmpty())
            setDevices(m_drives, browser->foundNetServices());
        Q_EMIT discoveryFinished();
    });
    browser->searchInDomain(QStringLiteral("local."), QStringLiteral("_http._tcp."));
}

void RVOneClickBackupPage::setDevices(const QList<std::shared_ptr<RVAttachableDevice>> &drives,
                                      const QList<std::shared_ptr<RVNetService>> &nas)
{
    m_drives = drives;
    // With nothing found, no offer is made and one that already exists stays.
    if (drives.isEmpty() && nas.isEmpty())
        return;
    const bool shown = assistant() && assistant()->currentPageId() == identifier();
    // The old view leaves the layout before the assignment below destroys its controller, and the
    // view with it.
    if (m_offer) {
        m_offer->stop();
        m_layout->removeWidget(m_offer->view());
    }
    m_offer = std::make_unique<RVOneClickBackupViewController>(drives, nas);
    connect(m_offer.get(), &RVOneClickBackupViewController::oneClickBackupAllFiles, this, &RVOneClickBackupPage::backupAllFiles);
    connect(m_offer.get(), &RVOneClickBackupViewController::oneClickCustomizeBackup, this, [this] {
        if (assistant())
            assistant()->selectPage(QStringLiteral("welcome"));
    });
    // Called for its side effect: the page may not have been asked for yet, and m_layout exists
    // only after this.
    widget();
    m_layout->addWidget(m_offer->view());
    // An offer that arrives while the page is already open missed didEnter(), so it is started
    // here; otherwise didEnter() starts it.
    if (shown)
        m_offer->start();
    offerChanged();
}

void RVOneClickBackupPage::offerChanged()
{
    RVSetupAssistantWindow *window = assistant();
    if (!window)
        return;
    // Shown in place of the welcome page while the user has not moved on from it.
    if (m_mayShowItself && hasValidOffer() && window->currentPageId() == QLatin1String("welcome"))
        window->selectPage(identifier());
    else
        window->updateNavigation();
}

void RVOneClickBackupPage::pageChanged(const QString &identifier)
{
    // The assistant shows this page (still empty) first of all; any other page than the
    // welcome page means the user has moved on.
    if (identifier != QLatin1String("welcome") && identifier != this->identifier())
        m_mayShowItself = false;
    // Counting goes on only while the offer is shown.
    if (identifier != this->identifier() && m_offer)
        m_offer->stop();
}

void RVOneClickBackupPage::didEnter()
{
    // Entering the still empty page does not use up its one chance to show itself.
    if (!m_offer)
        return;
    // Shown once: from now on the user finds it through Back.
    m_mayShowItself = false;
    m_offer->start();
}

void RVOneClickBackupPage::assistantWillClose()
{
    if (m_offer)
        m_offer->stop();
}

std::shared_ptr<RVBackupPlanInfo> RVOneClickBackupPage::makeBackupPlan(const QString &name)
{
    if (!m_offer)
        return nullptr;
    // Counting ends before the plan is built. The path read next was chosen by the offer's
    // start().
    m_offer->stop();
    const QString mountPath = m_offer->destinationMountPath();
    // A volume taken away meanwhile: never a plan on the folder left where it was mounted.
    if (mountPath.isEmpty() || !hasValidOffer() || !QFileInfo(mountPath).isDir())
        return nullptr;
    // Each call makes a new plan with its own id and a new device instance id, so two calls give
    // two separate plans.
    auto info = RVBackupPlanInfo::backupPlanInfo();
    info->generateId();
    info->setName(name);
    RVBackupFilterList inclusions, exclusions;
    // Tildes are resolved here, in the user's own process, so the plan carries full paths that do
    // not depend on whose home directory a later reader has.
    for (const auto &f : m_offer->inclusions()) {
        f->expandTildeInPath();
        inclusions.append(f);
    }
    for (const auto &f : m_offer->exclusions()) {
        f->expandTildeInPath();
        exclusions.append(f);
    }
    info->setInclusionFilters(inclusions);
    info->setExclusionFilters(exclusions);
    info->setCreationDate(QDateTime::currentDateTimeUtc());
    info->setNeedsReattach(false);
    // The mount path serves both as the volume and as the destination directory. Up to this point
    // nothing has been written to it.
    info->setDeviceInfo(RVDictionary{
        {QString::fromLatin1(RVDeviceClassId), kExternalDiskClassId},
        {QString::fromLatin1(RVDeviceInstanceId), NSRavloStringUtils::generateGUID()},
        {QString::fromLatin1(RVDeviceCreatorUID), PlistValue::fromInt32(qint32(getuid()))},
        {QString::fromLatin1(RVDeviceCreatorGID), PlistValue::fromInt32(qint32(getgid()))},
        {QString::fromLatin1(RVDeviceMountPath), mountPath},
        {QString::fromLatin1(RVDeviceDestinationDirectory), mountPath},
        {QString::fromLatin1(RVDeviceDoNotUseRavloPathComponent), PlistValue::fromBool(true)},
        {QString::fromLatin1(RVDeviceIsSecure), PlistValue::fromBool(false)},
        {QString::fromLatin1(RVDeviceKeepUpVersions), PlistValue::fromBool(true)},
        {QString::fromLatin1(RVDeviceNumberOfVersions), PlistValue::fromInt32(2)},
    });
    info->setUID(getuid());
    info->setGID(getgid());
    return info;
}
