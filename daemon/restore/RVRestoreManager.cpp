/*
 * Works off restore requests of clients, read either from a registered plan's catalog or straight
 * from a destination that a client registered. queueRestore() puts a request into one of two
 * queues; the restore thread picks one per runRestoreTurn(), and runStep() does a bounded share of
 * it, so that long restores, aborts and pauses can interleave. Progress is kept in the request
 * between steps. Files of a tree may be restored on several threads, but their outcome is entered
 * in the request and the catalog on the restore thread. completeRestore() then applies folder
 * attributes and sends the closing notices.
 */
#include "daemon/restore/RVRestoreManager.h"
#include "platform/threads/RVThreadName.h"

#include "daemon/restore/RVRequesterFileManager.h"
#include "daemon/restore/RVRestoreJobRunner.h"
#include "daemon/restore/RVRestoreTargetFolders.h"
#include "daemon/restore/RVRestoreTemporaries.h"
#include "daemon/restore/RVRestoredMode.h"

#include "daemon/BackupPlan/BackupDB/RVBackupDBFSEnumerator.h"
#include "daemon/BackupPlan/BackupDB/RVBackupDBManager.h"
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "daemon/BackupPlan/BackupDB/RVTableEnumerator.h"
#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "daemon/BackupPlan/FileTransfer/RVRestoreOperation.h"
#include "daemon/DirectoryMapping/RVDirectoryMapping.h"
#include "daemon/server/RVClientProxy.h"
#include "kit/Utils/RVKeyDerivationTurns.h"
#include "kit/DirScanner/RVFSAttributesUtils.h"
#include "kit/Filters/RVBackupFilterItem.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/Utils/RVPathUtils.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/Utils/crc64.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVException.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The request types must be numbered with the cross-account ones last, in the same order as their
// ordinary counterparts: this comparison and the subtraction in baseType() rest on it.
bool isCrossAccount(int type)
{
    return type >= RVRestoreLastVersionOfFileToUser;
}

// Lets the rest of the code switch on one set of types. RVRestoreLastVersionOfFileToUser itself
// maps to 0 and the type after it to 1; ordinary types come back unchanged.
int baseType(int type)
{
    return isCrossAccount(type) ? type - RVRestoreLastVersionOfFileToUser : type;
}

std::shared_ptr<RVFileItem> asFileItem(const RVFSItemPtr &item)
{
    return std::dynamic_pointer_cast<RVFileItem>(item);
}

// Without a filter every file is accepted. `parent` is the folder path the filter sees beside the
// item, so it has to be the backed-up folder and not the restore target.
bool accepts(const RVBackupFilterPtr &filter, const RVFileItem &item, const QString &parent)
{
    return !filter || filter->acceptsItem(RVBackupFilterItem::backupFilterItemWithFile(item, parent)) == RVFilterInclude;
}

// Tells the catalog which files went back to their place (and as what); a failure is logged.
void recordRestored(RVBackupDBManager &db, const RVFSItemArray &restored, const RVFSItemArray &restoredAs)
{
    // The two arrays run in parallel: restoredAs[i] is what restored[i] became on disk, so callers
    // push to both or to neither. The files are already in place by now, which is why a catalog
    // error does not turn the restore into a failure.
    try {
        if (!restored.empty())
            db.restoredFiles(restored, restoredAs);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
}

} // namespace

RVRestoreManager::RVRestoreManager(RVRestorePlanSource &plans, RVRestoreClientSink &sink)
    : m_plans(plans), m_sink(sink), m_fileMetaContent(RVFileMetaContent::fileMetaContent())
{
}

RVRestoreManager::~RVRestoreManager()
{
    // Joins the threads before any member goes away, since their loops use the queues, locks and
    // signals of this object.
    stop();
}

void RVRestoreManager::start()
{
    // The exchange makes a second start a no-op while the threads run. stop() clears the flag
    // again, so the manager can be started anew.
    if (m_isStarted.exchange(true))
        return;
    // What restores cut off by the last stop left behind goes before any new one begins.
    RVRestoreTemporaries::sharedInstance().sweep();
    // Reset before the threads exist: both loops would otherwise see the flag of the last stop and
    // end at once.
    m_stopping = false;
    m_restoreThread = std::thread([this] {
        RVThreadName::set("rv-restore");
        restoreThread();
    });
    m_browseThread = std::thread([this] {
        RVThreadName::set("rv-browse");
        browseThread();
    });
}

void RVRestoreManager::startNotificationTimer(int intervalMs)
{
    // A joinable thread means the timer already runs. start() does not launch it, so after a
    // stop() the timer has to be asked for again.
    if (m_timerThread.joinable())
        return;
    m_timerThread = std::thread([this, intervalMs] {
        bool waiting = false; // answers left after the last tick
        while (!m_stopping) {
            {
                std::unique_lock lock(m_notifyLock);
                // With answers left over, the wait ends only on the pace or a stop, not on
                // m_answersReady; otherwise a stream of new answers would defeat the pacing. With
                // nothing left over, a ready answer cuts the longer interval short.
                if (waiting)
                    m_notifyWake.wait_for(lock, std::chrono::milliseconds(kNotificationPaceMs), [this] { return m_stopping.load(); });
                else
                    m_notifyWake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                          [this] { return m_stopping.load() || m_answersReady; });
                // Cleared under the lock and before the callback, so an answer flagged while the
                // callback runs is still seen by the next unpaced wait.
                m_answersReady = false;
            }
            if (m_stopping)
                break;
            waiting = notificationsTimerCallback();
        }
    });
}

void RVRestoreManager::stop()
{
    // The flag goes up before anyone is woken, so that a woken thread finds it set and leaves its
    // loop.
    m_stopping = true;
    m_wakeSignal.wake();
    {
        std::lock_guard lock(m_notifyLock); // a waiter between its check and its wait hears it too
        m_notifyWake.notify_all();
    }
    // Waits for each thread to finish what it is doing, a restore step included. It must not be
    // called from one of these threads, because a thread cannot join itself.
    for (std::thread *thread : {&m_restoreThread, &m_browseThread, &m_timerThread})
        if (thread->joinable())
            thread->join();
    m_isStarted = false;
}

void RVRestoreManager::restoreThread()
{
    while (!m_stopping) {
        // The wake count is read before the queues are looked at. A request queued between the
        // look and the wait has changed the count by then, so waitForWake() can tell that it need
        // not sleep out its 500 ms.
        const uint64_t seen = m_wakeSignal.count();
        if (runRestoreTurn())
            continue;
        waitForWake(std::chrono::milliseconds(500), seen);
    }
}

// ---- queueing --------------------------------------------------------------------------

void RVRestoreManager::queueRestore(const RVRestoreRequester &requester, const RVRestoreRequestParameters &parameters)
{
    auto request = std::make_shared<RVRestoreRequest>();
    request->p = parameters;
    request->requester = requester;
    // Cross-account types are ranked like their ordinary counterparts. Single files, single
    // versions and lists of up to kHighPriorityListLimit paths go to the high queue; longer lists,
    // trees and all-deleted restores go to the low one, which gets a turn only while the high
    // queue is empty.
    const int type = baseType(parameters.type);
    const bool high = type == RVRestoreLastVersionOfFile || type == RVRestoreVersion
                      || (type == RVRestoreLastVersionOfFiles && parameters.paths.size() <= kHighPriorityListLimit);
    Queue &queue = high ? m_HPRestoreRequests : m_LPRestoreRequests;
    {
        std::lock_guard lock(queue.lock);
        queue.requests.push_back(request);
    }
    // Comes after the lock is released and the request is in the queue, so the restore thread
    // finds it when it wakes.
    wake();
}

void RVRestoreManager::abortRestoreRequest(const RVRestoreRequester &requester, const QString &requestId)
{
    // Only marks the request. The restore thread notices the mark between files or at the
    // request's next turn, sends the completion and takes it out of the queue, so a half-done step
    // is still accounted for. An id that belongs to another user is passed over and the search
    // goes on.
    for (Queue *queue : {&m_LPRestoreRequests, &m_HPRestoreRequests}) {
        std::lock_guard lock(queue->lock);
        for (const RVRestoreRequestPtr &request : queue->requests) {
            if (request->p.id == requestId
                && (requester.isPrivileged() || request->requester.uid == requester.uid)) {
                request->isAborted = true;
                if (queue == &m_LPRestoreRequests)
                    RVLOG_INFO(QStringLiteral("Request with ID %1 is aborted").arg(requestId));
                return;
            }
        }
    }
}

void RVRestoreManager::pause(const QString &planId)
{
    // Takes effect between files: the stepping code asks isPaused() before the next one, and a
    // file already being restored is finished. The plan id need not be known here.
    std::lock_guard lock(m_stateLock);
    m_pausedBackupPlans.insert(planId, true);
}

void RVRestoreManager::resume(const QString &planId)
{
    {
        std::lock_guard lock(m_stateLock);
        m_pausedBackupPlans.insert(planId, false);
    }
    // Requests of a paused plan stay queued and are retried at intervals; the wake makes the next
    // try happen at once.
    wake();
}

bool RVRestoreManager::isPaused(const RVRestorePlan &plan)
{
    // A destination that is not connected counts as paused, so its requests wait for it to come
    // back instead of failing. The lock is taken after this call, which keeps m_stateLock free
    // while the plan answers.
    if (!plan.isDestinationConnected())
        return true;
    std::lock_guard lock(m_stateLock);
    return m_pausedBackupPlans.value(plan.id(), false);
}

bool RVRestoreManager::hasRestoreRequests()
{
    // Looks at one queue after the other, never holding both locks. The answer is a snapshot,
    // since clients can queue a request right afterwards.
    for (Queue *queue : {&m_HPRestoreRequests, &m_LPRestoreRequests}) {
        std::lock_guard lock(queue->lock);
        if (!queue->requests.empty())
            return true;
    }
    return false;
}

// ---- destinations ----------------------------------------------------------------------

QString RVRestoreManager::registerDevice(const RVRestoreRequester &requester, const RVDictionary &deviceSettings,
                                         const RVDictionary &planDictionary)
{
    // An empty handle is the answer to each failure below, whatever the cause; the log tells more
    // for a refused password. The destination's folder is taken from the plan's name in the
    // client's dictionary.
    const auto planInfo = RVBackupPlanInfo::backupPlanInfoWithDictionary(planDictionary);
    std::shared_ptr<RVGenericDevice> device = RVDevicesFactory::sharedInstance().instanceFromDictionary(deviceSettings);
    if (!device || !planInfo)
        return QString();
    // The settings and the folder suffix have to be in place before connect(), and the file
    // manager is asked for only once the device is connected.
    device->attachSettings(deviceSettings);
    device->setDestinationDirectorySuffix(planInfo->name());
    device->connect();
    if (!device->isConnected() || !device->deviceFileManager())
        return QString();
    // A secure backup is only handed out to whoever knows its password.
    if (device->isSecure() && !keysOpening(*device->deviceFileManager(), device.get(), *planInfo).keys) {
        RVLOG_INFO(QStringLiteral("The backup plan \"%1\" on the destination is not handed out").arg(planInfo->name()));
        device->disconnect();
        return QString();
    }
    // The keys opened above are not kept with the registration. A restore opens them again in
    // checkDestinationKey(), while isSecure is remembered so that it knows it must.
    return registerFileManager(requester, device->deviceFileManager(), device->isSecure(), device);
}

RVRestoreManager::DestinationKeys RVRestoreManager::keysOpening(RVDeviceFileManagement &fileManager, RVGenericDevice *device,
                                                                const RVBackupPlanInfo &planInfo)
{
    // The settings file on the destination keeps the check value of the plan's password (and,
    // for plans of this version, how its keys are made): a wrong password is never used.
    RVPersistentBackupPlanInfo settings;
    // Decides which keys fit what is stored, in three ways: no check value gives older-format keys
    // marked unconfirmed, a check value is tested against the given password, and a folder of one
    // of this daemon's own plans with lost settings is refused. Callers look at `keys` first;
    // `refusal` is the text for the client.
    settings.load(fileManager, QStringLiteral("/"));
    DestinationKeys answer;
    if (settings.keyDerivation().isEmpty()) {
        // Read as a backup of older versions. A folder one of this daemon's plans stores in with
        // authenticated copies is no such backup: its settings lost what makes its keys.
        auto *folders = device ? dynamic_cast<RVMountableDeviceFileManager *>(device->deviceFileManager().get()) : nullptr;
        // Only a device with a mountable file manager can name its folder's identity. For other
        // devices, or a null one, the comparison is skipped and the settings are judged by their
        // content alone.
        const auto folder = folders ? folders->planFolderIdentity() : std::nullopt;
        if (folder && m_plans.storesAuthenticatedCopiesIn(*folder)) {
            answer.refusal = QStringLiteral("Unable to read the backup: its settings on the destination no longer say how its keys are made");
            RVLOG_ERROR(QStringLiteral("The secure backup \"%1\" is a plan's of this computer whose settings on the destination "
                                       "lost how its keys are made; it is not read as a backup of older versions")
                            .arg(planInfo.name()));
            return answer;
        }
    }
    if (settings.password().isEmpty()) {
        // Older versions stored copies before any check value was kept: their password bytes
        // are the key, and nothing tells whether they decipher what is there.
        RVLOG_INFO(QStringLiteral("The secure backup \"%1\" keeps no check value of its password: what is restored from it "
                                  "is not checked")
                       .arg(planInfo.name()));
        answer.keys = RVPlanKeys::olderFormat(planInfo.password());
        // The mark travels through request.keysUnconfirmed to each operation in
        // operationForDestination(), so a restore made with such keys can be told from a checked
        // one.
        answer.unconfirmed = true;
        if (!answer.keys)
            answer.refusal = QStringLiteral("Wrong password");
        return answer;
    }
    QString reason;
    // Tests the client's password against the stored check value, using the derivation data beside
    // it. The detailed reason goes to the log, and the client is told just that the password is
    // wrong.
    answer.keys = RVPlanKeys::open(planInfo.password(), settings.password(), settings.keyDerivation(), &reason);
    if (!answer.keys) {
        RVLOG_INFO(QStringLiteral("The backup \"%1\" on the destination is not opened: %2").arg(planInfo.name(), reason));
        answer.refusal = QStringLiteral("Wrong password");
    }
    return answer;
}

void RVRestoreManager::clientGone(const QString &connection)
{
    // Devices are collected under the lock and disconnected after it, so a slow disconnect does
    // not block pause(), deviceFor() and the other users of m_stateLock. Holding shared pointers
    // here keeps them alive once their entries are gone.
    std::vector<std::shared_ptr<RVGenericDevice>> gone;
    {
        std::lock_guard lock(m_stateLock);
        for (auto it = m_registeredDevices.begin(); it != m_registeredDevices.end();) {
            // An empty connection matches nothing: registrations made without one stay until they
            // are unregistered. erase() returns the next entry, which is why the iterator moves on
            // in the other branch only.
            if (!connection.isEmpty() && it->connection == connection) {
                if (it->device)
                    gone.push_back(it->device);
                it = m_registeredDevices.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &device : gone)
        device->disconnect();
}

QString RVRestoreManager::registerFileManager(const RVRestoreRequester &requester,
                                              std::shared_ptr<RVDeviceFileManagement> fileManager, bool isSecure,
                                              std::shared_ptr<RVGenericDevice> device)
{
    if (!fileManager)
        return QString();
    // The destination can be any folder of the machine: a user who is not root reads it with
    // his own rights only.
    if (!requester.isPrivileged()) {
        fileManager = RVRequesterFileManager::wrap(std::move(fileManager), requester.uid);
        if (!fileManager)
            return QString();
    }
    // The handle is the client's sole reference to the destination. The entry keeps the
    // registrant's uid, which later calls are checked against, and its connection, by which
    // clientGone() finds it. The file manager stored is the wrapped one for users other than root.
    const QString handle = NSRavloStringUtils::generateGUID();
    std::lock_guard lock(m_stateLock);
    m_registeredDevices.insert(handle, RegisteredDevice{std::move(fileManager), std::move(device), isSecure, requester.uid,
                                                        requester.connection});
    return handle;
}

void RVRestoreManager::unregisterDevice(const RVRestoreRequester &requester, const QString &handle)
{
    // Copied out before the entry is erased, so the device outlives it and can be disconnected
    // without the lock. An unknown handle and another user's handle are treated alike: nothing
    // happens.
    RegisteredDevice entry;
    {
        std::lock_guard lock(m_stateLock);
        auto it = m_registeredDevices.find(handle);
        if (it == m_registeredDevices.end() || (!requester.isPrivileged() && it->owner != requester.uid))
            return;
        entry = *it;
        m_registeredDevices.erase(it);
    }
    if (entry.device)
        entry.device->disconnect();
}

std::optional<RVRestoreManager::RegisteredDevice> RVRestoreManager::deviceFor(const RVRestoreRequester &requester,
                                                                              const QString &handle)
{
    // Returns a copy whose shared pointers keep the file manager alive for the step, even if the
    // client unregisters the handle meanwhile.
    std::lock_guard lock(m_stateLock);
    auto it = m_registeredDevices.find(handle);
    if (it == m_registeredDevices.end() || (!requester.isPrivileged() && it->owner != requester.uid))
        return std::nullopt;
    return *it;
}

std::shared_ptr<RVRestorePlan> RVRestoreManager::planFor(const RVRestoreRequester &requester, const QString &planId)
{
    // Null stands for an unknown plan as well as for one of another user, so a requester cannot
    // tell from the answer whether a foreign plan exists. Root gets any plan.
    if (planId.isEmpty())
        return nullptr;
    std::shared_ptr<RVRestorePlan> plan = m_plans.backupPlanForId(planId);
    if (!plan || (!requester.isPrivileged() && plan->uid() != requester.uid))
        return nullptr;
    return plan;
}

// ---- the restore thread ----------------------------------------------------------------

bool RVRestoreManager::runRestoreTurn()
{
    // Read before the queues, for the wait at the end: a resume that arrives during the step must
    // still cut that wait short.
    const uint64_t seen = m_wakeSignal.count();
    Queue *queue = nullptr;
    RVRestoreRequestPtr request;
    for (Queue *candidate : {&m_HPRestoreRequests, &m_LPRestoreRequests}) {
        std::lock_guard lock(candidate->lock);
        if (candidate->requests.empty())
            continue;
        // The cursor takes the requests of a queue in turn. With three requests and the cursor at
        // 2, the third is picked and the cursor returns to 0, so a long tree gives way to the
        // others after each step.
        if (candidate->cursor >= candidate->requests.size())
            candidate->cursor = 0;
        request = candidate->requests[candidate->cursor];
        if (++candidate->cursor >= candidate->requests.size())
            candidate->cursor = 0;
        queue = candidate;
        break;
    }
    if (!request)
        return false;
    Step step;
    try {
        // Runs with no queue lock held, so clients can queue and abort while files are restored.
        // The shared pointer in `request` keeps the request alive.
        step = runStep(*request);
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        // A request whose step threw is ended here with one failure on its main path. Left in the
        // queue, it could throw again on each turn and its client would never hear an end.
        recordFailure(*request, request->p.path, QStringLiteral("Unable to restore - unknown error"));
        completeRestore(*request);
        step = Step::Finished;
    } catch (const std::exception &e) {
        RVLOG_CAUGHT(e);
        recordFailure(*request, request->p.path, QStringLiteral("Unable to restore - unknown error"));
        completeRestore(*request);
        step = Step::Finished;
    }
    {
        std::lock_guard lock(queue->lock);
        // The request is looked up by pointer because the cursor has already moved on. With A, B
        // and C queued and A finished, B and C remain and the cursor at 1 picks C first; B follows
        // when it wraps round.
        if (step == Step::Finished) {
            auto it = std::find(queue->requests.begin(), queue->requests.end(), request);
            if (it != queue->requests.end())
                queue->requests.erase(it);
        }
        if (queue->cursor >= queue->requests.size())
            queue->cursor = 0;
    }
    // Only this thread restores: with no request left, no temporary file is being written.
    if (step == Step::Finished && !hasRestoreRequests())
        RVRestoreTemporaries::sharedInstance().forget();
    if (step == Step::Waiting) {
        // Every request may be waiting for its plan: do not spin (a resume wakes the thread).
        waitForWake(std::chrono::milliseconds(100), seen);
    }
    // True also after a waiting step, since that wait has been done here; false is kept for empty
    // queues, where restoreThread() does its own longer wait.
    return true;
}

std::optional<RVRestoreManager::Account> RVRestoreManager::receivingAccount(const RVRestoreRequest &request)
{
    // A cross-account restore needs both names to be accounts of this machine. Without root's
    // rights the receiving user must be the requester himself.
    if (isCrossAccount(request.p.type)) {
        const auto account = RVUserAccounts::accountWithName(request.p.user);
        if (!account || !RVUserAccounts::accountWithName(request.p.srcUser))
            return std::nullopt;
        // Only root gives files to another account.
        if (!request.requester.isPrivileged() && account->uid != request.requester.uid)
            return std::nullopt;
        return Account{account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account)};
    }
    // An ordinary restore writes with the requester's own account. The lookup is repeated on each
    // step, so an account removed in the middle of a long restore ends it with a failure.
    if (const auto account = RVUserAccounts::accountWithUID(request.requester.uid))
        return Account{account->uid, account->gid, RVUserAccounts::groupsOfAccount(*account)};
    return std::nullopt;
}

RVRestoreManager::Step RVRestoreManager::runStep(RVRestoreRequest &request)
{
    // The checks run from the cheapest refusal to the real work: the account, then the plan or
    // destination, then abort, then pause. Each refusal records a failure before
    // completeRestore(), because that call packs the list of failures.
    const std::optional<Account> account = receivingAccount(request);
    if (!account) {
        recordFailure(request, request.p.path, QStringLiteral("Restore not permitted"));
        completeRestore(request);
        return Step::Finished;
    }
    const int type = baseType(request.p.type);
    if (!request.p.backupPlanId.isEmpty()) {
        std::shared_ptr<RVRestorePlan> plan = planFor(request.requester, request.p.backupPlanId);
        if (!plan || !plan->dbManager()) {
            recordFailure(request, request.p.path, QStringLiteral("Backup plan not available"));
            completeRestore(request);
            return Step::Finished;
        }
        // Comes before the pause check: an aborted request of a paused plan would otherwise wait
        // for a resume just to be dropped.
        if (request.isAborted) {
            completeRestore(request);
            return Step::Finished;
        }
        if (isPaused(*plan)) {
            // A waiting restore gives the plan back, so the plan's uploads are not held up for as
            // long as the pause lasts. The next step that gets past this point takes the hold
            // again where the type needs it.
            request.planHold.release();
            return Step::Waiting;
        }
        // Trees and deleted files hold the plan's uploads from their first step to their end.
        if (type == RVRestoreRecursive || (type == RVRestoreAllDeleted && !isCrossAccount(request.p.type)))
            request.planHold.hold(plan);
        switch (type) {
        case RVRestoreLastVersionOfFile:
        case RVRestoreVersion:
            return planSingleStep(request, *plan, *account);
        case RVRestoreLastVersionOfFiles:
            return planListStep(request, *plan, *account);
        case RVRestoreRecursive:
            return planTreeStep(request, *plan, *account);
        case RVRestoreAllDeleted:
            return isCrossAccount(request.p.type) ? Step::Finished : planAllDeletedStep(request, *plan, *account);
        default:
            break;
        }
        completeRestore(request);
        return Step::Finished;
    }
    // Without a plan id the request refers to a registered destination. The latest version of a
    // single file and all deleted files are served from a catalog only, so these two types are
    // refused here.
    const std::optional<RegisteredDevice> device = deviceFor(request.requester, request.p.destinationDevice);
    if (!device || type == RVRestoreLastVersionOfFile || type == RVRestoreAllDeleted) {
        recordFailure(request, request.p.path, QStringLiteral("Destination not available"));
        completeRestore(request);
        return Step::Finished;
    }
    if (request.isAborted) {
        completeRestore(request);
        return Step::Finished;
    }
    return destinationStep(request, *device, *account);
}

void RVRestoreManager::applyFolderAttributes(RVRestoreRequest &request)
{
    // Runs once, when the request ends: each file written into a folder would change its
    // modification time again, and a restrictive mode given earlier could keep later files out. It
    // applies to restores from a plan into the requester's own account.
    if (request.createdFolders.isEmpty() || request.p.backupPlanId.isEmpty() || isCrossAccount(request.p.type))
        return;
    const std::shared_ptr<RVRestorePlan> plan = planFor(request.requester, request.p.backupPlanId);
    const std::optional<Account> account = receivingAccount(request);
    const auto db = plan ? plan->dbManager() : nullptr;
    if (!db || !account)
        return;
    // A folder made in place is the backed-up folder of the same path; one made below the
    // target of a folder tree is the backed-up folder at the same place below the tree's parent.
    const bool tree = baseType(request.p.type) == RVRestoreRecursive;
    // Finds the backed-up folder behind a folder that was made. For a tree /home/u/docs restored
    // to /tmp/out, the made folder /tmp/out/docs/x loses its first 9 characters, and docs/x is
    // joined to /home/u, giving /home/u/docs/x. The target /tmp/out itself has no source and keeps
    // the attributes it was made with.
    auto sourceOf = [&](const QString &made) -> QString {
        if (request.p.restorePath.isNull())
            return made;
        const QString target = QDir::cleanPath(request.p.restorePath);
        if (!tree || !made.startsWith(target + QLatin1Char('/')))
            return QString();
        return RVPathUtils::joinedPath(RVPathUtils::parentPath(QDir::cleanPath(request.p.path)), made.mid(target.size() + 1));
    };
    QStringList folders = request.createdFolders;
    folders.removeDuplicates();
    // Longest paths first, so a folder is handled before its parent: /a/b/c with 6 characters
    // comes before /a/b with 4. A parent's mode could otherwise bar the way to the folders below
    // it.
    std::sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // The attributes are set with the receiving account's rights, so the restore cannot change a
    // folder that the account itself could not.
    const RVFSCredentialsScope scope(account->uid, account->gid, account->groups);
    if (!scope.isValid())
        return;
    for (const QString &made : folders) {
        const QString source = sourceOf(made);
        if (source.isEmpty())
            continue;
        RVFSItemPtr item;
        try {
            // The catalog files an entry under the checksum of its encoded parent path plus its
            // own name. The current folders are asked first, then the deleted ones, so a folder
            // restored after its deletion gets its attributes back too.
            const uint64_t parentId = crc_64(RVFileName::encode(RVPathUtils::parentPath(source)));
            const QString name = RVPathUtils::lastComponent(source);
            item = db->getFSItemFromTable(db->directoriesTable(), parentId, name);
            if (!item)
                item = db->getFSItemFromTable(db->deletedDirectoriesTable(), parentId, name);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
        }
        if (!item)
            continue;
        // Mode and time both go through this descriptor, so they reach the same folder even if the
        // path is changed in between. O_NOFOLLOW makes the open fail when the last component has
        // become a symbolic link, and such a folder is skipped.
        const RVFileDescriptor fd(open(RVFileName::encode(made).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            continue;
        RVRestoredMode::Context context;
        context.requester = request.requester.uid;
        context.receivingUID = account->uid;
        context.receivingGID = account->gid;
        context.planOwner = plan->uid();
        // The stored mode is not applied as it stands: RVRestoredMode weighs it with the stored
        // owner, the receiving account, the requester and the plan's owner. A stored mode of 0 is
        // passed over, and the folder keeps the mode it was created with.
        const mode_t mode = RVRestoredMode::mode(item->POSIXPermissions(), item->ownerUID(), item->ownerGID(), context);
        if (item->POSIXPermissions() != 0 && fchmod(fd.get(), mode) != 0)
            RVLOG_WARN(QStringLiteral("Cannot give the restored folder %1 its mode").arg(made));
        if (item->lastModifiedDate() != 0) {
            // The catalog's date counts from 2001, so the offset turns it into seconds since 1970.
            // A sum of 1000.25 seconds becomes 1000250 ms, hence 1000 in tv_sec and 250000000 in
            // tv_nsec. UTIME_OMIT leaves the access time alone.
            const qint64 ms = qint64((item->lastModifiedDate() + double(RVSeconds1970To2001)) * 1000.0);
            struct timespec times[2];
            times[0].tv_sec = 0;
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = ms / 1000;
            times[1].tv_nsec = long(ms % 1000) * 1000000;
            futimens(fd.get(), times);
        }
    }
}

QString RVRestoreManager::restoredPath(const RVRestoreRequestParameters &p)
{
    // The one item restored, where it landed: the owner's notice names it. Several items, or
    // everything deleted, have no one path.
    QString item;
    if (baseType(p.type) == RVRestoreLastVersionOfFiles) {
        if (p.paths.size() == 1)
            item = p.paths.first();
    } else if (baseType(p.type) != RVRestoreAllDeleted) {
        item = p.path;
    }
    if (item.isEmpty())
        return {};
    // For /home/u/a.txt and a restore path of /tmp/out the answer is /tmp/out/a.txt; with a null
    // restore path it is /home/u/a.txt. A cross-account restore does not use the restore path, so
    // the original one is given.
    if (isCrossAccount(p.type) || p.restorePath.isNull())
        return QDir::cleanPath(item);
    return QDir::cleanPath(p.restorePath + QLatin1Char('/') + RVPathUtils::lastComponent(QDir::cleanPath(item)));
}

void RVRestoreManager::completeRestore(RVRestoreRequest &request)
{
    // The plan is let go first, so its uploads do not wait for the finishing work. Folder
    // attributes come next, before any notice, so a client told of the end finds the folders in
    // their final state.
    request.planHold.release();
    applyFolderAttributes(request);
    const QString path = restoredPath(request.p);
    QString planId = request.p.backupPlanId;
    // For a restore from a destination the plan id is taken from the client's own record, just to
    // label the notice. An unreadable record leaves it empty.
    if (planId.isEmpty() && !request.p.destinationDevice.isEmpty()) {
        if (const auto info = RVBackupPlanInfo::backupPlanInfoWithDictionary(request.p.backupPlan))
            planId = info->id();
    }
    // Works on a copy of the list. Failures beyond the cap appear as one extra entry with an empty
    // path: with 3 of them uncounted in the list, it says that 3 more files could not be restored.
    RVArray failed = request.failedFiles;
    if (request.unlistedFailures > 0)
        failed.append(RVErrorInfo::errorInfoWithPath(
                          QString(), QStringLiteral("%1 more files could not be restored").arg(request.unlistedFailures))
                          ->toDictionary(false));
    const RVDictionary payload = RVClientProxy::packRestoreCompletedNotification(request.p.id, planId, path, failed);
    m_sink.sendToRequester(request.requester, payload);
    // The owner's other programs (the tray agent) hear of it too.
    uid_t owner = request.requester.uid;
    // The plan source is asked directly instead of through planFor(), because what is needed is
    // the owner, who may be someone other than the requester when root restores. If the plan is
    // gone, the requester's uid is used.
    if (!request.p.backupPlanId.isEmpty())
        if (const auto plan = m_plans.backupPlanForId(request.p.backupPlanId))
            owner = plan->uid();
    m_sink.sendToOwner(owner, request.requester, payload);
}

void RVRestoreManager::recordFailure(RVRestoreRequest &request, const QString &path, const QString &message)
{
    // The cap keeps the completion payload bounded however many files of a tree fail. What lies
    // beyond it is counted and summed up in completeRestore().
    if (request.failedFiles.size() >= kMaxListedFailures) {
        ++request.unlistedFailures;
        return;
    }
    request.failedFiles.append(RVErrorInfo::errorInfoWithPath(path, message)->toDictionary(false));
}

void RVRestoreManager::recordFailure(RVRestoreRequest &request, const RVRestoreOperation &operation)
{
    // The operation's own error is listed while there is room. Otherwise the other overload takes
    // over: with a full list it just counts, and with no error recorded it adds a general message.
    const auto info = operation.errInfo();
    if (info && request.failedFiles.size() < kMaxListedFailures)
        request.failedFiles.append(info->toDictionary(false));
    else
        recordFailure(request, operation.path(), QStringLiteral("Unable to download file - unknown error"));
}

// ---- building and performing operations ------------------------------------------------

std::shared_ptr<RVRestoreOperation> RVRestoreManager::operationReading(const StoredCopy &copy, const QString &versionId,
                                                                       const QString &metadataId,
                                                                       const RVRestoreRequest &request,
                                                                       const Account &account)
{
    // Fills in what catalog and destination restores have in common. Three identities stay apart:
    // copy.uid belongs to the stored backup, the user uid, gid and groups to the account that
    // receives the files, and the requester uid to whoever asked.
    auto operation = RVRestoreOperation::operation();
    operation->setUID(copy.uid);
    operation->setGID(copy.gid);
    operation->setPath(copy.path);
    operation->setVersionId(versionId);
    operation->setMetadataId(metadataId);
    operation->setDeviceFileManager(copy.fileManager);
    operation->setKeys(copy.keys);
    operation->setIsSecure(copy.isSecure);
    operation->setUserUID(int32_t(account.uid));
    operation->setUserGID(int32_t(account.gid));
    operation->setUserGroups(account.groups);
    operation->setRequesterUID(int32_t(request.requester.uid));
    if (isCrossAccount(request.p.type)) {
        operation->setSrcUser(request.p.srcUser);
        operation->setUser(request.p.user);
    }
    return operation;
}

std::shared_ptr<RVRestoreOperation> RVRestoreManager::operationForPlan(RVRestorePlan &plan, const QString &path,
                                                                       const std::shared_ptr<RVFileItem> &item,
                                                                       const QString &versionId,
                                                                       const QString &metadataId,
                                                                       const RVRestoreRequest &request,
                                                                       const Account &account)
{
    // The members are given by position: owner uid and gid, stored path, file manager, keys and
    // the secure flag. mapFilename() yields the path under which the copy lies on the destination,
    // while the catalog lookup further down uses the original path.
    const StoredCopy copy{int32_t(plan.uid()), int32_t(plan.gid()), plan.mapFilename(path, true),
                          plan.deviceFileManager(), plan.cipherKeys(), plan.isSecure()};
    // Version and metadata ids are empty when the latest version is wanted, and the item is null
    // when a chosen version is. Callers pass one or the other, so the operation knows which it has
    // to look for.
    auto operation = operationReading(copy, versionId, metadataId, request, account);
    operation->setFileItem(item);
    operation->setPlanOwner(uid_t(plan.uid()));
    // A secure plan's list must be at least as new as its catalog recorded it.
    if (copy.isSecure)
        if (const auto db = plan.dbManager())
            operation->setRecordedListGeneration(
                db->storedListGeneration(crc_64(RVFileName::encode(RVPathUtils::parentPath(path))), RVPathUtils::lastComponent(path)).value_or(0));
    return operation;
}

std::shared_ptr<RVRestoreOperation> RVRestoreManager::operationForDestination(const RegisteredDevice &device,
                                                                              const RVBackupPlanInfo &planInfo,
                                                                              const QString &path,
                                                                              const QString &versionId,
                                                                              const QString &metadataId,
                                                                              const RVRestoreRequest &request,
                                                                              const Account &account)
{
    // The path is already one of the destination, so nothing is mapped. The keys are those stored
    // in the request, which is why checkDestinationKey() must have succeeded before this is
    // called.
    const StoredCopy copy{int32_t(planInfo.uid()), int32_t(planInfo.gid()), path,
                          device.fileManager, request.keys, device.isSecure};
    auto operation = operationReading(copy, versionId, metadataId, request, account);
    // The plan's record comes from the client: its owner vouches for nothing.
    operation->setPlanOwner(std::nullopt);
    operation->setKeysUnconfirmed(device.isSecure && request.keysUnconfirmed);
    return operation;
}

void RVRestoreManager::setTarget(RVRestoreOperation &operation, const RVRestoreRequest &request, const Account &,
                                 const QString &restorePath)
{
    // A cross-account operation gets no restore path; it carries the two user names set in
    // operationReading() instead.
    if (!isCrossAccount(request.p.type))
        operation.setRestorePath(restorePath);
}

bool RVRestoreManager::performOperation(RVRestoreOperation &operation, RVRestoreRequest &request)
{
    // For restores made one at a time on the restore thread: the outcome lands in a member that
    // the next call overwrites, so callers read it straight afterwards. Jobs that run side by side
    // use runOperation() and keep the result in the job.
    m_fileItemRestoredToInitLocation = runOperation(operation);
    operationDone(operation, request);
    return operation.succeeded();
}

// Touches neither the request nor a member, so several threads can run it at once on different
// operations. The delegate supplies the item as it now lies on disk; if it is not called, the
// result stays null and the catalog is not told of the file.
std::shared_ptr<RVFileItem> RVRestoreManager::runOperation(RVRestoreOperation &operation)
{
    std::shared_ptr<RVFileItem> restoredAs;
    operation.setDelegate([&restoredAs](const std::shared_ptr<RVFileItem> &item) { restoredAs = item; });
    try {
        operation.execute();
    } catch (...) {
        // execute() answers every failure in its state; nothing may leave a worker thread.
    }
    // The delegate refers to a local variable, and the operation lives on after this function, so
    // it must not keep it.
    operation.setDelegate(nullptr);
    return restoredAs;
}

void RVRestoreManager::operationDone(RVRestoreOperation &operation, RVRestoreRequest &request)
{
    // Changes the request without a lock, so it belongs on the restore thread, after the operation
    // has run. The folders collected here are what applyFolderAttributes() works through at the
    // end.
    request.createdFolders += operation.createdFolders();
    // Restored from a backup that keeps nothing to check it against: never told as good.
    if (operation.succeeded() && operation.restoredUnchecked())
        recordFailure(request, operation.path(),
                      QStringLiteral("Restored unchecked - the backup on the destination keeps nothing to check the file against"));
    // The requester shows the file being restored: the first one of a request at once, then at
    // most one every kRestoringNoticeMs (the latest), so that a tree of many small files does not
    // cost a bus message per file.
    if (request.restoringNoticeClock.isValid() && !request.restoringNoticeClock.hasExpired(kRestoringNoticeMs))
        return;
    // An invalid clock marks the first file of the request. Restarting the clock here, and not on
    // skipped files, measures the gap from the last notice sent.
    request.restoringNoticeClock.start();
    m_sink.sendToRequester(request.requester, RVClientProxy::packRestoringNotification(request.p.id, operation.path()));
}

int RVRestoreManager::concurrentFiles(RVDeviceFileManagement *fileManager)
{
    // A missing file manager, or one that cannot read several files at once, gets a single worker,
    // which means the restore thread alone.
    if (!fileManager || !fileManager->readsConcurrently())
        return 1;
    // hardware_concurrency() may answer 0 when the number is unknown, which counts as 1 here. The
    // upper bound stays kMaxConcurrentFiles however many cores there are.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return int(std::clamp(cores, 1u, unsigned(kMaxConcurrentFiles)));
}

bool RVRestoreManager::matchesDontRestore(const RVRestoreRequest &request, const QString &path) const
{
    // A key with a closing slash stands for a whole folder and is compared as a prefix: /a/b/
    // matches /a/b/c but not /a/bc. Any other key must equal the path.
    for (const QString &key : request.p.dontRestore) {
        if (key.endsWith(QLatin1Char('/')) ? path.startsWith(key) : path == key)
            return true;
    }
    return false;
}

// With /tmp/out as target, /home/u/docs as root and /home/u/docs/x as folder, the lists have 4 and
// 5 parts, counting the leading slash. mid(3, 2) keeps docs and x, so the result is
// /tmp/out/docs/x. An empty root, or just a slash, puts the folder's whole path below the target.
QString RVRestoreManager::treeTarget(const QString &restorePath, const QString &rootPath, const QString &folder)
{
    // The folder relative to the parent of the restored folder, under the target folder.
    const QStringList root = QStringList{QStringLiteral("/")} + rootPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList components = QStringList{QStringLiteral("/")} + folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (rootPath.isEmpty() || root.size() <= 1)
        return QDir::cleanPath(restorePath + QLatin1Char('/') + folder);
    const QStringList relative = components.mid(root.size() - 1, components.size() - root.size() + 1);
    return QDir::cleanPath(restorePath + QLatin1Char('/') + relative.join(QLatin1Char('/')));
}

// ---- restores from a plan's catalog ----------------------------------------------------

RVRestoreManager::Step RVRestoreManager::finishWhen(RVRestoreRequest &request, bool done)
{
    // The common end of a step: completeRestore() runs once, at the step that finishes, and the
    // returned value then makes runRestoreTurn() take the request out of its queue.
    if (!done)
        return Step::Continue;
    completeRestore(request);
    return Step::Finished;
}

// Reads one entry and sorts it into file, skip or end. A catalog that cannot be read is recorded
// and ends the walk, since asking again could fail without end. Entries that are not files are
// skipped silently; a file whose folder id has no path is recorded as a failure, because there is
// no place to put it.
RVRestoreManager::CatalogEntry RVRestoreManager::nextCatalogFile(RVRestoreRequest &request, RVRestorePlan &plan,
                                                                 const std::function<RVFSItemPtr()> &next,
                                                                 const QString &walkPath, std::shared_ptr<RVFileItem> &item,
                                                                 QString &folder)
{
    RVFSItemPtr entry;
    try {
        entry = next();
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
        recordFailure(request, walkPath, QStringLiteral("Unable to read the backup catalog"));
        return CatalogEntry::End;
    }
    if (!entry)
        return CatalogEntry::End;
    item = asFileItem(entry);
    if (!item)
        return CatalogEntry::Skip;
    folder = plan.directoryMapping().pathForDirectoryId(item->parentId());
    if (folder.isEmpty()) {
        recordFailure(request, item->name(), QStringLiteral("The file's folder is not known"));
        return CatalogEntry::Skip;
    }
    return CatalogEntry::File;
}

// Answers true when the walk is over or aborted, and false when the step's share is used up or the
// plan is paused. The enumerator belongs to the request, so the next step goes on after the last
// entry read here.
bool RVRestoreManager::walkCatalogStep(RVRestoreRequest &request, RVRestorePlan &plan, const std::function<RVFSItemPtr()> &next,
                                       const QString &walkPath, StepShare share,
                                       const std::function<void(const std::shared_ptr<RVFileItem> &, const QString &)> &take)
{
    for (int filled = 0; filled < kStepFiles;) {
        if (request.isAborted)
            return true;
        if (isPaused(plan))
            return false;
        std::shared_ptr<RVFileItem> item;
        QString folder;
        const CatalogEntry entry = nextCatalogFile(request, plan, next, walkPath, item, folder);
        if (entry == CatalogEntry::End)
            return true;
        // If the filter refuses kStepFiles entries in a row, EveryEntry ends the step with nothing
        // taken, which bounds the time a turn costs. TakenFiles reads on until that many files are
        // accepted or the catalog ends.
        const bool taken = entry == CatalogEntry::File && accepts(request.p.filter, *item, folder);
        if (taken || share == StepShare::EveryEntry)
            ++filled;
        if (taken)
            take(item, folder);
    }
    return false;
}

RVRestoreManager::Step RVRestoreManager::planSingleStep(RVRestoreRequest &request, RVRestorePlan &plan,
                                                        const Account &account)
{
    const auto db = plan.dbManager();
    const QString &path = request.p.path;
    std::shared_ptr<RVFileItem> item;
    try {
        // Looks for the path among the current files and then among the deleted ones. A catalog
        // error leaves the item null, which ends the request just like a missing file.
        const uint64_t parentId = crc_64(RVFileName::encode(RVPathUtils::parentPath(path)));
        item = asFileItem(db->getFSItemFromTable(db->filesTable(), parentId, RVPathUtils::lastComponent(path)));
        if (!item)
            item = asFileItem(db->getFSItemFromTable(db->deletedFilesTable(), parentId, RVPathUtils::lastComponent(path)));
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    if (!item) {
        recordFailure(request, path, QStringLiteral("The file is not in the backup"));
        completeRestore(request);
        return Step::Finished;
    }
    // For a chosen version the operation gets the ids and no item, so the catalog's entry of the
    // latest version does not stand in for it. The item found above still serves as proof that the
    // file is known and as the entry to update.
    const bool version = baseType(request.p.type) == RVRestoreVersion;
    auto operation = operationForPlan(plan, path, version ? nullptr : item, version ? request.p.versionId : QString(),
                                      version ? request.p.metadataId : QString(), request, account);
    setTarget(*operation, request, account, request.p.restorePath);
    // Opens the span in which the plan's uploads give way. It must be closed by restoreCompleted()
    // on success and failure alike, which is why the result is looked at only afterwards.
    plan.restoreWillBegin();
    const bool ok = performOperation(*operation, request);
    plan.restoreCompleted();
    if (!ok) {
        recordFailure(request, *operation);
    } else if (m_fileItemRestoredToInitLocation) {
        // Only a file that went back to its original place changes the catalog; a copy restored
        // elsewhere leaves the backup's view of the source untouched.
        recordRestored(*db, {item}, {m_fileItemRestoredToInitLocation});
    }
    completeRestore(request);
    return Step::Finished;
}

RVRestoreManager::Step RVRestoreManager::planListStep(RVRestoreRequest &request, RVRestorePlan &plan,
                                                      const Account &account)
{
    const auto db = plan.dbManager();
    // request.index is the number of paths dealt with so far; mid() returns fewer than kStepFiles
    // paths near the end of the list.
    const QStringList chunk = request.p.paths.mid(request.index, kStepFiles);
    RVFSItemArray items(size_t(chunk.size()));
    try {
        const RVFSItemArray current = db->getFSItemsFromTable_havingPaths(db->filesTable(), chunk);
        QStringList missing;
        for (int i = 0; i < chunk.size(); ++i) {
            // The answer is matched to the paths by position. A null entry, or an answer shorter
            // than the list, means that the path is not among the current files.
            if (size_t(i) < current.size() && current[size_t(i)])
                items[size_t(i)] = current[size_t(i)];
            else
                missing.append(chunk.at(i));
        }
        // A path only among the deleted files is restored from there; one that is both
        // current and deleted only in its current version.
        if (!missing.isEmpty()) {
            const RVFSItemArray deleted = db->getFSItemsFromTable_havingPaths(db->deletedFilesTable(), missing);
            // Counts through `missing`, which has the same order as the gaps in `items`. For a, b
            // and c with b alone current, missing holds a and c: deleted[0] fills items[0] and
            // deleted[1] fills items[2]. m moves on for each gap, also when the answer is shorter.
            int m = 0;
            for (int i = 0; i < chunk.size(); ++i) {
                if (items[size_t(i)])
                    continue;
                if (size_t(m) < deleted.size())
                    items[size_t(i)] = deleted[size_t(m)];
                ++m;
            }
        }
    } catch (const RVException &e) {
        RVLOG_CAUGHT(e);
    }
    RVFSItemArray restored, restoredAs;
    // The plan's uploads are held only while files are put back: paths that are not in the
    // backup cost a lookup and never stop its backups.
    bool holding = false;
    int done = 0;
    for (; done < chunk.size(); ++done) {
        // Checked before each file, so an abort or pause takes effect without waiting for the rest
        // of the chunk.
        if (request.isAborted || isPaused(plan))
            break;
        const QString &path = chunk.at(done);
        const std::shared_ptr<RVFileItem> item = asFileItem(items[size_t(done)]);
        if (!item) {
            recordFailure(request, path, QStringLiteral("The file is not in the backup"));
            continue;
        }
        if (!holding) {
            plan.restoreWillBegin();
            holding = true;
        }
        auto operation = operationForPlan(plan, path, item, QString(), QString(), request, account);
        setTarget(*operation, request, account, request.p.restorePath);
        if (!performOperation(*operation, request)) {
            recordFailure(request, *operation);
        } else if (m_fileItemRestoredToInitLocation) {
            restored.push_back(item);
            restoredAs.push_back(m_fileItemRestoredToInitLocation);
        }
    }
    // Moves on by the paths handled, not by the chunk's size. After a pause at the sixth path the
    // index has grown by 5, and the next step starts with exactly that path. Failed and missing
    // paths count as handled and are not tried again.
    request.index += done;
    // The catalog is brought up to date while the plan is still held, so its backups resume with
    // the restored files already known.
    recordRestored(*db, restored, restoredAs);
    if (holding)
        plan.restoreCompleted();
    return finishWhen(request, request.isAborted || request.index >= request.p.paths.size());
}

RVRestoreManager::Step RVRestoreManager::planTreeStep(RVRestoreRequest &request, RVRestorePlan &plan,
                                                      const Account &account)
{
    const auto db = plan.dbManager();
    // Neither current (2) nor deleted (1) files asked for: nothing could ever be restored.
    if (!request.dbfsEnumerator && (request.p.options & 3) == 0) {
        recordFailure(request, request.p.path, QStringLiteral("Nothing to restore: neither current nor deleted files were asked for"));
        completeRestore(request);
        return Step::Finished;
    }
    if (!request.dbfsEnumerator) {
        // The enumerator is made once and kept in the request, so later steps continue the walk.
        // The bits 4 and 8 are cleared from the options first: 14 becomes 2.
        request.dbfsEnumerator = RVBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(request.p.path, request.p.options & ~0xC, db);
        request.dbfsEnumerator->setFetchLimit(kBatchLimit);
    }
    RVFSItemArray restored, restoredAs;
    bool finished = false;
    // The step's files are restored side by side, where the destination reads several files at
    // once, as they come from the catalog; then accounted for in their order.
    struct Job {
        std::shared_ptr<RVFileItem> item;
        std::shared_ptr<RVRestoreOperation> operation;
        std::shared_ptr<RVFileItem> restoredAs;
    };
    std::vector<Job> jobs;
    // The room is enough because the walk below counts every entry it reads and stops at
    // kStepFiles, so no more than that many jobs can be added.
    jobs.reserve(kStepFiles); // never moved while the runner's threads use them
    const std::shared_ptr<RVDeviceFileManagement> fileManager = plan.deviceFileManager();
    // The step's files lie in a few folders of the destination: each is reached once, not by a
    // walk for every look-up of every file.
    if (fileManager)
        fileManager->beginKeepingFolders();
    // Declared after the start of the keeping and outside the runner's work, so the folders are
    // let go when the step is left, by an exception too, and after run() has returned.
    const auto keptFolders = qScopeGuard([&fileManager] {
        if (fileManager)
            fileManager->endKeepingFolders();
    });
    const auto targetFolders = std::make_shared<RVRestoreTargetFolders>();
    // Each thread touches its own job. The address is taken from data(), which stays fixed within
    // the reserved room while the restore thread appends further jobs. After an abort the
    // remaining jobs are passed over, and their operations stay in the state New.
    RVRestoreJobRunner runner(m_fileWorkers, concurrentFiles(fileManager.get()), [&jobs, &request](size_t i) {
        Job &job = jobs.data()[i];
        if (!request.isAborted)
            job.restoredAs = runOperation(*job.operation);
    });
    const auto take = [&](const std::shared_ptr<RVFileItem> &item, const QString &folder) {
        const QString fullPath = RVPathUtils::joinedPath(folder, item->name());
        if (matchesDontRestore(request, fullPath))
            return;
        // A path listed in otherVersionFiles is restored in that version and without the catalog
        // item; any other path gets the latest version.
        const QString versionId = request.p.otherVersionFiles.value(fullPath);
        auto operation = versionId.isEmpty() ? operationForPlan(plan, fullPath, item, QString(), QString(), request, account)
                                             : operationForPlan(plan, fullPath, nullptr, versionId, QString(), request, account);
        // These settings must be complete before the job is handed over, because a helper may
        // start it at once. The shared targetFolders object lets the step's operations share the
        // folders they write to.
        operation->setSnapshotDate(request.p.snapshotDate);
        operation->setTargetFolders(targetFolders);
        if (!isCrossAccount(request.p.type))
            operation->setRestorePath(request.p.restorePath.isNull() ? folder
                                                                     : treeTarget(request.p.restorePath, request.p.path, folder));
        // The job is stored first and announced second: add() makes its index available to the
        // helpers, which would otherwise reach for a job that is not there yet.
        jobs.push_back(Job{item, std::move(operation), nullptr});
        runner.add();
    };
    // The catalog is read on the restore thread while helpers restore. Once run() returns no job
    // is in progress, so the code below can use the jobs and the request without a lock.
    runner.run([&] {
        finished = walkCatalogStep(request, plan, [&] { return request.dbfsEnumerator->nextObject(); }, request.p.path,
                                   StepShare::EveryEntry, take);
    });
    for (Job &job : jobs) {
        // An operation that was never executed is neither a success nor a failure, so it is not
        // reported.
        if (job.operation->state() == RVRestoreOperation::New)
            continue; // left when the request was aborted
        operationDone(*job.operation, request);
        if (!job.operation->succeeded()) {
            recordFailure(request, *job.operation);
        } else if (job.restoredAs) {
            restored.push_back(job.item);
            restoredAs.push_back(job.restoredAs);
        }
    }
    // The walk may have reported more to come before the abort was noticed by a helper; the
    // request ends here in either case.
    if (request.isAborted)
        finished = true;
    recordRestored(*db, restored, restoredAs);
    return finishWhen(request, finished);
}

RVRestoreManager::Step RVRestoreManager::planAllDeletedStep(RVRestoreRequest &request, RVRestorePlan &plan,
                                                            const Account &account)
{
    const auto db = plan.dbManager();
    // The enumerator is kept in the request from step to step. If the catalog yields none, the
    // request completes without a failure, as there is nothing to walk.
    if (!request.tableEnumerator)
        request.tableEnumerator = db->tableEnumeratorWithTable(db->deletedFilesTable(), true);
    if (!request.tableEnumerator)
        return finishWhen(request, true);
    RVFSItemArray restored, restoredAs;
    const auto take = [&](const std::shared_ptr<RVFileItem> &item, const QString &folder) {
        auto operation = operationForPlan(plan, RVPathUtils::joinedPath(folder, item->name()), item, QString(), QString(), request, account);
        // Each file goes back to the folder it was deleted from; a restore path in the request is
        // not used for this type.
        operation->setRestorePath(folder);
        if (!performOperation(*operation, request)) {
            recordFailure(request, *operation);
        } else if (m_fileItemRestoredToInitLocation) {
            restored.push_back(item);
            restoredAs.push_back(m_fileItemRestoredToInitLocation);
        }
    };
    // TakenFiles lets a step read past entries that the filter refuses until it has restored its
    // share. The empty walk path means that a catalog error is listed without a path.
    const bool finished = walkCatalogStep(request, plan, [&] { return request.tableEnumerator->nextObject(); }, QString(),
                                          StepShare::TakenFiles, take);
    recordRestored(*db, restored, restoredAs);
    return finishWhen(request, finished);
}

// ---- restores straight from a destination ----------------------------------------------

bool RVRestoreManager::checkDestinationKey(RVRestoreRequest &request, const RegisteredDevice &device,
                                           const RVBackupPlanInfo &planInfo)
{
    // The keys are opened once per request and then kept in it, so later steps do not repeat the
    // costly derivation. A destination that is not secure needs no keys at all.
    if (!device.isSecure || request.keyChecked)
        return true;
    // In the requester's turn, as at the registration.
    const RVKeyDerivationTurns::Scope derivations(request.requester.uid, QDeadlineTimer(QDeadlineTimer::Forever));
    // Reads the settings through the registered file manager, hence with the requester's rights. A
    // refusal leaves the request unmarked, and the caller ends it.
    const DestinationKeys opened = keysOpening(*device.fileManager, device.device.get(), planInfo);
    if (!opened.keys) {
        recordFailure(request, request.p.path, opened.refusal);
        return false;
    }
    request.keys = opened.keys;
    request.keysUnconfirmed = opened.unconfirmed;
    request.keyChecked = true;
    return true;
}

std::shared_ptr<RVFileItem> RVRestoreManager::fileItemFromVersionList(RVFileMetaContent &list, const QString &filePath,
                                                                      bool withMetadata)
{
    // Builds an item from the newest version, in the form the filter and the catalog expect. A
    // list without versions gives null, which callers report as a file that is not in the backup.
    const auto last = list.lastVersion();
    if (!last)
        return nullptr;
    auto item = RVFileItem::fileItem();
    // The order matters: the version fills the item first, the latest metadata then has its say
    // over the same fields, and the names are set last so that neither can replace them.
    last->setInFileItem(*item);
    if (withMetadata && last->metadata() && !last->metadata()->isEmpty() && last->metadata()->last())
        last->metadata()->last()->setInFileItem(*item);
    // The name comes from the path on the destination, the original name from the path recorded in
    // the version; the two can differ when names are mapped.
    item->setName(RVPathUtils::lastComponent(filePath));
    item->setOriginalName(RVPathUtils::lastComponent(last->originalPath()));
    item->setHasMultipleVersions(list.versions().size() > 1);
    return item;
}

RVRestoreManager::Step RVRestoreManager::destinationStep(RVRestoreRequest &request, const RegisteredDevice &device,
                                                         const Account &account)
{
    const auto planInfo = RVBackupPlanInfo::backupPlanInfoWithDictionary(request.p.backupPlan);
    if (!planInfo) {
        recordFailure(request, request.p.path, QStringLiteral("Backup plan not available"));
        completeRestore(request);
        return Step::Finished;
    }
    // Comes before anything is listed or read, because the version lists of a secure backup are
    // read with these keys.
    if (!checkDestinationKey(request, device, *planInfo)) {
        completeRestore(request);
        return Step::Finished;
    }
    RVDeviceFileManagement &fm = *device.fileManager;
    // The id comes from the client's record, so this may find nothing, which is normal for a
    // backup of another machine. When it does find a plan that the requester may use, that plan's
    // catalog is told of files put back in place.
    std::shared_ptr<RVRestorePlan> plan = planFor(request.requester, planInfo->id());
    // A plan of this machine with that id has its uploads held from the request's first file
    // to its end, never once per file or per step.

    // One file of the destination: its version list read, its filter applied and its version
    // restored (on any thread); then accounted for on the restore thread, in order.
    struct Job {
        Job(QString path, QString version, QString metadata, QString target, bool filter)
            : filePath(std::move(path)), versionId(std::move(version)), metadataId(std::move(metadata)),
              restorePath(std::move(target)), applyFilter(filter)
        {
        }
        QString filePath;
        QString versionId;
        QString metadataId;
        QString restorePath;
        bool applyFilter = false;
        QString failure; // why nothing was attempted
        std::shared_ptr<RVFileItem> item;
        std::shared_ptr<RVRestoreOperation> operation;
        std::shared_ptr<RVFileItem> restoredAs;
    };
    // The folders the step's files go to, each opened once for all of them.
    const auto targetFolders = std::make_shared<RVRestoreTargetFolders>();
    // Runs on any thread, so it reads the request but writes just its own job. Outcomes are left
    // in the job's fields for finishJob().
    auto runJob = [&](Job &job) {
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(device.fileManager);
        list->setPath(job.filePath);
        if (device.isSecure)
            list->setKeys(request.keys); // a list changed on the destination is not read
        try {
            list->readOrRebuild(job.filePath, device.isSecure);
        } catch (const RVException &e) {
            RVLOG_CAUGHT(e);
            // The exception's own message is preferred, since it can name the cause; the general
            // text fills in when there is none.
            job.failure = e.errorInfo() && !e.errorInfo()->message().isEmpty() ? e.errorInfo()->message()
                                                                                : QStringLiteral("Unable to read the version list of the file");
            return;
        }
        job.item = fileItemFromVersionList(*list, job.filePath, true);
        if (!job.item) {
            job.failure = QStringLiteral("The file is not in the backup");
            return;
        }
        // A refused file leaves the job with neither failure nor operation, which finishJob()
        // takes as nothing to report. The filter can be applied only now, because the item's data
        // come from the version list.
        if (job.applyFilter && !accepts(request.p.filter, *job.item, RVPathUtils::parentPath(job.filePath)))
            return;
        job.operation = operationForDestination(device, *planInfo, job.filePath, job.versionId, job.metadataId, request, account);
        // Hands over the list just read, so the operation works on the very content that the item
        // was built from.
        job.operation->setFileMetaContent(std::move(list));
        job.operation->setSnapshotDate(request.p.snapshotDate);
        job.operation->setTargetFolders(targetFolders);
        setTarget(*job.operation, request, account, job.restorePath);
        job.restoredAs = runOperation(*job.operation);
    };
    auto finishJob = [&](Job &job) {
        // The failure text is looked at first: such a job may have no operation at all, and the
        // line after next would have nothing to ask.
        if (!job.failure.isNull()) {
            recordFailure(request, job.filePath, job.failure);
            return;
        }
        if (!job.operation || job.operation->state() == RVRestoreOperation::New)
            return; // filtered out, or left when the request was aborted
        operationDone(*job.operation, request);
        if (!job.operation->succeeded()) {
            recordFailure(request, *job.operation);
        } else if (job.restoredAs && plan && plan->dbManager()) {
            // The catalog is updated on the restore thread and only for a plan of this machine; a
            // file restored elsewhere has no restoredAs and changes nothing.
            recordRestored(*plan->dbManager(), {job.item}, {job.restoredAs});
        }
    };
    auto holdPlan = [&] { request.planHold.hold(plan); };
    // Restores one file of the destination on this thread.
    auto restoreFile = [&](const QString &filePath, const QString &versionId, const QString &metadataId,
                           const QString &restorePath, bool applyFilter) {
        // The plan is held before the job runs, since the file may be written into folders that
        // the plan backs up.
        Job job(filePath, versionId, metadataId, restorePath, applyFilter);
        holdPlan();
        runJob(job);
        finishJob(job);
    };

    const int type = baseType(request.p.type);
    if (type == RVRestoreVersion) {
        // Looked up first so that a missing file gets a plain message instead of an error from
        // reading its version list. The path itself has to exist on the destination, not just its
        // list.
        if (!fm.existsFile(request.p.path))
            recordFailure(request, request.p.path, QStringLiteral("The file is not in the backup"));
        else
            restoreFile(request.p.path, request.p.versionId, request.p.metadataId, request.p.restorePath, false);
        completeRestore(request);
        return Step::Finished;
    }
    if (type == RVRestoreLastVersionOfFiles) {
        const QStringList chunk = request.p.paths.mid(request.index, kStepFiles);
        int done = 0;
        for (; done < chunk.size() && !request.isAborted; ++done) {
            const QString &path = chunk.at(done);
            if (!fm.existsFile(path))
                recordFailure(request, path, QStringLiteral("The file is not in the backup"));
            else
                restoreFile(path, QString(), QString(), request.p.restorePath, false);
        }
        // As with a plan's list, the index moves by the paths handled, so an early end of the loop
        // loses none of them.
        request.index += done;
        return finishWhen(request, request.isAborted || request.index >= request.p.paths.size());
    }
    // A folder tree, walked breadth first, at most one step's worth of files per turn.
    if (!request.started) {
        // Marks the walk as begun. The queue alone could not tell, because it is empty both before
        // the first step and after the last folder.
        request.started = true;
        request.folderQueue = {request.p.path.isEmpty() ? QStringLiteral("/") : request.p.path};
    }
    const QString rootPath = request.p.path.isEmpty() ? QStringLiteral("/") : request.p.path;
    // The version list and the current copy of each of the next files are read ahead while
    // this one is restored.
    auto readAhead = [&](qsizetype from, qsizetype to) {
        QStringList paths;
        for (qsizetype i = from; i < std::min(to, request.pendingLists.size()); ++i)
            paths << request.pendingLists.at(i) << RVFileMetaContent::filePathFromMetaContentPath(request.pendingLists.at(i));
        if (!paths.isEmpty())
            fm.willRead(paths);
    };
    int handled = 0;
    // Each file is restored as soon as it is found, side by side with the listing of the next.
    std::vector<Job> jobs;
    jobs.reserve(kStepFiles); // never moved while the runner's threads use them
    device.fileManager->beginKeepingFolders();
    const auto keptFolders = qScopeGuard([&device] { device.fileManager->endKeepingFolders(); });
    // Exceptions must not leave a worker thread, so they become the job's failure here. The
    // address comes from data() because the restore thread keeps appending while other threads
    // look up their jobs.
    RVRestoreJobRunner runner(m_fileWorkers, concurrentFiles(device.fileManager.get()), [&](size_t i) {
        Job &job = jobs.data()[i];
        if (request.isAborted)
            return;
        try {
            runJob(job);
        } catch (const std::exception &e) {
            RVLOG_CAUGHT(e);
            job.failure = QStringLiteral("Unable to restore - unknown error");
        }
    });
    runner.run([&] {
        // Each pass either lists one folder or hands over one file. Whatever is left in
        // pendingLists and folderQueue when the step's share is used up stays in the request for
        // the next turn.
        while (handled < kStepFiles && !request.isAborted) {
            // A new folder is listed only when the files of the last one are used up, so the
            // request holds the file paths of one folder at a time.
            if (request.pendingLists.isEmpty()) {
                if (request.folderQueue.isEmpty())
                    break;
                const QString folder = request.folderQueue.takeFirst();
                // A folder that the filter shuts out is dropped before it is listed, and its
                // subfolders are never queued. The top of the destination is exempt, as it has no
                // name to be judged by.
                if (request.p.filter && folder != QLatin1String("/")) {
                    auto dir = RVDirectoryItem::directoryItem();
                    dir->setName(RVPathUtils::lastComponent(folder));
                    if (request.p.filter->mayScanFolder(RVBackupFilterItem::backupFilterItemWithDirectory(*dir, RVPathUtils::parentPath(folder)), false)
                        != RVFilterInclude)
                        continue;
                }
                QStringList files, directories;
                // A folder that cannot be listed costs one failure, and the walk goes on with the
                // others.
                if (!fm.listItemsAtPath(folder, files, directories)) {
                    recordFailure(request, folder, QStringLiteral("Unable to list the folder on the destination"));
                    continue;
                }
                // Subfolders go to the end of the queue, which gives the breadth-first order.
                // Names that isPlainName() refuses are left out, because they are about to be
                // joined to a path.
                for (const QString &name : std::as_const(directories))
                    if (RVUserAccounts::isPlainName(name))
                        request.folderQueue.append(RVPathUtils::joinedPath(folder, name));
                for (const QString &name : std::as_const(files)) {
                    const QString listPath = RVPathUtils::joinedPath(folder, name);
                    // Files are found through their version lists; other entries of the folder,
                    // the current copies included, are not queued themselves.
                    if (RVFileMetaContent::isMetaContentFile(listPath))
                        request.pendingLists.append(listPath);
                }
                // Announces the first files of the new folder together; from then on each file
                // taken adds one more at the far end.
                readAhead(0, kReadAheadFiles);
                continue;
            }
            const QString listPath = request.pendingLists.takeFirst();
            // Taking the first entry moves all others down by one, so just the last place of the
            // window is new. With a window of 4, positions 0 to 2 were announced before and
            // position 3 is announced now; near the end of the folder there is none.
            readAhead(kReadAheadFiles - 1, kReadAheadFiles);
            const QString filePath = RVFileMetaContent::filePathFromMetaContentPath(listPath);
            // A version list whose own file would be another version list is skipped, as are paths
            // that the client excluded. Neither counts towards the step's share.
            if (RVFileMetaContent::isMetaContentFile(filePath) || matchesDontRestore(request, filePath))
                continue;
            // Counted before the filter is applied, so refused files use up the share too. It also
            // equals the number of jobs, which keeps them within the reserved room.
            ++handled;
            const QString folder = RVPathUtils::parentPath(filePath);
            // The top of the destination is passed as an empty root, so treeTarget() keeps the
            // whole path: /docs goes to /tmp/out/docs. A null target means the file's original
            // place.
            const QString target = request.p.restorePath.isNull() ? QString() : treeTarget(request.p.restorePath, rootPath == QLatin1String("/") ? QString() : rootPath, folder);
            // Held at the first file of the step, so a step that meets only empty or shut-out
            // folders does not take the plan.
            if (jobs.empty())
                holdPlan();
            jobs.emplace_back(filePath, request.p.otherVersionFiles.value(filePath), QString(),
                              isCrossAccount(request.p.type) ? QString() : target, true);
            runner.add();
        }
    });
    // Goes through the jobs in the order they were found, whatever order they ended in, so
    // failures and notices follow the walk.
    for (Job &job : jobs)
        finishJob(job);
    // Both lists must be empty: pending files can remain after the last folder was taken, and
    // folders can remain when the current one is done.
    return finishWhen(request, request.isAborted || (request.pendingLists.isEmpty() && request.folderQueue.isEmpty()));
}
