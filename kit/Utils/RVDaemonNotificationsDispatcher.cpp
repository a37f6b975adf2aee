/*
 * Turns each event payload from the daemon into calls on the registered targets. The receiver made
 * in the constructor passes payloads to dispatchNotification(), which looks the selector up in a
 * table, converts "param1" onwards to the kinds declared there, and then calls the targets one by
 * one. The table is built on first use and only read afterwards. The target list may change even
 * from inside a call, because its mutex is held just while an entry is copied or the list is
 * edited.
 */
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"

#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDaemonEventReceiver.h"
#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <functional>

namespace {

// What a parameter must be for convert() to accept it. String, Dictionary and Array take a missing
// value as an empty one, Object takes anything, and Flag insists on a number.
enum class Param { String, Dictionary, Array, Object, Flag };

using Args = std::vector<QVariant>;
using Call = std::function<void(NSDaemonNotifications &, const Args &)>;

// `params` fixes how many arguments are converted and in which order. `call` reads them by
// position, so the two must be changed together.
struct Operation {
    std::vector<Param> params;
    Call call;
};

// Nothing checks the index in these four: it must be below the number of `params` of the same
// entry.
QString s(const Args &a, size_t i) { return a[i].toString(); }
RVDictionary d(const Args &a, size_t i) { return a[i].toMap(); }
RVArray l(const Args &a, size_t i) { return a[i].toList(); }
bool f(const Args &a, size_t i) { return a[i].toBool(); }

using P = Param;
using T = NSDaemonNotifications;

const QHash<QString, Operation> &operations()
{
    static const QHash<QString, Operation> table = [] {
        QHash<QString, Operation> t;
        auto add = [&t](const char *selector, std::vector<Param> params, Call call) {
            t.insert(QString::fromLatin1(selector), Operation{std::move(params), std::move(call)});
        };
        // With "param1" = "p1" and "param2" = 1, each target gets addBackupPlanNotification("p1",
        // true).
        add("addBackupPlanNotification:succeeded:", {P::String, P::Flag},
            [](T &o, const Args &a) { o.addBackupPlanNotification(s(a, 0), f(a, 1)); });
        add("removeBackupPlanNotification:succeeded:", {P::String, P::Flag},
            [](T &o, const Args &a) { o.removeBackupPlanNotification(s(a, 0), f(a, 1)); });
        add("modifyBackupPlanNotification:succeeded:", {P::String, P::Flag},
            [](T &o, const Args &a) { o.modifyBackupPlanNotification(s(a, 0), f(a, 1)); });
        add("fileTransferNotification:transferInfo:", {P::String, P::Dictionary},
            [](T &o, const Args &a) { o.fileTransferNotification(s(a, 0), d(a, 1)); });
        add("backupPropertiesChangedNotification:newProperties:", {P::String, P::Dictionary},
            [](T &o, const Args &a) { o.backupPropertiesChangedNotification(s(a, 0), d(a, 1)); });
        add("backupPlanPropertiesChangedNotification:newProperties:", {P::String, P::Dictionary},
            [](T &o, const Args &a) { o.backupPlanPropertiesChangedNotification(s(a, 0), d(a, 1)); });
        add("initializingNotification", {}, [](T &o, const Args &) { o.initializingNotification(); });
        add("initializationDoneNotification", {}, [](T &o, const Args &) { o.initializationDoneNotification(); });
        add("incompatibleBackupPlansNotification", {}, [](T &o, const Args &) { o.incompatibleBackupPlansNotification(); });
        add("pausedNotification", {}, [](T &o, const Args &) { o.pausedNotification(); });
        add("resumedNotification", {}, [](T &o, const Args &) { o.resumedNotification(); });
        add("backupFailedNoRetryNotification:", {P::String},
            [](T &o, const Args &a) { o.backupFailedNoRetryNotification(s(a, 0)); });
        // An Object argument goes through untouched, so a target may get an invalid QVariant when
        // the payload has no "param1".
        add("scanNotification:", {P::Object}, [](T &o, const Args &a) { o.scanNotification(a[0]); });
        add("deviceFreeSpaceNotification:", {P::Dictionary},
            [](T &o, const Args &a) { o.deviceFreeSpaceNotification(d(a, 0)); });
        add("directoryContentsNotification:files:directories:isLastBatch:", {P::String, P::Array, P::Array, P::Flag},
            [](T &o, const Args &a) { o.directoryContentsNotification(s(a, 0), l(a, 1), l(a, 2), f(a, 3)); });
        add("versionsNotification:versions:", {P::String, P::Array},
            [](T &o, const Args &a) { o.versionsNotification(s(a, 0), l(a, 1)); });
        add("restoredFilesNotification:", {P::Object}, [](T &o, const Args &a) { o.restoredFilesNotification(a[0]); });
        add("searchResultsNotification:files:isLastBatch:", {P::String, P::Array, P::Flag},
            [](T &o, const Args &a) { o.searchResultsNotification(s(a, 0), l(a, 1), f(a, 2)); });
        add("fetchSnapshotsResultsNotification:snapshots:isLastBatch:", {P::String, P::Array, P::Flag},
            [](T &o, const Args &a) { o.fetchSnapshotsResultsNotification(s(a, 0), l(a, 1), f(a, 2)); });
        add("restoringNotification:path:", {P::String, P::String},
            [](T &o, const Args &a) { o.restoringNotification(s(a, 0), s(a, 1)); });
        add("restoreCompletedNotification:backupPlanId:path:failedFiles:", {P::String, P::String, P::String, P::Array},
            [](T &o, const Args &a) { o.restoreCompletedNotification(s(a, 0), s(a, 1), s(a, 2), l(a, 3)); });
        // The daemon names the failed-transfer events with one label and two parameters; both
        // spellings reach the same operation.
        for (const char *name : {"addedFailedTransferNotification:forBackupPlan:", "addedFailedTransferNotification:"})
            add(name, {P::Dictionary, P::String},
                [](T &o, const Args &a) { o.addedFailedTransferNotification(d(a, 0), s(a, 1)); });
        // Unlike the added and updated events, a removal takes a first parameter of whatever kind,
        // so the target must inspect it.
        for (const char *name : {"removedFailedTransferNotification:forBackupPlan:", "removedFailedTransferNotification:"})
            add(name, {P::Object, P::String},
                [](T &o, const Args &a) { o.removedFailedTransferNotification(a[0], s(a, 1)); });
        for (const char *name : {"updatedFailedTransferNotification:forBackupPlan:", "updatedFailedTransferNotification:"})
            add(name, {P::Dictionary, P::String},
                [](T &o, const Args &a) { o.updatedFailedTransferNotification(d(a, 0), s(a, 1)); });
        add("globalSettingsUpdatedNotification:", {P::Dictionary},
            [](T &o, const Args &a) { o.globalSettingsUpdatedNotification(d(a, 0)); });
        return t;
    }();
    return table;
}

QString paramKey(size_t index)
{
    return QStringLiteral("param%1").arg(index + 1);
}

// The argument of one declared parameter, or an invalid QVariant when the value does not fit.
bool convert(Param param, const QVariant &value, QVariant &out)
{
    using PlistValue::Kind;
    // `out` may be used only when the answer is true: the String, Dictionary and Array cases also
    // write it for a value that does not fit.
    const Kind kind = PlistValue::kindOf(value);
    switch (param) {
    case Param::Object:
        out = value;
        return true;
    case Param::String:
        if (kind == Kind::Absent) {
            out = QVariant(QString());
            return true;
        }
        out = value;
        return kind == Kind::String;
    case Param::Dictionary:
        out = kind == Kind::Absent ? QVariant(RVDictionary()) : value;
        return kind == Kind::Absent || kind == Kind::Dictionary;
    case Param::Array:
        out = kind == Kind::Absent ? QVariant(RVArray()) : value;
        return kind == Kind::Absent || kind == Kind::Array;
    case Param::Flag:
        // A missing flag gets no default: an assumed false would tell targets that an operation
        // failed or that more batches follow.
        if (!PlistValue::isNumber(value))
            return false;
        out = QVariant(PlistValue::toBool(value));
        return true;
    }
    return false;
}

} // namespace

// The constructor runs once, at the first call from whichever thread. An application object must
// exist by then; otherwise no receiver is made for the rest of the process, though
// dispatchNotification() still works when called directly.
RVDaemonNotificationsDispatcher &RVDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher()
{
    static RVDaemonNotificationsDispatcher instance;
    return instance;
}

RVDaemonNotificationsDispatcher::RVDaemonNotificationsDispatcher()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        RVLOG_WARN(QStringLiteral("No application object: daemon events will not be received"));
        return;
    }
    auto *receiver = new RVDaemonEventReceiver(RVDBus::daemonBus(), RVDBus::daemonServiceName(),
                                               RVDBus::expectedDaemonUid(),
                                               [this](const RVDictionary &payload) { dispatchNotification(payload); });
    // Targets are called on the main thread, whichever thread asked for the dispatcher first.
    receiver->moveToThread(app->thread());
    // The move comes first because Qt does not move an object that has a parent, and parent and
    // child must share a thread.
    receiver->setParent(app);
    // The application deletes the receiver as its child; the QPointer then reads null and
    // isListening() answers false.
    m_receiver = receiver;
}

bool RVDaemonNotificationsDispatcher::isListening() const
{
    return m_receiver && m_receiver->isListening();
}

QStringList RVDaemonNotificationsDispatcher::knownSelectors()
{
    QStringList names = operations().keys();
    names.sort();
    return names;
}

void RVDaemonNotificationsDispatcher::registerTarget(std::shared_ptr<NSDaemonNotifications> target)
{
    // A null entry would look like the end of the list to dispatchNotification().
    if (!target)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targets.push_back(std::move(target));
}

// Entries are compared by address. A dispatch in progress holds its own reference, so a target
// that unregisters itself during a call is not destroyed before that call returns.
void RVDaemonNotificationsDispatcher::unregisterTarget(const NSDaemonNotifications *target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_targets, [target](const std::shared_ptr<NSDaemonNotifications> &t) { return t.get() == target; });
}

// Hands out a shared_ptr copy made under the lock, so the target stays alive after the lock is
// gone. Null means the index is past the end.
std::shared_ptr<NSDaemonNotifications> RVDaemonNotificationsDispatcher::targetAt(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_targets.size() ? m_targets[index] : nullptr;
}

void RVDaemonNotificationsDispatcher::dispatchNotification(const RVDictionary &payload)
{
    // A payload without a text selector is dropped with no log line.
    const QVariant selectorValue = payload.value(QStringLiteral("selector"));
    if (PlistValue::kindOf(selectorValue) != PlistValue::Kind::String)
        return;
    const QString selector = selectorValue.toString();

    const auto known = operations().constFind(selector);
    Args args;
    if (known != operations().constEnd()) {
        // All arguments are converted before the first call, so a misfit means that no target
        // hears of the event. For "fileTransferNotification:transferInfo:", text in "param2" is no
        // dictionary and ends it here.
        const std::vector<Param> &params = known->params;
        args.resize(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            if (!convert(params[i], payload.value(paramKey(i)), args[i])) {
                RVLOG_WARN(QStringLiteral("Dropping daemon event %1: %2 does not fit").arg(selector, paramKey(i)));
                return;
            }
        }
    } else {
        // An unknown name declares no parameters, so its handler gets exactly four values: missing
        // ones are invalid QVariants, and a "param5" would not be passed on.
        for (size_t i = 0; i < 4; ++i)
            args.push_back(payload.value(paramKey(i)));
    }

    // The list is read again before each step: a target added by a call is reached, a removal
    // shifts the entries behind it.
    for (size_t index = 0;; ++index) {
        const std::shared_ptr<NSDaemonNotifications> target = targetAt(index);
        if (!target)
            break;
        // An exception stops here and is logged, so the targets after the failing one still get
        // the event.
        try {
            if (known != operations().constEnd()) {
                known->call(*target, args);
            } else if (const NSDaemonNotifications::Handler *handler = target->notificationHandler(selector)) {
                const NSDaemonNotifications::Handler copy = *handler; // the target may replace it meanwhile
                copy(RVArray(args.begin(), args.end()));
            }
        } catch (const std::exception &e) {
            RVLOG_ERROR(QStringLiteral("A target failed on %1: %2").arg(selector, QString::fromUtf8(e.what())));
        } catch (...) {
            RVLOG_ERROR(QStringLiteral("A target failed on %1").arg(selector));
        }
    }
}
