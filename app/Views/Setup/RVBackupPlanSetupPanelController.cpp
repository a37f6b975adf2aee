/*
 * Builds the pages for a new plan, gathers what they hold into a plan record and sends it to the
 * daemon. Two roads lead to sendBackupPlan(): addBackupPlan() collects filters, destination and
 * name from the pages, while oneClickBackupAllFiles() takes a ready plan from the one-click page.
 * m_adding is set from the sending until the final answer and turns away further requests on both
 * roads. The window closes once the plan is known to be added, and done() tells the opener.
 */
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Utils/RVDestinationImagesProvider.h"
#include "app/Utils/Services/RVReportGenerator.h"
#include "app/Views/Setup/RVBackupPlanNameRules.h"
#include "app/Views/Setup/RVDestinationSelectionPage.h"
#include "app/Views/Setup/RVFilesSelectionPage.h"
#include "app/Views/Setup/RVSelectItemsToBackupController.h"
#include "app/Views/Setup/RVSimpleSetupPages.h"
#include "app/Utils/RVUserGuide.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>


namespace {
// A QPointer, so it also turns null if the window is destroyed without passing through done().
QPointer<RVBackupPlanSetupPanelController> g_shared;

// The folder where a destination keeps its copies, when it is a folder of this machine: the
// counting leaves it out as the daemon does.
QString destinationRoot(const RVDictionary &deviceInfo)
{
    // A device that cannot be made, or that throws, is no error here: the search falls through to
    // the stored directory. That one counts only as an absolute path; a relative one gives an
    // empty string, which the caller takes as nothing to skip.
    try {
        if (auto device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceInfo))
            if (auto files = device->deviceFileManager())
                if (!files->rootPath().isEmpty())
                    return files->rootPath();
    } catch (const std::exception &) {
    }
    const QString folder = PlistValue::toString(deviceInfo.value(QStringLiteral("destinationDirectory")));
    return folder.startsWith(QLatin1Char('/')) ? folder : QString();
}
} // namespace

RVBackupPlanSetupPanelController *RVBackupPlanSetupPanelController::sharedAssistant()
{
    return g_shared;
}

RVBackupPlanSetupPanelController *RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(QWidget *window,
                                                                                                             Target target)
{
    // With an assistant already open, the `target` passed in is dropped: the open one keeps the
    // callbacks it was made with.
    if (g_shared) {
        g_shared->show();
        g_shared->raise();
        g_shared->activateWindow();
        return g_shared;
    }
    auto *assistant = new RVBackupPlanSetupPanelController(std::move(target));
    g_shared = assistant;
    assistant->showWindowCascadingRelativeTo(window);
    return assistant;
}

QString RVBackupPlanSetupPanelController::defaultPlanName()
{
    QString user;
    // Without a passwd entry the user stays empty and the suggested name is just the format's own
    // text, "'s Backup".
    if (const passwd *pw = getpwuid(getuid()))
        user = QString::fromLocal8Bit(pw->pw_name);
    return RVBackupPlanNameRules::defaultName(user, RVAppStrings::text("%1's Backup"));
}

RVBackupPlanSetupPanelController::RVBackupPlanSetupPanelController(Target target, QWidget *parent)
    : RVSetupAssistantWindow(parent)
    , m_target(std::move(target))
{
    setObjectName(QStringLiteral("backupPlanSetupPanel"));
    setWindowTitle(RVAppStrings::text("New Backup Plan"));
    resize(760, 560);

    auto oneClick = std::make_unique<RVOneClickBackupPage>(m_target.oneClick ? *m_target.oneClick
                                                                              : RVOneClickBackupPage::systemDiscovery());
    // The raw pointer is taken before addPage() receives the page, because the move leaves the
    // local unique_ptr empty. The other pages that are kept as members follow the same order.
    m_oneClick = oneClick.get();
    connect(m_oneClick, &RVOneClickBackupPage::backupAllFiles, this, &RVBackupPlanSetupPanelController::oneClickBackupAllFiles);
    addPage(std::move(oneClick));
    addPage(std::make_unique<RVWelcomePage>([this] { return m_oneClick->hasValidOffer(); }));

    auto destination = std::make_unique<RVDestinationSelectionPage>(
        RVDestinationSelectionPage::filePlanKinds(RVDestinationSelectionPage::showFTPDeviceDefault()));
    m_destination = destination.get();
    // An overlap gives a title and an explanation, anything else an empty list. A target without
    // destinationOverlaps raises no objection.
    m_destination->setPrecheck([this](const RVDictionary &deviceInfo) -> QStringList {
        if (m_target.destinationOverlaps && m_target.destinationOverlaps(deviceInfo))
            return {QStringLiteral("This destination is used by another backup plan"),
                    QStringLiteral("Backups of two plans cannot lie in one another. Please choose another destination.")};
        return {};
    });
    // m_files is still null when this callback is installed and is set a few lines below, so no
    // destination may be confirmed before the constructor has got that far.
    m_destination->setDestinationConfirmed([this](const RVBackupDestinationInfo &info) {
        // -1 stands for unknown free space. The unsigned size is capped at INT64_MAX first, since
        // a larger one would turn negative in the cast and could be mistaken for unknown.
        m_files->setDestinationFreeSpace(info.diskSpaceInfoIsAvail() ? qint64(qMin<quint64>(info.freeDiskSpace(), INT64_MAX)) : -1);
        const QString root = destinationRoot(m_destination->selectedDeviceInfo());
        // An empty list is set as well when the destination has no local folder, so that choosing
        // another destination clears the folder skipped for the previous one.
        m_files->selectionController()->setSkippedFolders(root.isEmpty() ? QStringList() : QStringList{root});
    });
    addPage(std::move(destination));

    auto *selection = new RVSelectItemsToBackupController;
    auto files = std::make_unique<RVFilesSelectionPage>(selection);
    m_files = files.get();
    addPage(std::move(files));
    selection->startStatistics();

    auto name = std::make_unique<RVBackupPlanNamePage>(
        defaultPlanName(), [this](const QString &n, const RVSetupAssistantPage::Proceed &proceed) { checkName(n, proceed); });
    m_name = name.get();
    addPage(std::move(name));

    auto congratulations = std::make_unique<RVCongratulationsPage>(
        [this] { return backupPlanName(); }, [this](const RVSetupAssistantPage::Proceed &proceed) { addBackupPlan(proceed); });
    m_congratulations = congratulations.get();
    addPage(std::move(congratulations));

    // The one-click page was added first, so the starting page has to be named explicitly.
    selectPage(QStringLiteral("welcome"));
    // A user without plans is offered a one-click plan on a drive, once one is found.
    m_oneClick->discover();
    connect(&RVDaemonProxy::sharedInstance(), &RVDaemonProxy::ravlodDidDie, this,
            &RVBackupPlanSetupPanelController::connectionToRavlodDidDie);
}

RVBackupPlanSetupPanelController::~RVBackupPlanSetupPanelController() = default;

QString RVBackupPlanSetupPanelController::backupPlanName() const
{
    return m_name->backupPlanName();
}

RVDictionary RVBackupPlanSetupPanelController::selectedDeviceInfo() const
{
    return m_destination->selectedDeviceInfo();
}

RVSelectItemsToBackupController *RVBackupPlanSetupPanelController::selectItemsToBackupController() const
{
    return dynamic_cast<RVSelectItemsToBackupController *>(m_files->selectionController());
}

void RVBackupPlanSetupPanelController::onHelp()
{
    RVUserGuide::open(this);
}

void RVBackupPlanSetupPanelController::checkName(const QString &name, const std::function<void(const QString &)> &proceed)
{
    // Names from the opener and names found on the destination are checked as one list, so a clash
    // with either gives the same verdict. `proceed` is called only for Ok; after a refusal the
    // alert is all that happens.
    QStringList inUse = m_target.planNames ? m_target.planNames() : QStringList();
    inUse += m_destination->planNamesOnDestination();
    const RVBackupPlanNameRules::Verdict verdict = RVBackupPlanNameRules::check(name, inUse);
    if (verdict != RVBackupPlanNameRules::Verdict::Ok) {
        showAlert(RVBackupPlanNameRules::alertMessage(verdict), RVBackupPlanNameRules::alertInformative(verdict, name));
        return;
    }
    proceed(QString());
}

// Collects the pages into a plan. `proceed` is deliberately not called: the assistant moves on to
// no further page, but closes when the daemon has taken the plan or stays open with an alert.
void RVBackupPlanSetupPanelController::addBackupPlan(const std::function<void(const QString &)> &proceed)
{
    (void)proceed;
    if (m_adding)
        return;
    try {
        RVItemSelectionController *selection = m_files->selectionController();
        // The tally is stopped before the filters are read and their paths changed.
        selection->stopFileTally();
        auto info = RVBackupPlanInfo::backupPlanInfo();
        info->generateId();
        info->setName(backupPlanName());
        RVBackupFilterList inclusions, exclusions;
        for (const auto &f : selection->inclusions()) {
            f->expandTildeInPath();
            inclusions.append(f);
        }
        for (const auto &f : selection->exclusions()) {
            f->expandTildeInPath();
            exclusions.append(f);
        }
        info->setInclusionFilters(inclusions);
        info->setExclusionFilters(exclusions);
        const RVDictionary device = selectedDeviceInfo();
        info->setDeviceInfo(device);
        info->setCreationDate(QDateTime::currentDateTimeUtc());
        info->setNeedsReattach(false);
        // The password is put into the plan only for a destination marked isSecure; for others the
        // field is left as backupPlanInfo() made it.
        if (PlistValue::toBool(device.value(QStringLiteral("isSecure"))))
            info->setPassword(m_destination->password());
        // The plan carries the ids of the user running this application, taken here because the
        // daemon is a separate process.
        info->setUID(getuid());
        info->setGID(getgid());
        sendBackupPlan(info);
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while adding the backup plan to Ravlod."), e);
        // sendBackupPlan() may have set m_adding before it threw, so it is reset here along with
        // closing the window.
        m_adding = false;
        closeWindow();
    }
}

void RVBackupPlanSetupPanelController::oneClickBackupAllFiles()
{
    if (m_adding)
        return;
    try {
        // Never a plan without a destination: no volume, no plan.
        if (auto info = m_oneClick->makeBackupPlan(defaultPlanName()))
            sendBackupPlan(info);
        else
            showAlert(QStringLiteral("The backup plan could not be added."),
                      QStringLiteral("The drive to back up to is no longer there."));
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(QStringLiteral("Exception caught while adding the backup plan to Ravlod."), e);
        m_adding = false;
        closeWindow();
    }
}

// Common end of both roads. The plan is sent once; if no answer comes in time, a second call asks
// for the plan by its id, and only that answer settles the matter.
void RVBackupPlanSetupPanelController::sendBackupPlan(const std::shared_ptr<RVBackupPlanInfo> &info)
{
    // The dictionary made with true goes to the log and the configuration report, the one made
    // with false to the daemon. The two must not be swapped.
    RVLOG_INFO(QStringLiteral("The Backup Plan looks like this: \n%1").arg(PlistValue::describe(info->toDictionary(true))));
    m_lastPlan = info->toDictionary(false);
    RVDestinationImagesProvider::sharedInstance().imageForBackupPlan(m_lastPlan);
    RVLOG_DEBUG(QStringLiteral("Add backup plan request sent"));
    // Set before the call goes out, so that a second click while the answer is pending finds the
    // guard in place.
    m_adding = true;
    setBusy(true);
    const QString planId = info->id();
    // The check box sits on the closing page; the one-click plan never passes it and keeps it on.
    const bool sendConfigInfo = m_congratulations->sendConfigInfo();
    const RVDictionary reported = info->toDictionary(true);
    // Shared by both answers, so a plan confirmed late is treated just like one confirmed at once.
    // It holds copies of the id, the check box state and the report, taken at sending time. The
    // signal goes out before the window closes, so receivers still find the assistant there.
    const auto added = [this, planId, sendConfigInfo, reported] {
        if (sendConfigInfo)
            RVReportGenerator::postConfigurationReport(reported);
        Q_EMIT backupPlanAdded(planId);
        closeWindow();
    };
    // The daemon's answer is awaited so that a refusal is shown here, not lost. Adding a plan
    // makes its catalog and starts its work: a busy machine may take longer than a quick call.
    RVDaemonProxy::sharedInstance().callAsync(
        QStringLiteral("AddBackupPlan"), {m_lastPlan}, this,
        [this, planId, added](const RVDaemonReply &reply) {
            if (reply.ok) {
                m_adding = false;
                setBusy(false);
                added();
                return;
            }
            RVLOG_ERROR(QStringLiteral("The daemon did not add the backup plan: %1 %2").arg(reply.errorName, reply.errorMessage));
            // A definite refusal unlocks the assistant so the user can change something and try
            // again. Without an answer, m_adding and the busy state stay on until the second call
            // returns; unlocking earlier would let the same plan be sent twice.
            if (!reply.isNoAnswer()) {
                m_adding = false;
                setBusy(false);
                showAlert(QStringLiteral("The backup plan could not be added."),
                          reply.isNotConnected() ? RVAppStrings::text("The background service is not running.") : reply.errorMessage);
                return;
            }
            // No answer in time is not a refusal: the daemon may have added the plan since.
            RVDaemonProxy::sharedInstance().callAsync(
                QStringLiteral("BackupPlanInfoForId"), {planId}, this, [this, added](const RVDaemonReply &known) {
                    m_adding = false;
                    setBusy(false);
                    // A successful reply with an empty dictionary means that the daemon does not
                    // know the id, so it counts as not added. Pressing Done after that builds a
                    // plan with a newly generated id.
                    if (known.ok && !PlistValue::toDictionary(known.value).isEmpty()) {
                        added();
                        return;
                    }
                    showAlert(QStringLiteral("The backup plan could not be added."),
                              RVAppStrings::text("The background service did not answer. Try again in a moment."));
                });
        },
        addPlanTimeoutMs);
}

void RVBackupPlanSetupPanelController::connectionToRavlodDidDie()
{
    closeWindow();
}

void RVBackupPlanSetupPanelController::done(int result)
{
    // Cleared before willClose runs: if the opener shows an assistant from that callback, it gets
    // a new one instead of this closing window.
    if (g_shared == this)
        g_shared = nullptr;
    if (m_target.willClose) {
        QSettings settings;
        const bool seen = settings.value(QStringLiteral("setupPanelWasSeen"), false).toBool();
        // The flag is read first and then reset, so the opener receives the value from before this
        // close and the next close reads false unless something sets it again.
        settings.setValue(QStringLiteral("setupPanelWasSeen"), false);
        // Moved out and nulled before the call, so the opener is told once even if done() is
        // entered again, for instance from within the callback. The explicit null is needed
        // because a moved-from std::function has no specified content.
        auto willClose = std::move(m_target.willClose);
        m_target.willClose = nullptr;
        willClose(seen);
    }
    RVSetupAssistantWindow::done(result);
}
