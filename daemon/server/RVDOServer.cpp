/*
 * Serves the daemon's commands on D-Bus from one table that pairs a selector with its argument
 * count, reply style, start-up rule and handler; dispatch and the introspection XML both read that
 * table. handleMessage queues a call to the object's own thread, where serve() finds the entry,
 * settles the caller's uid, decodes and limits the arguments, applies the start-up rule and runs
 * the handler. The handler's Reply goes out through sendReply, or is marked deferred when a worker
 * answers later. Ownership and access are judged by the caller's uid, not by ids written in the
 * arguments. stop() has to end the serving thread before it waits for the pause and resume checks,
 * as those post their results to that thread.
 */
#include "daemon/server/RVDOServer.h"

#include "daemon/BackupPlan/BackupDB/RVCatalogLocation.h"
#include "daemon/RVBackupManager.h"
#include "daemon/RVConfigurationManager.h"
#include "daemon/restore/RVRestoreManager.h"
#include "daemon/server/RVAccessPolicy.h"
#include "daemon/server/RVArgumentLimits.h"
#include "daemon/server/RVPlanDestinationCheck.h"
#include "kit/AppleCategories/NSCatArray.h"
#include "kit/Filters/RVFiltersFactory.h"
#include "kit/Utils/RVCredentialMask.h"
#include "kit/Utils/RVKeyDerivationTurns.h"
#include "kit/Utils/RVUserAccounts.h"
#include "kit/devices/RVDeviceSettingsKeys.h"
#include "kit/devices/RVGenericDevice.h"
#include "kit/filemanagers/RVDeviceFileManagement.h"
#include "kit/info/RVErrorInfo.h"
#include "platform/dbus/RVDBus.h"
#include "platform/dbus/RVDBusCodec.h"
#include "platform/dbus/RVPolkit.h"
#include "platform/logging/RVCaughtException.h"
#include "platform/logging/RVLogger.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QMetaObject>
#include <QThreadPool>

#include <unistd.h>

namespace {

using Reply = RVDOServer::Reply;
using Call = RVDOServer::Call;
using BeforeInit = RVDOServer::BeforeInit;

// Stands in for a plan's password in what clients read: five asterisks as bytes, while other
// secrets show four. isMask knows both forms.
const QByteArray kPasswordMask("*****");
const QString kSecretMask = QStringLiteral("****");

// Sets no errorName, and that emptiness is what marks a Reply as a success for sendReply and for
// the restore notices.
Reply value(const QVariant &v)
{
    Reply r;
    r.value = v;
    return r;
}

// sendReply looks at errorName before the value, so a Reply made here never delivers a result. The
// name must be a Latin-1 D-Bus error name.
Reply error(const char *name, const QString &text)
{
    Reply r;
    r.errorName = QString::fromLatin1(name);
    r.errorText = text;
    return r;
}

// The answer to a call that would change something while the plans are still being loaded.
Reply starting()
{
    Reply r;
    r.errorName = RVDBus::daemonStartingError();
    r.errorText = QStringLiteral("The daemon is starting; try again in a moment");
    return r;
}

Reply denied()
{
    return error(RVDaemonErrorAccessDenied, QStringLiteral("The caller may not do this"));
}

Reply invalid(const QString &what)
{
    return error(RVDaemonErrorInvalidArguments, what);
}

// Recognises a value that a client read masked and sent back unchanged. Text matches with four
// asterisks only; bytes match with four or five, since maskValue keeps bytes as bytes and
// clientPlanDictionary writes the longer form.
bool isMask(const QVariant &v)
{
    return (v.typeId() == QMetaType::QString && v.toString() == kSecretMask)
        || (v.typeId() == QMetaType::QByteArray && (v.toByteArray() == kSecretMask.toUtf8() || v.toByteArray() == kPasswordMask));
}

QVariant maskValue(const QVariant &v);

// Looks for secrets below a value without judging the value itself. A map goes back through
// maskSecrets, which tests its keys, and a list is walked element by element, so a secret key in a
// map inside a list is still masked. Plain values come back unchanged.
QVariant maskNested(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantMap)
        return RVDOServer::maskSecrets(v.toMap());
    if (v.typeId() == QMetaType::QVariantList) {
        RVArray list;
        for (const QVariant &e : v.toList())
            list.append(maskNested(e));
        return list;
    }
    return v;
}

// Hides the value of a secret key but keeps bytes as bytes: the bytes "abc" become the bytes
// "****", while the number 42 becomes the text "****". A map or list is not replaced whole; the
// keys inside it are judged one by one.
QVariant maskValue(const QVariant &v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return kSecretMask.toUtf8();
    if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList)
        return maskNested(v);
    return kSecretMask;
}

// An index past the end reads as an absent value instead of failing, because QList::value returns
// a default there.
QString stringArg(const Call &call, int index)
{
    return PlistValue::toString(call.args.value(index));
}

// Device settings from a client: the creator is the caller, whatever the client wrote.
RVDictionary withCreator(RVDictionary settings, uid_t uid)
{
    settings.insert(QString::fromLatin1(RVDeviceCreatorUID), PlistValue::fromUInt32(uid));
    // The group is derived from the uid, so a client cannot pair its own account with a group of
    // its choosing.
    settings.insert(QString::fromLatin1(RVDeviceCreatorGID), PlistValue::fromUInt32(RVAccessPolicy::primaryGid(uid)));
    return settings;
}

RVBackupManager &managerOf(RVDOServer &server)
{
    return server.manager();
}

// Looks a plan up for a plan-scoped call: null with `refusal` set when the caller may not use it.
std::shared_ptr<RVBackupPlan> planFor(RVDOServer &server, const Call &call, int index, std::optional<Reply> *refusal)
{
    // There are three outcomes: the plan, null with refusal set (someone else's plan), and null
    // with refusal unset (no such plan). Callers therefore test refusal first and the plan second.
    // The refusal pointer itself must not be null.
    auto plan = managerOf(server).backupPlanForId(stringArg(call, index));
    if (plan && !RVAccessPolicy::mayAccessPlan(call.uid, plan->uid())) {
        *refusal = denied();
        return nullptr;
    }
    return plan;
}

// The arguments of a restore or browse call by the keyword that introduces them; the first
// keyword names the call. Kinds are checked once here so that the engine gets clean values.
class KeywordArguments {
public:
    // Pairs keyword i with argument i. For "requestVersions:path:forBackupPlan:" the first
    // argument is stored under "requestVersions", the second under "path" and the third under
    // "forBackupPlan". The loop ends with the shorter of the two lists.
    KeywordArguments(const QString &selector, const QVariantList &args)
    {
        m_keywords = selector.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (int i = 0; i < m_keywords.size() && i < args.size(); ++i) {
            const QVariant &v = args.at(i);
            // A null argument is stored as an invalid QVariant, so the getters treat null and
            // absent alike, yet its keyword stays in the hash and has() still finds it.
            m_values.insert(m_keywords.at(i), PlistValue::kindOf(v) == PlistValue::Kind::Null ? QVariant() : v);
        }
    }

    QString call() const { return m_keywords.value(0); }
    // Tells which form of the selector was called, not whether the client gave a value: it is true
    // for a null argument too.
    bool has(const char *keyword) const { return m_values.contains(QString::fromLatin1(keyword)); }
    QVariant raw(const char *keyword) const { return m_values.value(QString::fromLatin1(keyword)); }
    // The argument behind the call's own name: a request id, a path or a device handle, depending
    // on the call.
    QString first() const { return string(m_keywords.value(0).toLatin1().constData()); }

    // An argument that is null or left out gives a null string; any other kind but text ends the
    // call by throwing Invalid.
    QString string(const char *keyword) const
    {
        const QVariant v = raw(keyword);
        if (PlistValue::kindOf(v) == PlistValue::Kind::String)
            return v.toString();
        if (!PlistValue::isAbsent(v))
            fail(keyword, "a string");
        return QString();
    }
    // One element of the wrong kind refuses the whole list, so the engine is not handed a
    // shortened list of files.
    QStringList strings(const char *keyword) const
    {
        QStringList list;
        const QVariant v = raw(keyword);
        if (PlistValue::isAbsent(v))
            return list;
        if (PlistValue::kindOf(v) != PlistValue::Kind::Array)
            fail(keyword, "a list of strings");
        for (const QVariant &e : v.toList()) {
            if (PlistValue::kindOf(e) != PlistValue::Kind::String)
                fail(keyword, "a list of strings");
            list.append(e.toString());
        }
        return list;
    }
    RVDictionary dictionary(const char *keyword) const
    {
        const QVariant v = raw(keyword);
        if (PlistValue::isAbsent(v))
            return {};
        if (PlistValue::kindOf(v) != PlistValue::Kind::Dictionary)
            fail(keyword, "a dictionary");
        return v.toMap();
    }
    QDateTime date(const char *keyword) const
    {
        const QVariant v = raw(keyword);
        if (PlistValue::isAbsent(v))
            return {};
        if (PlistValue::kindOf(v) != PlistValue::Kind::Date)
            fail(keyword, "a date");
        return v.toDateTime();
    }
    // The fallback serves only an argument that is null or left out. A value of the wrong kind, or
    // one that does not convert to 32 bits, is refused rather than replaced by the fallback.
    int integer(const char *keyword, int fallback) const
    {
        const QVariant v = raw(keyword);
        if (PlistValue::isAbsent(v))
            return fallback;
        bool ok = false;
        const qint32 n = PlistValue::toInt32(v, &ok);
        if (!PlistValue::isInteger(v) || !ok)
            fail(keyword, "a number");
        return n;
    }
    // A filter in its dictionary form; one that names no known filter class is refused.
    RVBackupFilterPtr filter(const char *keyword) const
    {
        const RVDictionary dict = dictionary(keyword);
        // Null, left out and empty all mean "no filter", and the engine then gets a null pointer.
        if (dict.isEmpty())
            return nullptr;
        RVBackupFilterPtr made = RVFiltersFactory::sharedInstance().instanceFromDictionary(dict);
        if (!made)
            fail(keyword, "a known filter");
        return made;
    }

    // Thrown by the getters. It does not derive from std::exception, so the catch in serve() would
    // let it through: code that uses this class has to catch Invalid by its own type, as
    // restoreEngineMethod and receivesOwnAccount do.
    struct Invalid {
        QString text;
    };

private:
    [[noreturn]] static void fail(const char *keyword, const char *what)
    {
        throw Invalid{QStringLiteral("%1 must be %2").arg(QString::fromLatin1(keyword), QString::fromLatin1(what))};
    }

    // In selector order; element 0 is the name of the call.
    QStringList m_keywords;
    QHash<QString, QVariant> m_values;
};

// Keeps the account and the one connection that asked together, because what a client registered
// is dropped by connection name when it leaves the bus (see nameOwnerChanged).
RVRestoreRequester requesterOf(const Call &call)
{
    return RVRestoreRequester{call.uid, call.sender};
}

// The request a restore call stands for.
RVRestoreRequestParameters restoreParameters(const KeywordArguments &a)
{
    // Any argument of the wrong kind throws before the result is returned, so a half-filled
    // request never reaches queueRestore.
    RVRestoreRequestParameters p;
    p.id = a.first();
    const QString name = a.call();
    // The caller lets five call names through; four are tested here and the last branch stands for
    // restoreAllDeleted. A sixth name added there needs its own test here, or it would be run as a
    // restore of deleted files.
    if (name == QLatin1String("restoreLastVersionOfFile"))
        p.type = RVRestoreLastVersionOfFile;
    else if (name == QLatin1String("restoreLastVersionOfFiles"))
        p.type = RVRestoreLastVersionOfFiles;
    else if (name == QLatin1String("restoreVersion"))
        p.type = RVRestoreVersion;
    else if (name == QLatin1String("recursiveRestore"))
        p.type = RVRestoreRecursive;
    else
        p.type = RVRestoreAllDeleted;
    // The two spellings come from the selectors: recursiveRestore says "fromUser", the other
    // cross-account restores say "srcUser". Either one marks a restore into another account, and
    // the type becomes the plain type plus the cross-account constant.
    const bool toUser = a.has("srcUser") || a.has("fromUser");
    if (toUser)
        p.type += RVRestoreLastVersionOfFileToUser;
    // A keyword that the selector does not have reads as absent, so its field stays empty. That
    // lets one function fill the request for every restore selector, whether it works on a plan or
    // on a device.
    p.backupPlanId = a.has("forBackupPlan") ? a.string("forBackupPlan") : QString();
    p.destinationDevice = a.string("forDestinationDevice");
    p.backupPlan = a.dictionary("andBackupPlan");
    p.path = a.has("fromPath") ? a.string("fromPath") : QString();
    p.paths = a.strings("fromPaths");
    p.restorePath = a.string("toPath");
    p.versionId = a.string("havingVersionId");
    p.metadataId = a.string("andMetadataId");
    p.filter = a.filter("andFilter");
    p.snapshotDate = a.date("snapshotDate");
    // Without the argument the request keeps the default that its own type sets.
    p.options = a.integer("options", p.options);
    // The receiving account's ids come from the account database, never from the client.
    a.integer("uid", 0);
    // Both reads only check the kind: a text for "uid" or "gid" refuses the call, while a number
    // is accepted and thrown away.
    a.integer("gid", 0);
    p.srcUser = a.has("srcUser") ? a.string("srcUser") : a.string("fromUser");
    p.user = a.string("toUser");
    // The paths to skip are the keys of the dictionary; its values are not looked at.
    p.dontRestore = a.dictionary("dontRestore").keys();
    const RVDictionary others = a.dictionary("otherVersionFiles");
    for (auto it = others.cbegin(); it != others.cend(); ++it) {
        // One entry of the wrong kind refuses the whole restore. Dropping just that entry would
        // restore its file in a version the client did not choose.
        if (PlistValue::kindOf(it.value()) != PlistValue::Kind::String)
            throw KeywordArguments::Invalid{QStringLiteral("otherVersionFiles must map paths to version ids")};
        p.otherVersionFiles.insert(it.key(), it.value().toString());
    }
    return p;
}

// Serves one restore or browse call on the restore engine.
Reply forwardToRestoreEngine(RVDOServer &server, const Call &call, const QString &selector)
{
    RVRestoreManager *engine = server.restoreManager();
    if (!engine)
        return error(RVDaemonErrorNotAvailable, QStringLiteral("restoring and browsing are not served by this daemon"));
    const KeywordArguments a(selector, call.args);
    const RVRestoreRequester requester = requesterOf(call);
    const QString name = a.call();
    // "inBackupPlan" is the keyword that search uses for the same plan id.
    const QString plan = a.has("forBackupPlan") ? a.string("forBackupPlan") : a.string("inBackupPlan");
    const QString handle = a.string("forDestinationDevice");
    // Decided by the selector and not by the value: a null plan id in a "forBackupPlan:" call
    // still goes the plan way and does not fall over to the device calls with an empty handle.
    const bool onPlan = a.has("forBackupPlan") || a.has("inBackupPlan");

    if (name == QLatin1String("restoreLastVersionOfFile") || name == QLatin1String("restoreLastVersionOfFiles")
        || name == QLatin1String("restoreVersion") || name == QLatin1String("recursiveRestore")
        || name == QLatin1String("restoreAllDeleted")) {
        // The empty Reply says only that the request was handed over. How the restore ended
        // reaches the client later as a restore-completed notification under the same request id.
        engine->queueRestore(requester, restoreParameters(a));
        return Reply{};
    }
    if (name == QLatin1String("abortRestoreRequest")) {
        engine->abortRestoreRequest(requester, a.first());
        return Reply{};
    }
    if (name == QLatin1String("unregisterDevice")) {
        engine->unregisterDevice(requester, a.first());
        return Reply{};
    }
    if (name == QLatin1String("directoriesFromDirectory")) {
        const QString path = a.first();
        // The two listing calls below take no filter and no options. Both are read here only so
        // that a wrong kind is refused as it is for the other calls.
        a.filter("andFilter");
        a.integer("options", 0);
        return value(NSCatArray::fromStrings(onPlan ? engine->directoriesFromDirectory(requester, path, plan)
                                        : engine->directoriesFromDirectory_forDestinationDevice(requester, path, handle)));
    }
    // Here the first argument is the request id, and the contents travel as notifications carrying
    // that id, in batches, so the call itself returns nothing.
    if (name == QLatin1String("requestDirectoryContents")) {
        const RVBackupFilterPtr filter = a.filter("andFilter");
        const int options = a.integer("options", 15);
        if (onPlan)
            engine->requestDirectoryContents(requester, a.first(), a.string("path"), plan, filter, options);
        else
            engine->requestDirectoryContents_forDestinationDevice(requester, a.first(), a.string("path"), handle, filter,
                                                                  options);
        return Reply{};
    }
    if (name == QLatin1String("requestVersions")) {
        if (onPlan)
            engine->requestVersions(requester, a.first(), a.string("path"), plan);
        else
            engine->requestVersions_forDestinationDevice(requester, a.first(), a.string("path"), handle);
        return Reply{};
    }
    if (name == QLatin1String("requestSnapshots")) {
        const RVBackupFilterPtr filter = a.filter("andFilter");
        if (onPlan)
            engine->requestSnapshots(requester, a.first(), plan, filter);
        else
            engine->requestSnapshots_forDestinationDevice(requester, a.first(), handle, filter);
        return Reply{};
    }
    if (name == QLatin1String("search")) {
        const int options = a.integer("options", 15);
        if (onPlan)
            engine->search(requester, a.first(), a.string("keyword"), plan, options);
        else
            engine->search_forDestinationDevice(requester, a.first(), a.string("keyword"), handle, options);
        return Reply{};
    }
    // These calls share the empty success at the end. A selector added to the table without a
    // branch in this function would end there too and look served although nothing ran.
    if (name == QLatin1String("abortDirectoryContentsRequest"))
        engine->abortDirectoryContentsRequest(requester, a.first());
    else if (name == QLatin1String("abortVersionsRequest"))
        engine->abortVersionsRequest(requester, a.first());
    else if (name == QLatin1String("abortSnapshotsRequest"))
        engine->abortSnapshotsRequest(requester, a.first());
    else if (name == QLatin1String("abortSearchRequest"))
        engine->abortSearchRequest(requester, a.first());
    return Reply{};
}

// Pausing and resuming act on every user's plans: administrators may, and so may whoever the
// system's authorization policy lets (by default someone who gives an administrator's password).
// That answer may take a moment: it is asked from a worker and the call is answered, and
// served, when it comes.
Reply pauseOrResume(RVDOServer &server, const Call &call, bool pause)
{
    RVBackupManager *manager = &server.manager();
    // An administrator is served at once on this thread; other callers wait for the authorization
    // policy.
    if (RVAccessPolicy::isAdministrator(call.uid)) {
        pause ? manager->pause() : manager->resume();
        return Reply{};
    }
    // Stays 0 when the bus cannot name the process, for instance because the caller has already
    // left. authorizePauseOrResume then refuses without asking the policy.
    pid_t pid = 0;
    if (QDBusConnectionInterface *bus = server.connection().interface()) {
        const QDBusReply<uint> reply = bus->servicePid(call.sender);
        if (reply.isValid())
            pid = pid_t(reply.value());
    }
    server.authorizePauseOrResume(call.message, pid, call.uid, pause);
    // A deferred Reply tells serve() to send nothing: the worker now owes the caller the answer.
    Reply r;
    r.deferred = true;
    return r;
}

// A plan definition carries its password as bytes. Text (or anything else) there would be read
// as no password at all, and a secure plan without one would store nothing without a word.
QString checkPlanPassword(const RVDictionary &plan, const RVDictionary &deviceSettings)
{
    // Returns an empty string when the password is acceptable, otherwise the text for the client.
    const QVariant password = plan.value(QString::fromLatin1(BACKUPPLANINFO_PASSWORD));
    const PlistValue::Kind kind = PlistValue::kindOf(password);
    if (kind != PlistValue::Kind::Absent && kind != PlistValue::Kind::Null && kind != PlistValue::Kind::Data)
        return QStringLiteral("the plan's \"Password\" must be bytes, not text or another type");
    // At this point the password is bytes, null or absent. The last two read as empty data, so one
    // test catches a secure plan with a missing password as well as one with an empty password.
    if (PlistValue::toBool(deviceSettings.value(QString::fromLatin1(RVDeviceIsSecure))) && PlistValue::toData(password).isEmpty())
        return QStringLiteral("a secure backup plan needs a password");
    return QString();
}

// Connecting a destination may take long: registration answers from a worker so that other
// calls go on. The keys of a secure destination are made in the caller's turn (one account's
// at a time); a caller whose turn does not come in time hears that the daemon is busy.
Reply registerDevice(RVDOServer &server, const Call &call)
{
    RVRestoreManager *engine = server.restoreManager();
    if (!engine)
        return error(RVDaemonErrorNotAvailable, QStringLiteral("restoring and browsing are not served by this daemon"));
    if (PlistValue::kindOf(call.args.value(0)) != PlistValue::Kind::Dictionary
        || PlistValue::kindOf(call.args.value(1)) != PlistValue::Kind::Dictionary)
        return invalid(QStringLiteral("a device settings dictionary and a plan dictionary are expected"));
    // Stamped with the caller's ids before the settings are checked or leave this thread, so the
    // engine does not see the creator a client wrote.
    const RVDictionary settings = withCreator(PlistValue::toDictionary(call.args.value(0)), call.uid);
    const RVDictionary plan = PlistValue::toDictionary(call.args.value(1));
    const QString badPassword = checkPlanPassword(plan, settings);
    if (!badPassword.isEmpty())
        return invalid(badPassword);
    const RVRestoreRequester requester = requesterOf(call);
    QDBusConnection connection = server.connection();
    const QDBusMessage message = call.message;
    // Started here and not in the worker, so time spent waiting for a free pool thread counts
    // against the caller's patience too.
    const QDeadlineTimer deadline(RVKeyDerivationPatienceMs);
    // The worker outlives the call, so message, settings and plan are captured as copies. The
    // engine is captured as a bare pointer and has to exist until the worker is done.
    QThreadPool::globalInstance()->start([engine, connection, message, settings, plan, requester, deadline]() mutable {
        QString handle;
        // Has to be opened on the worker before registerDevice and kept until wasBusy() has been
        // read below.
        RVKeyDerivationTurns::Scope derivations(requester.uid, deadline);
        try {
            handle = engine->registerDevice(requester, settings, plan);
        } catch (const std::exception &e) {
            // The handle stays empty after an exception, and the code below still answers, so the
            // caller is not left waiting for a timeout.
            RVLOG_CAUGHT(e);
        }
        if (!message.isReplyRequired())
            return;
        // An empty handle has two meanings. If the account's turn for making keys did not come,
        // the caller gets an error that invites another try; if the destination could not be
        // registered, it gets a null handle as a normal reply.
        if (handle.isEmpty() && derivations.wasBusy())
            connection.send(message.createErrorReply(
                QString::fromLatin1(RVDaemonErrorBusy),
                QStringLiteral("The daemon is making keys for this account already; try again in a moment")));
        else
            connection.send(message.createReply(
                QVariantList{RVDBusCodec::encodeArgument(handle.isEmpty() ? QVariant() : QVariant(handle))}));
    });
    Reply r;
    r.deferred = true;
    return r;
}

// A plan's id names its catalog file and its name a folder on the destination.
QString checkPlanNames(const RVBackupPlanInfo &info)
{
    // Each later check runs only while no fault has been found, so the client hears of the first
    // one, with the id tested before the name. An empty result means both may be used.
    QString bad = RVArgumentLimits::checkComponent(info.id(), RVArgumentLimits::kMaxPlanIdBytes, QStringLiteral("the plan id"));
    // An id names the plan's files in the daemon's own folders and shows in its log: one line
    // of printable text, and none of the names the daemon keeps for its own databases.
    if (bad.isEmpty()) {
        // Refuses for example a line break, which could forge a second log line, and the invisible
        // zero-width joiner U+200D, which would make two different ids look the same.
        for (const QChar c : info.id())
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                bad = QStringLiteral("the plan id must not hold control characters");
    }
    if (bad.isEmpty() && RVCatalogLocation::isOwnDatabaseName(info.id()))
        bad = QStringLiteral("the plan id is a name the daemon keeps for itself");
    if (bad.isEmpty())
        bad = RVArgumentLimits::checkComponent(info.name(), RVArgumentLimits::kMaxPlanNameBytes, QStringLiteral("the plan name"));
    return bad;
}

// Works on the beginning of the selector, so "abortRestoreRequest:" does not count as a restore
// and gets no completion notice when it is refused.
bool isRestoreCall(const QString &selector)
{
    return selector.startsWith(QLatin1String("restore")) || selector.startsWith(QLatin1String("recursiveRestore"));
}

// Whether a cross-account restore names the caller's own account as the receiving one.
bool receivesOwnAccount(const Call &call, const QString &selector)
{
    try {
        const KeywordArguments a(selector, call.args);
        // Compares uids and not names. A name that the account database does not know gives no
        // account and so counts as someone else's.
        const auto account = RVUserAccounts::accountWithName(a.string("toUser"));
        return account && account->uid == call.uid;
    } catch (const KeywordArguments::Invalid &) {
        // A "toUser" that is not text counts as another account, so the call ends as denied
        // instead of as an invalid argument.
        return false;
    }
}

// A restore that is refused still ends, for the program that waits on it, with its completion
// notice carrying the reason.
void completeRefusedRestore(RVDOServer &server, const Call &call, const QString &selector, const Reply &reply)
{
    // The first argument is the request id. Without it as text the waiting program could not match
    // a notice to its request, so none is sent.
    const QVariant first = call.args.value(0);
    if (PlistValue::kindOf(first) != PlistValue::Kind::String)
        return;
    const QStringList keywords = selector.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    auto argument = [&](const char *keyword) {
        // indexOf gives -1 for a keyword the selector lacks, and value(-1) is an absent value. A
        // "fromPaths:" call therefore reports its refusal with an empty path.
        const QVariant v = call.args.value(int(keywords.indexOf(QString::fromLatin1(keyword))));
        // Reads the arguments directly instead of through KeywordArguments, because the refused
        // call may hold the very value that makes those getters throw.
        return PlistValue::kindOf(v) == PlistValue::Kind::String ? v.toString() : QString();
    };
    const QString path = argument("fromPath");
    RVArray failed;
    failed.append(RVErrorInfo::errorInfoWithPath(path, reply.errorText)->toDictionary(false));
    // Sent to the asking connection only. For a restore from a device the plan id is a null
    // string, which leaves "param2" out of the payload.
    server.manager().clientProxy().sendNotificationToConnection(
        RVClientProxy::packRestoreCompletedNotification(first.toString(), argument("forBackupPlan"), argument("toPath"),
                                                        failed),
        call.sender);
}

// A restore or browse call: checked like the others, then served by the restore engine.
RVDOServer::Method restoreEngineMethod(const char *selector, int argc, int planIndex, bool otherAccount = false)
{
    // planIndex is the position of the plan id among the arguments, counted from 0, or -1 for a
    // call that names no registered plan. otherAccount marks the restores that write into the
    // account named by "toUser".
    RVDOServer::Method m;
    m.selector = QString::fromLatin1(selector);
    m.argumentCount = argc;
    // The default for this family; the few entries that return a value are switched back right
    // after they are appended in buildMethods.
    m.oneway = true;
    const QString name = m.selector;
    // The values are captured by copy because the handler stays in the table long after this
    // function has returned.
    m.handler = [planIndex, otherAccount, name](RVDOServer &server, const Call &call) -> Reply {
        // The inner lambda gathers the early returns into one Reply, so that a refused restore can
        // be completed in a single place below.
        const Reply reply = [&]() -> Reply {
            // Restoring into another account needs root; into one's own it does not.
            if (otherAccount && !RVAccessPolicy::isPrivileged(call.uid) && !receivesOwnAccount(call, name))
                return denied();
            // Only the refusal matters here and the plan itself is dropped. An id that names no
            // plan is not refused at this point; it goes on to the engine.
            if (planIndex >= 0) {
                std::optional<Reply> refusal;
                planFor(server, call, planIndex, &refusal);
                if (refusal)
                    return *refusal;
            }
            // Branches off before the keyword reader: its "forBackupPlan" argument is a whole plan
            // dictionary, which forwardToRestoreEngine would refuse because it expects a text id
            // there.
            if (name == QLatin1String("registerDevice:forBackupPlan:"))
                return registerDevice(server, call);
            try {
                return forwardToRestoreEngine(server, call, name);
            } catch (const KeywordArguments::Invalid &bad) {
                return invalid(bad.text);
            }
        }();
        // A restore that was queued has no errorName, so its completion notice is left to the
        // engine and the client does not get two.
        if (!reply.errorName.isEmpty() && isRestoreCall(name))
            completeRefusedRestore(server, call, name, reply);
        return reply;
    };
    return m;
}

RVDOServer::Method method(const char *selector, int argc, bool oneway, BeforeInit beforeInit,
                          std::function<Reply(RVDOServer &, const Call &)> handler)
{
    return RVDOServer::Method{QString::fromLatin1(selector), argc, oneway, beforeInit, std::move(handler)};
}

// serve() takes the first entry whose member name matches, so two selectors must not give the same
// name. Order also matters where list.last() alters the entry just appended.
QList<RVDOServer::Method> buildMethods()
{
    QList<RVDOServer::Method> list;
    // What serve() does while plans are still loading: Forwarded runs the handler anyway, Nil
    // answers with an empty value, and Ignored refuses with the "starting" error.
    const auto F = BeforeInit::Forwarded;
    const auto N = BeforeInit::Nil;
    const auto I = BeforeInit::Ignored;

    // Has to be Forwarded: programs ask this while the daemon is loading, and Nil would give them
    // an empty value instead of false.
    list << method("isInitializationDone", 0, false, F, [](RVDOServer &s, const Call &) {
        return value(PlistValue::fromBool(s.manager().isInitializationDone()));
    });
    list << method("isPaused", 0, false, F, [](RVDOServer &s, const Call &) {
        return value(PlistValue::fromBool(s.manager().isPaused()));
    });
    // The argument is counted but not read; the account is the caller's.
    list << method("queryGlobalSettings:", 1, false, F, [](RVDOServer &s, const Call &call) {
        // Every user reads his own settings only.
        return value(s.manager().queryGlobalSettings(call.uid)->toDictionary(false));
    });
    list << method("updateGlobalSettings:", 1, true, F, [](RVDOServer &s, const Call &call) {
        if (PlistValue::kindOf(call.args.value(0)) != PlistValue::Kind::Dictionary)
            return invalid(QStringLiteral("a settings dictionary is expected"));
        auto settings = RVGlobalSettingsInfo::globalSettingsInfoWithDictionary(PlistValue::toDictionary(call.args.value(0)));
        // Replaces any uid in the client's dictionary, so a user can write only his own settings.
        settings->setUid(call.uid);
        s.manager().updateGlobalSettings(*settings);
        return Reply{};
    });
    // Other accounts' plans are left out without an error, so a user who owns none gets an empty
    // list.
    list << method("registeredBackupPlans", 0, false, N, [](RVDOServer &s, const Call &call) {
        RVArray plans;
        for (const auto &plan : s.manager().backupPlans())
            if (RVAccessPolicy::mayAccessPlan(call.uid, plan->uid()))
                plans.append(RVDOServer::clientPlanDictionary(plan->info()->toDictionary(false)));
        return value(plans);
    });
    // An unknown id is answered with null, another account's plan with an error.
    list << method("backupPlanInfoForId:", 1, false, N, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        return value(plan ? QVariant(RVDOServer::clientPlanDictionary(plan->info()->toDictionary(false))) : QVariant());
    });
    list << method("backupPlanPropertiesForId:", 1, false, N, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        return value(plan ? QVariant(plan->properties()->toDictionary(false)) : QVariant());
    });
    // Maps a plan's id to its properties, limited to the plans the caller may use.
    list << method("allBackupPlanProperties", 0, false, N, [](RVDOServer &s, const Call &call) {
        RVDictionary all;
        for (const auto &plan : s.manager().backupPlans())
            if (RVAccessPolicy::mayAccessPlan(call.uid, plan->uid()))
                all.insert(plan->id(), plan->properties()->toDictionary(false));
        return value(all);
    });
    list << method("pause", 0, true, F, [](RVDOServer &s, const Call &call) { return pauseOrResume(s, call, true); });
    list << method("resume", 0, true, F, [](RVDOServer &s, const Call &call) { return pauseOrResume(s, call, false); });
    list << method("addBackupPlan:", 1, true, I, [](RVDOServer &s, const Call &call) {
        if (PlistValue::kindOf(call.args.value(0)) != PlistValue::Kind::Dictionary)
            return invalid(QStringLiteral("a plan dictionary is expected"));
        auto info = RVBackupPlanInfo::backupPlanInfoWithDictionary(PlistValue::toDictionary(call.args.value(0)));
        // Done before the checks, so a generated id passes through the same name and duplicate
        // tests as one from the client.
        if (info->id().isEmpty())
            info->generateId();
        QString bad = checkPlanNames(*info);
        // Looks at the client's own dictionary and not at info, because a password of the wrong
        // kind would already have been read there as no password.
        if (bad.isEmpty())
            bad = checkPlanPassword(PlistValue::toDictionary(call.args.value(0)), info->deviceInfo());
        if (!bad.isEmpty())
            return invalid(bad);
        // No owner test here: ids are shared by all accounts, so an id in use by another user's
        // plan is refused as well.
        if (s.manager().backupPlanForId(info->id()))
            return error(RVDaemonErrorRefused, QStringLiteral("A backup plan with this id exists already"));
        // An account other than root has a limited number of plans (each is watched, scanned
        // and checked by the daemon).
        if (!RVAccessPolicy::isPrivileged(call.uid)) {
            const quint32 most = RVConfigurationManager::sharedInstance().maxPlansPerUser();
            quint32 owned = 0;
            // Counts the plans owned by the caller only. With a limit of 10, an account with 9
            // plans may add one and an account with 10 may not.
            for (const auto &plan : s.manager().backupPlans())
                owned += plan->uid() == call.uid ? 1 : 0;
            if (owned >= most)
                return error(RVDaemonErrorRefused,
                             QStringLiteral("This account has %1 backup plans, the most an account may have "
                                            "(maxPlansPerUser in RavlodConfig.plist): remove one first")
                                 .arg(owned));
        }
        // The plan belongs to the caller, whatever ids the definition names.
        info->setUID(call.uid);
        info->setGID(RVAccessPolicy::primaryGid(call.uid));
        // Comes before the destination check and before the plan is built, so both work with the
        // creator that will be stored.
        info->setDeviceInfo(withCreator(info->deviceInfo(), call.uid));
        const QString refused = RVPlanDestinationCheck::check(info->deviceInfo(), info->id(), info->name(), call.uid,
                                                              s.manager().backupPlans().values());
        if (!refused.isEmpty())
            return error(RVDaemonErrorRefused, refused);
        // The manager does not know this plan until registerBackupPlan below, so the refusal in
        // between leaves nothing registered.
        auto plan = RVBackupPlan::backupPlan();
        plan->initWithInfo(*info);
        // A secure plan on a destination that stores contents as they are would upload nothing.
        if (const auto device = plan->device(); device && device->isSecure()) {
            // A destination without a file manager is treated like one that cannot encrypt, as
            // nothing shows that it could.
            const auto files = device->deviceFileManager();
            if (!files || !files->transformsContent())
                return error(RVDaemonErrorRefused,
                             QStringLiteral("This destination cannot store encrypted files: a secure plan cannot back up to it"));
        }
        // Its owner's programs also hear addBackupPlanNotification with NO.
        if (!s.manager().registerBackupPlan(plan, true))
            return error("org.freedesktop.DBus.Error.Failed", QStringLiteral("The backup plan could not be started"));
        return Reply{};
    });
    list << method("removeBackupPlan:", 1, true, I, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        // The client's id is kept apart from the plan, because the failure notice has to name it
        // even when no plan was found.
        const QString planId = stringArg(call, 0);
        // An id that names no plan is a removal that did not happen.
        if (!plan || !s.manager().unregisterBackupPlan(planId))
            s.manager().clientProxy().sendNotificationToConnection(
                RVClientProxy::packRemoveBackupPlanNotification(planId, false), call.sender);
        // Success here means only that the request was handled. A removal that failed is reported
        // by the notification above, to the asking connection alone.
        return Reply{};
    });
    list << method("modifyBackupPlan:changeSettings:", 2, true, I, [](RVDOServer &s, const Call &call) {
        if (PlistValue::kindOf(call.args.value(0)) != PlistValue::Kind::Dictionary)
            return invalid(QStringLiteral("a plan dictionary is expected"));
        auto info = RVBackupPlanInfo::backupPlanInfoWithDictionary(PlistValue::toDictionary(call.args.value(0)));
        auto plan = s.manager().backupPlanForId(info->id());
        // An unknown id changes nothing and gives no error; the caller learns nothing from the
        // reply.
        if (!plan)
            return Reply{};
        // The same test as in planFor, made here because the id sits inside the dictionary and is
        // not an argument of its own.
        if (!RVAccessPolicy::mayAccessPlan(call.uid, plan->uid()))
            return denied();
        const QString bad = checkPlanNames(*info);
        if (!bad.isEmpty())
            return invalid(bad);
        // Owner and group stay those of the stored plan, so a plan edited by a privileged user is
        // not taken over by that user.
        info->setUID(plan->uid());
        info->setGID(plan->gid());
        // Masks are exchanged for the stored secrets first, so that neither the destination check
        // nor the manager works with asterisks as credentials. The creator is stamped last and is
        // the plan's owner, who may differ from the caller.
        RVDictionary settings = RVDOServer::restoreMaskedSecrets(info->deviceInfo(), plan->deviceSettings());
        info->setDeviceInfo(withCreator(settings, plan->uid()));
        // The destination is examined only when the client says that settings change; another edit
        // goes straight to the manager.
        if (PlistValue::toBool(call.args.value(1))) {
            const QString refused = RVPlanDestinationCheck::check(info->deviceInfo(), plan->id(), plan->name(), plan->uid(),
                                                                  s.manager().backupPlans().values());
            if (!refused.isEmpty())
                return error(RVDaemonErrorRefused, refused);
        }
        s.manager().modifyBackupPlan(*info, PlistValue::toBool(call.args.value(1)));
        return Reply{};
    });
    list << method("verifyBackupPlan:", 1, true, F, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        // An id that names no plan is ignored without an error.
        if (plan)
            plan->verify();
        return Reply{};
    });
    list << method("numberOfFailedFilesNoRetry:", 1, false, F, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        // An unknown plan counts as 0 failed files, so this answer does not tell whether the plan
        // exists.
        return value(PlistValue::fromUInt32(plan ? s.manager().numberOfFailedFilesNoRetry(plan->id()) : 0));
    });
    list << restoreEngineMethod("registerDevice:forBackupPlan:", 2, -1);
    // The client needs the handle back, so this entry becomes one that returns a value. The line
    // has to follow its append directly, because last() is whatever was added most recently.
    list.last().oneway = false;
    list << restoreEngineMethod("unregisterDevice:", 1, -1);
    // Here the keywords are numbered 0 to 3, so the plan id "forBackupPlan" is argument 3 of 4. A
    // wrong index would run the access check on another argument.
    list << restoreEngineMethod("restoreLastVersionOfFile:fromPath:toPath:forBackupPlan:", 4, 3);
    list << restoreEngineMethod("restoreLastVersionOfFiles:fromPaths:toPath:forBackupPlan:", 4, 3);
    list << restoreEngineMethod("restoreVersion:havingVersionId:andMetadataId:fromPath:toPath:forBackupPlan:", 6, 5);
    list << restoreEngineMethod("recursiveRestore:fromPath:toPath:forBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:", 9, 3);
    // -1 because "andBackupPlan" carries a plan dictionary and not the id of a registered plan, so
    // there is no owner to check. The engine receives the requester along with the device handle.
    list << restoreEngineMethod("restoreVersion:havingVersionId:andMetadataId:fromPath:toPath:forDestinationDevice:andBackupPlan:", 7, -1);
    list << restoreEngineMethod("recursiveRestore:fromPath:toPath:forDestinationDevice:andBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:", 10, -1);
    // The final true makes the handler demand a privileged caller or a "toUser" that is the
    // caller's own account. The plan's owner check applies as well.
    list << restoreEngineMethod("restoreLastVersionOfFile:fromPath:srcUser:toUser:uid:gid:forBackupPlan:", 7, 6, true);
    list << restoreEngineMethod("restoreLastVersionOfFiles:fromPaths:srcUser:toUser:uid:gid:forBackupPlan:", 7, 6, true);
    list << restoreEngineMethod("restoreLastVersionOfFiles:fromPaths:toPath:forDestinationDevice:andBackupPlan:", 5, -1);
    list << restoreEngineMethod("restoreLastVersionOfFiles:fromPaths:srcUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:", 8, -1, true);
    list << restoreEngineMethod("restoreVersion:havingVersionId:andMetadataId:fromPath:srcUser:toUser:uid:gid:forBackupPlan:", 9, 8, true);
    list << restoreEngineMethod("recursiveRestore:fromPath:fromUser:toUser:uid:gid:forBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:", 12, 6, true);
    list << restoreEngineMethod("restoreVersion:havingVersionId:andMetadataId:fromPath:srcUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:", 10, -1, true);
    list << restoreEngineMethod("recursiveRestore:fromPath:fromUser:toUser:uid:gid:forDestinationDevice:andBackupPlan:andFilter:snapshotDate:options:dontRestore:otherVersionFiles:", 13, -1, true);
    list << restoreEngineMethod("restoreAllDeleted:forBackupPlan:andFilter:", 3, 1);
    list << method("queryBackupDestination:forBackupPlan:", 2, false, F, [](RVDOServer &s, const Call &call) {
        if (PlistValue::kindOf(call.args.value(0)) != PlistValue::Kind::Dictionary)
            return invalid(QStringLiteral("a device settings dictionary is expected"));
        const RVDictionary settings = withCreator(PlistValue::toDictionary(call.args.value(0)), call.uid);
        const QString folder = stringArg(call, 1);
        // A slash or a dot name would lead out of the destination's own folder. An empty name
        // passes this test.
        if (folder.contains(QLatin1Char('/')) || folder == QLatin1String("..") || folder == QLatin1String("."))
            return invalid(QStringLiteral("the plan folder must be a single name"));
        // Connecting may take long: answer from a worker so that other calls go on.
        RVBackupManager *manager = &s.manager();
        QDBusConnection connection = s.connection();
        const QDBusMessage message = call.message;
        const uid_t uid = call.uid;
        // Runs after the handler has returned, so what it needs is captured by value; the manager
        // is a bare pointer and has to outlive the worker.
        QThreadPool::globalInstance()->start([manager, connection, message, settings, folder, uid]() mutable {
            RVDictionary answer;
            try {
                // Read with the caller's rights: a destination is any folder of the machine.
                answer = manager->queryBackupDestination(settings, folder, uid)->toDictionary(false);
            } catch (const std::exception &e) {
                // After an exception the answer stays an empty dictionary and is still sent, since
                // no one else replies to a deferred call.
                RVLOG_CAUGHT(e);
            }
            // Plans found on a destination carry secrets just like registered ones, so they pass
            // through the same masking before they leave the daemon.
            RVArray plans;
            for (const QVariant &plan : PlistValue::toArray(answer.value(QStringLiteral("BackupPlans"))))
                plans.append(RVDOServer::clientPlanDictionary(PlistValue::toDictionary(plan)));
            // Written back only if it was there, so an answer without plans does not gain an empty
            // list that would read as "no plans found".
            if (answer.contains(QStringLiteral("BackupPlans")))
                answer.insert(QStringLiteral("BackupPlans"), plans);
            if (message.isReplyRequired())
                connection.send(message.createReply(QVariantList{RVDBusCodec::encodeArgument(answer)}));
        });
        Reply r;
        r.deferred = true;
        return r;
    });
    list << restoreEngineMethod("directoriesFromDirectory:forBackupPlan:andFilter:options:", 4, 1);
    // The directory names are the reply itself and do not arrive as a notification, so this entry
    // must not be one-way; the same holds for the device form below.
    list.last().oneway = false;
    list << restoreEngineMethod("directoriesFromDirectory:forDestinationDevice:andBackupPlan:andFilter:options:", 5, -1);
    list.last().oneway = false;
    list << restoreEngineMethod("requestDirectoryContents:path:forBackupPlan:andFilter:options:", 5, 2);
    list << restoreEngineMethod("requestDirectoryContents:path:forDestinationDevice:andFilter:options:", 5, -1);
    list << restoreEngineMethod("abortDirectoryContentsRequest:", 1, -1);
    list << restoreEngineMethod("requestVersions:path:forBackupPlan:", 3, 2);
    list << restoreEngineMethod("requestVersions:path:forDestinationDevice:", 3, -1);
    list << restoreEngineMethod("abortVersionsRequest:", 1, -1);
    list << restoreEngineMethod("requestSnapshots:forBackupPlan:andFilter:", 3, 1);
    list << restoreEngineMethod("requestSnapshots:forDestinationDevice:andFilter:", 3, -1);
    list << restoreEngineMethod("abortSnapshotsRequest:", 1, -1);
    // The one plan call here whose keyword is "inBackupPlan"; its id is argument 2.
    list << restoreEngineMethod("search:keyword:inBackupPlan:options:", 4, 2);
    list << restoreEngineMethod("search:keyword:forDestinationDevice:options:", 4, -1);
    list << restoreEngineMethod("abortSearchRequest:", 1, -1);
    list << restoreEngineMethod("abortRestoreRequest:", 1, -1);
    list << method("queryFailedTransfers:", 1, false, F, [](RVDOServer &s, const Call &call) {
        std::optional<Reply> refusal;
        auto plan = planFor(s, call, 0, &refusal);
        if (refusal)
            return *refusal;
        // No such plan gives a null value, and so does a null result from the manager, while
        // another account's plan has already been refused above.
        if (!plan)
            return Reply{};
        const auto failed = s.manager().queryFailedTransfers(plan->id());
        return value(failed ? QVariant(*failed) : QVariant());
    });
    // The level applies to the whole daemon and not to one user, so changing it takes an
    // administrator, while reading it below is open to every caller.
    list << method("setLogLevel:", 1, true, F, [](RVDOServer &, const Call &call) {
        if (!RVAccessPolicy::isAdministrator(call.uid))
            return denied();
        // A number, not a text that may hold one: "loud" is no level.
        bool ok = false;
        const qint32 level = PlistValue::toInt32(call.args.value(0), &ok);
        if (!PlistValue::isInteger(call.args.value(0)) || !ok)
            return invalid(QStringLiteral("a level number is expected"));
        RVLoggerCfg::getLogger().setLevel(level);
        return Reply{};
    });
    list << method("logLevel", 0, false, F, [](RVDOServer &, const Call &) {
        return value(PlistValue::fromInt32(RVLoggerCfg::getLogger().getLevel()));
    });
    list << method("logFilePath", 0, false, F, [](RVDOServer &, const Call &) {
        return value(PlistValue::fromString(RVLoggerCfg::getLogger().logFilePath()));
    });
    return list;
}

} // namespace

RVDOServer::RVDOServer(const QDBusConnection &connection, RVBackupManager &manager)
    : m_connection(connection), m_manager(manager)
{
    m_thread.setObjectName(QStringLiteral("RVDOServer"));
    // One thread means one authorization check at a time, in the order of the calls. It is also
    // why a single m_interactiveCheck is enough to name the check that is waiting.
    m_pauseResumeQueue.setMaxThreadCount(1);
}

RVDOServer::~RVDOServer()
{
    // The serving thread and the queued checks use this object's members, so they have to end
    // before those are destroyed. Running after an explicit stop() does no harm, as its steps test
    // their state or have nothing left to do.
    stop();
}

const QList<RVDOServer::Method> &RVDOServer::methods()
{
    // Built at the first call and not changed afterwards, so the pointer to an entry that serve()
    // keeps stays valid.
    static const QList<Method> list = buildMethods();
    return list;
}

// A D-Bus member name cannot hold colons, so the keywords are joined with their first letters
// raised: "modifyBackupPlan:changeSettings:" becomes "ModifyBackupPlanChangeSettings".
QString RVDOServer::memberName(const QString &selector)
{
    QString name;
    for (const QString &keyword : selector.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        name += keyword.left(1).toUpper() + keyword.mid(1);
    return name;
}

QString RVDOServer::interfaceXml()
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(RVDBus::daemonInterface());
    for (const Method &m : methods()) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(memberName(m.selector));
        // The member name no longer shows where one keyword ends and the next begins, so the full
        // selector is published beside it.
        xml += QStringLiteral("      <annotation name=\"com.ravlo.KXRavlod.Selector\" value=\"%1\"/>\n").arg(m.selector);
        const QStringList keywords = m.selector.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // Arguments are named after the selector's keywords and typed as variants; their real
        // kinds are checked only in the handlers.
        for (int i = 0; i < m.argumentCount; ++i)
            xml += QStringLiteral("      <arg name=\"%1\" type=\"v\" direction=\"in\"/>\n").arg(keywords.value(i));
        // Has to agree with sendReply, which answers a one-way method with an empty message and
        // any other with one variant.
        if (m.oneway)
            xml += QStringLiteral("      <annotation name=\"org.freedesktop.DBus.Method.NoReply\" value=\"true\"/>\n");
        else
            xml += QStringLiteral("      <arg name=\"result\" type=\"v\" direction=\"out\"/>\n");
        xml += QStringLiteral("    </method>\n");
    }
    xml += QStringLiteral("    <signal name=\"%1\">\n      <arg name=\"payload\" type=\"a{sv}\"/>\n    </signal>\n")
               .arg(RVDBus::daemonNotificationSignal());
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

QString RVDOServer::introspect(const QString &path) const
{
    return path == RVDBus::daemonObjectPath() ? interfaceXml() : QString();
}

bool RVDOServer::start(const QString &serviceName)
{
    if (m_registered)
        return true;
    m_serviceName = serviceName.isEmpty() ? RVDBus::daemonServiceName() : serviceName;
    m_thread.start();
    // From here on slots and queued calls run on m_thread. Qt allows the move only from the thread
    // the object lives in, and only while it has no parent.
    moveToThread(&m_thread);
    if (!m_connection.registerVirtualObject(RVDBus::daemonObjectPath(), this)) {
        RVLOG_ERROR(QStringLiteral("Cannot register the command object on the bus"));
        return false;
    }
    // Subscribed before the service name is taken, so that once programs can find the daemon none
    // of them leaves unnoticed.
    m_connection.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                         SLOT(nameOwnerChanged(QString, QString, QString)));
    // The name comes last: a program that sees it appear finds the command object already in
    // place. If another process holds the name, the object is withdrawn again.
    if (!RVDBus::registerDaemonService(m_connection, m_serviceName)) {
        m_connection.unregisterObject(RVDBus::daemonObjectPath());
        RVLOG_ERROR(QStringLiteral("The bus name %1 is held by another process").arg(m_serviceName));
        return false;
    }
    m_registered = true;
    return true;
}

void RVDOServer::stop()
{
    // Pause and resume checks still queued or running from now on answer that the daemon stops.
    m_stopping = true;
    {
        // A check waiting for someone to type a password ends now.
        std::lock_guard lock(m_checkMutex);
        // The id is set only while an interactive check is under way. Without the cancel,
        // waitForDone below could last as long as the password prompt stays open.
        if (!m_interactiveCheck.isEmpty())
            RVPolkit::cancel(m_interactiveCheck);
    }
    if (m_registered) {
        m_connection.unregisterObject(RVDBus::daemonObjectPath());
        if (QDBusConnectionInterface *bus = m_connection.interface())
            bus->unregisterService(m_serviceName);
        m_registered = false;
    }
    // Clients leaving as the daemon stops must not queue work for a thread that has ended.
    m_connection.disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                            SLOT(nameOwnerChanged(QString, QString, QString)));
    // The call must come from another thread, since a thread cannot wait for its own end. After
    // wait() no handler is running any more.
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    }
    // No call is served any more, so no check can be queued: the checks end here, and whatever
    // they posted to the ended thread is on its queue by now.
    m_pauseResumeQueue.waitForDone();
    // A call, a signal or a check's answer that was on its way when the thread ended is dropped
    // with its data.
    QCoreApplication::removePostedEvents(this);
}

void RVDOServer::authorizePauseOrResume(const QDBusMessage &message, pid_t pid, uid_t uid, bool pause)
{
    RVLOG_DEBUG(QStringLiteral("Checking whether %1 may %2").arg(message.service(), pause ? QStringLiteral("pause") : QStringLiteral("resume")));
    // The lambda uses this object from the queue's thread, and that is why stop() waits for the
    // queue before the object may go.
    m_pauseResumeQueue.start([this, message, pid, uid, pause] {
        const auto answerStopping = [this, &message] {
            if (message.isReplyRequired())
                m_connection.send(message.createErrorReply(QString::fromLatin1(RVDaemonErrorNotAvailable),
                                                           QStringLiteral("The daemon is stopping")));
        };
        // Reached by checks that were still queued when the daemon began to stop; their callers
        // get an answer instead of a timeout.
        if (m_stopping.load()) {
            answerStopping();
            return;
        }
        // The action asks for an administrator's password: the authority may ask for it at the
        // caller's desk when the caller's message allows that.
        const QString action = QString::fromLatin1(RVPauseResumeAction);
        bool authorized = false;
        // Asks the user only if the message carries D-Bus's flag for interactive authorization;
        // otherwise the policy is consulted without a prompt. With pid 0 neither branch runs and
        // the request counts as refused.
        if (pid > 0 && message.isInteractiveAuthorizationAllowed()) {
            QString id;
            {
                std::lock_guard lock(m_checkMutex);
                // The process id and a running count keep the ids apart: the third interactive
                // check of process 812 is "KXRavlod-812-3".
                id = QStringLiteral("KXRavlod-%1-%2").arg(::getpid()).arg(++m_checkCount);
                m_interactiveCheck = id;
            }
            if (!m_stopping.load())
                authorized = RVPolkit::checkAuthorizationInteractively(pid, uid, action, id);
            // Cleared under the lock, so that stop() does not cancel a check that is already over.
            std::lock_guard lock(m_checkMutex);
            m_interactiveCheck.clear();
        } else if (pid > 0) {
            authorized = RVPolkit::checkAuthorization(pid, uid, action);
        }
        // Looked at again because the check may have taken long or have been cancelled by stop().
        // A result posted to a thread that has ended would be dropped and the caller would hear
        // nothing.
        if (m_stopping.load()) {
            answerStopping();
            return;
        }
        // Done on the serving thread, as the calls of administrators are.
        QMetaObject::invokeMethod(
            this,
            [this, message, authorized, pause] {
                if (authorized)
                    pause ? m_manager.pause() : m_manager.resume();
                else
                    RVLOG_INFO(QStringLiteral("Refused %1 from %2: not authorized")
                                   .arg(pause ? QStringLiteral("pause") : QStringLiteral("resume"), message.service()));
                // The pause, the resume or the refusal has already taken effect; only the message
                // back is left out.
                if (!message.isReplyRequired())
                    return;
                m_connection.send(authorized ? message.createReply()
                                             : message.createErrorReply(QString::fromLatin1(RVDaemonErrorAccessDenied),
                                                                        QStringLiteral("The caller may not do this")));
            },
            Qt::QueuedConnection);
    });
}

// Returning false leaves the message to QtDBus, and true claims it, so from then on this class
// owes the reply.
bool RVDOServer::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.path() != RVDBus::daemonObjectPath())
        return false;
    // Queued so that all calls are served one after another on this object's thread. That is why
    // m_uids needs no lock: nameOwnerChanged, its other user, runs there too.
    QMetaObject::invokeMethod(this, [this, message] { serve(message); }, Qt::QueuedConnection);
    return true;
}

void RVDOServer::nameOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    // Unique connection names begin with a colon, and an empty new owner means that the connection
    // is gone. A well-known name that is released or changes hands is not a client leaving.
    if (newOwner.isEmpty() && name.startsWith(QLatin1Char(':'))) {
        m_uids.remove(name);
        m_manager.clientProxy().clientGone(name);
        // The destinations it registered go with it.
        if (m_restoreManager)
            m_restoreManager->clientGone(name);
    }
}

// Remembers the uid for each connection, so the bus is asked once and not for every call. This
// holds because a unique name keeps its owner for as long as the connection lives.
std::optional<uid_t> RVDOServer::callerUid(const QDBusMessage &message)
{
    const QString sender = message.service();
    auto it = m_uids.constFind(sender);
    if (it != m_uids.constEnd())
        return it.value();
    const std::optional<uid_t> uid = RVDBus::callerUid(m_connection, message);
    // A failed lookup is not remembered, so the next call of the same sender asks again.
    if (uid) {
        // A bound on memory only. The table can reach 4097 entries; the next new sender then
        // empties it, and the others are simply looked up again.
        if (m_uids.size() > 4096)
            m_uids.clear();
        m_uids.insert(sender, *uid);
    }
    return uid;
}

void RVDOServer::sendReply(const QDBusMessage &message, const Method &method, const Reply &reply)
{
    // Errors come first and are sent for one-way methods too, as long as the caller waits for a
    // reply. The refusal is logged even when no one waits.
    if (!reply.errorName.isEmpty()) {
        RVLOG_INFO(QStringLiteral("Refused %1 from %2: %3").arg(method.selector, message.service(), reply.errorText));
        if (message.isReplyRequired())
            m_connection.send(message.createErrorReply(reply.errorName, reply.errorText));
        return;
    }
    if (!message.isReplyRequired())
        return;
    // A caller may wait even on a one-way method; it gets an empty reply, as the introspection
    // data promises no result.
    if (method.oneway) {
        m_connection.send(message.createReply());
        return;
    }
    bool ok = true;
    const QVariant encoded = RVDBusCodec::encodeArgument(reply.value, &ok);
    // A value that cannot be encoded still gets an answer, or the caller would wait until its
    // timeout.
    if (!ok) {
        m_connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                   QStringLiteral("The answer cannot be sent")));
        return;
    }
    m_connection.send(message.createReply(QVariantList{encoded}));
}

void RVDOServer::serve(const QDBusMessage &message)
{
    const QString member = message.member();
    // Ping and Introspect are answered before the uid lookup and clientSeen, so using them does
    // not make a connection a known client.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Peer") && member == QLatin1String("Ping")) {
        m_connection.send(message.createReply());
        return;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") && member == QLatin1String("Introspect")) {
        const QString xml =
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
            + interfaceXml()
            + QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                             "    <method name=\"Introspect\"><arg name=\"xml_data\" type=\"s\" direction=\"out\"/></method>\n"
                             "  </interface>\n  <interface name=\"org.freedesktop.DBus.Peer\">\n"
                             "    <method name=\"Ping\"/>\n  </interface>\n</node>\n");
        m_connection.send(message.createReply(QVariantList{xml}));
        return;
    }
    const Method *found = nullptr;
    for (const Method &m : methods())
        if (memberName(m.selector) == member) {
            found = &m;
            break;
        }
    // D-Bus lets a caller leave the interface out, so an empty one is accepted; a different one is
    // refused even if the member name fits.
    if (!found || (!message.interface().isEmpty() && message.interface() != RVDBus::daemonInterface())) {
        if (message.isReplyRequired())
            m_connection.send(message.createErrorReply(QString::fromLatin1(RVDaemonErrorUnknownMethod),
                                                       QStringLiteral("No method %1").arg(member)));
        return;
    }
    const std::optional<uid_t> uid = callerUid(message);
    // No handler runs without a known uid, because every access decision rests on it.
    if (!uid) {
        sendReply(message, *found, error(RVDaemonErrorAccessDenied, QStringLiteral("The caller's user is unknown")));
        return;
    }
    // Comes before the arguments are checked, so a client whose first call is malformed still
    // hears its plans' events from then on.
    m_manager.clientProxy().clientSeen(message.service(), *uid);

    Call call;
    call.message = message;
    call.sender = message.service();
    call.uid = *uid;
    const QVariantList arguments = message.arguments();
    // The count must match exactly. Handlers rely on this, as a missing argument would otherwise
    // read as null.
    if (arguments.size() != found->argumentCount) {
        sendReply(message, *found, invalid(QStringLiteral("%1 takes %2 arguments").arg(member).arg(found->argumentCount)));
        return;
    }
    for (const QVariant &argument : arguments) {
        bool ok = false;
        call.args.append(RVDBusCodec::decode(argument, &ok));
        if (!ok) {
            sendReply(message, *found, invalid(QStringLiteral("An argument of %1 cannot be read").arg(member)));
            return;
        }
    }

    // Measured after decoding, on the values the handlers would see, and before any of them does
    // work with those values.
    const QString tooMuch = RVArgumentLimits::check(call.args);
    if (!tooMuch.isEmpty()) {
        sendReply(message, *found, invalid(QStringLiteral("%1: %2").arg(member, tooMuch)));
        return;
    }

    if (!m_manager.isInitializationDone() && found->beforeInit != BeforeInit::Forwarded) {
        // A call that would change something is not done now: a caller waiting for the answer
        // hears so (and may send it again), never a success for what did not happen.
        if (found->beforeInit == BeforeInit::Ignored)
            sendReply(message, *found, starting());
        else
            sendReply(message, *found, Reply{});
        return;
    }
    Reply reply;
    try {
        reply = found->handler(*this, call);
    } catch (const std::exception &e) {
        // The details go to the log, while the caller gets only a general text.
        RVLOG_CAUGHT(e);
        reply = error("org.freedesktop.DBus.Error.Failed", QStringLiteral("The daemon could not do this"));
    }
    // A deferred call is answered by its worker; a reply here would be a second one to the same
    // message.
    if (!reply.deferred)
        sendReply(message, *found, reply);
}

RVDictionary RVDOServer::maskSecrets(const RVDictionary &settings)
{
    RVDictionary masked;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        // A true or false under a secret key says whether something is set and not what it is, so
        // it passes unmasked and the client can still read the flag.
        if (RVCredentialMask::isSecretKey(it.key()) && PlistValue::kindOf(it.value()) != PlistValue::Kind::Bool)
            masked.insert(it.key(), maskValue(it.value()));
        else
            masked.insert(it.key(), maskNested(it.value()));
    }
    return masked;
}

// Puts the stored secret wherever the client sent a mask back. With {"Password": "x", "Host": "a"}
// stored, an incoming {"Password": "****", "Host": "b"} gives {"Password": "x", "Host": "b"}, if
// both are text. Keys that exist only in the stored settings are not added, so leaving a key out
// removes it.
RVDictionary RVDOServer::restoreMaskedSecrets(const RVDictionary &incoming, const RVDictionary &stored)
{
    // Changes go into a copy, so the iterators over the incoming dictionary stay valid while
    // values are replaced.
    RVDictionary result = incoming;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        if (isMask(it.value()) && stored.contains(it.key()))
            result.insert(it.key(), stored.value(it.key()));
        else if (it.value().typeId() == QMetaType::QVariantMap && stored.value(it.key()).typeId() == QMetaType::QVariantMap)
            result.insert(it.key(), restoreMaskedSecrets(it.value().toMap(), stored.value(it.key()).toMap()));
    }
    return result;
}

RVDictionary RVDOServer::clientPlanDictionary(const RVDictionary &planDictionary)
{
    RVDictionary dict = planDictionary;
    const QString password = QString::fromLatin1(BACKUPPLANINFO_PASSWORD);
    // Tested both as bytes and as text, so a password of either kind is hidden. An absent or empty
    // one is left as it is, which lets the client see that none is set.
    if (!PlistValue::toData(dict.value(password)).isEmpty() || !PlistValue::toString(dict.value(password)).isEmpty())
        dict.insert(password, kPasswordMask);
    const QString device = QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO);
    // Masked only when present, so a plan without device settings does not gain an empty
    // dictionary.
    if (dict.contains(device))
        dict.insert(device, maskSecrets(PlistValue::toDictionary(dict.value(device))));
    return dict;
}
