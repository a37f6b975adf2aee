/*
 * Turns browse, search and restore requests into daemon calls, choosing for each the member name
 * and arguments that fit either a plan id or a device handle. The two factories fix the kind once,
 * and isDevice() picks the variant everywhere else. Asynchronous calls all pass through send(),
 * which hands the caller refusals only, so success or a lost answer is not reported here. The
 * restore calls build name and argument list side by side, with addDestinationAndSource()
 * supplying the part they share. Only directoriesFromDirectory() waits for its answer and returns
 * it.
 */
#include "app/Views/Restore/RVRestoreSource.h"

#include "app/Core/RVDaemonProxy.h"
#include "kit/Filters/RVBackupFilter.h"

namespace {

// Without a filter an invalid QVariant still fills the argument's position, so the arguments after
// it do not shift.
QVariant filterValue(const std::shared_ptr<RVBackupFilter> &filter)
{
    return filter ? QVariant(filter->toDictionary(false)) : QVariant();
}

// The date is sent in UTC, so the same moment goes out whatever time zone the QDateTime carries;
// an invalid date means no snapshot date.
QVariant dateValue(const QDateTime &date)
{
    return date.isValid() ? QVariant(date.toUTC()) : QVariant();
}

// Tests for null, not for empty: a null path goes out as no value (restore in place), while an
// empty but non-null string is sent as a string.
QVariant stringValue(const QString &s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

} // namespace

// The handle stays empty, and that alone makes isDevice() false.
RVRestoreSource RVRestoreSource::forPlan(const QString &planId)
{
    RVRestoreSource s;
    s.m_planId = planId;
    return s;
}

// The handle must not be empty, or isDevice() would be false and every call would go out in its
// plan form. The plan id is read from the record for planId(); device calls send the handle, some
// with the whole record, but not this id.
RVRestoreSource RVRestoreSource::forDevice(const QString &handle, const RVDictionary &planDictionary)
{
    RVRestoreSource s;
    s.m_handle = handle;
    s.m_plan = planDictionary;
    s.m_planId = PlistValue::toString(planDictionary.value(QStringLiteral("id")));
    return s;
}

QVariantList RVRestoreSource::target() const
{
    if (isDevice())
        return {m_handle, m_plan};
    return {m_planId};
}

// Every other error name counts as a refusal, after which no completion is expected and the caller
// may write the request off.
bool RVRestoreSource::isRefusal(const RVDaemonReply &reply)
{
    // A lost answer does not say the call was not taken: its completion may still come.
    return !reply.ok && reply.errorName != QLatin1String("org.freedesktop.DBus.Error.NoReply")
           && reply.errorName != QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

// The callback is captured by value because the reply comes after this function has returned. It
// may be empty, as the browse calls default to, and then a refusal is dropped.
void RVRestoreSource::send(const QString &member, const QVariantList &args, QObject *context, Failed failed) const
{
    RVDaemonProxy::sharedInstance().callAsync(member, args, context, [failed](const RVDaemonReply &reply) {
        if (failed && isRefusal(reply))
            failed(reply);
    });
}

// Neither a context nor a callback is given, so the caller does not learn from here whether the
// abort was taken.
void RVRestoreSource::abort(const QString &member, const QString &requestId)
{
    RVDaemonProxy::sharedInstance().callAsync(member, {requestId}, nullptr, {});
}

void RVRestoreSource::requestDirectoryContents(const QString &requestId, const QString &path,
                                               const std::shared_ptr<RVBackupFilter> &filter, int options,
                                               QObject *context, Failed failed) const
{
    if (isDevice())
        send(QStringLiteral("RequestDirectoryContentsPathForDestinationDeviceAndFilterOptions"),
             {requestId, path, m_handle, filterValue(filter), options}, context, failed);
    else
        send(QStringLiteral("RequestDirectoryContentsPathForBackupPlanAndFilterOptions"),
             {requestId, path, m_planId, filterValue(filter), options}, context, failed);
}

// The member name and the third argument are chosen by the same test and must stay in step.
void RVRestoreSource::requestVersions(const QString &requestId, const QString &path, QObject *context, Failed failed) const
{
    send(isDevice() ? QStringLiteral("RequestVersionsPathForDestinationDevice") : QStringLiteral("RequestVersionsPathForBackupPlan"),
         {requestId, path, isDevice() ? m_handle : m_planId}, context, failed);
}

// Here the plan or handle comes before the filter; in search() it stands between the keyword and
// the options. The order follows each member's own name.
void RVRestoreSource::requestSnapshots(const QString &requestId, const std::shared_ptr<RVBackupFilter> &filter,
                                       QObject *context, Failed failed) const
{
    send(isDevice() ? QStringLiteral("RequestSnapshotsForDestinationDeviceAndFilter") : QStringLiteral("RequestSnapshotsForBackupPlanAndFilter"),
         {requestId, isDevice() ? m_handle : m_planId, filterValue(filter)}, context, failed);
}

void RVRestoreSource::search(const QString &requestId, const QString &keyword, int options, QObject *context,
                             Failed failed) const
{
    send(isDevice() ? QStringLiteral("SearchKeywordForDestinationDeviceOptions") : QStringLiteral("SearchKeywordInBackupPlanOptions"),
         {requestId, keyword, isDevice() ? m_handle : m_planId, options}, context, failed);
}

// Blocks the calling thread until the proxy returns. Unlike the asynchronous browse calls, the
// device form also sends the plan record; the empty QVariant takes the filter's position.
std::optional<QStringList> RVRestoreSource::directoriesFromDirectory(const QString &path, int options) const
{
    const RVDaemonReply reply =
        isDevice() ? RVDaemonProxy::sharedInstance().call(QStringLiteral("DirectoriesFromDirectoryForDestinationDeviceAndBackupPlanAndFilterOptions"),
                                                         {path, m_handle, m_plan, QVariant(), options})
                   : RVDaemonProxy::sharedInstance().call(QStringLiteral("DirectoriesFromDirectoryForBackupPlanAndFilterOptions"),
                                                         {path, m_planId, QVariant(), options});
    // No usable answer gives nullopt, which callers can tell from an empty list, meaning a folder
    // without sub-folders.
    if (!reply.ok || PlistValue::kindOf(reply.value) != PlistValue::Kind::Array)
        return std::nullopt;
    QStringList names;
    for (const QVariant &v : PlistValue::toArray(reply.value))
        if (!PlistValue::toString(v).isEmpty())
            names.append(PlistValue::toString(v));
    return names;
}

// Each piece added to the name is matched by its arguments, so both must change together. For a
// plan without a user, "ToPath" and "ForBackupPlan" are added to the name, and the path and plan
// id to the arguments.
void RVRestoreSource::addDestinationAndSource(QString &member, QVariantList &args, const QString &userPart,
                                             const QString &toPath, const RVRestoreUser &user) const
{
    // A set user wins over the path: toPath is then not sent at all.
    if (user.isSet()) {
        member += userPart;
        args << user.sourceUserName << user.userName << user.uid << user.gid;
    } else {
        member += QStringLiteral("ToPath");
        args << stringValue(toPath);
    }
    member += isDevice() ? QStringLiteral("ForDestinationDeviceAndBackupPlan") : QStringLiteral("ForBackupPlan");
    // Appends the elements of target() one by one, so this adds one argument for a plan and two
    // for a device.
    args << target();
}

// For a plan and a path the arguments are request id, source path, target path, plan id, filter,
// date, options and the two dictionaries, nine in all; a device makes it ten. The filter and what
// follows must be added after the shared part, as in the name.
void RVRestoreSource::recursiveRestore(const QString &requestId, const QString &fromPath, const QString &toPath,
                                       const RVRestoreUser &user, const std::shared_ptr<RVBackupFilter> &filter,
                                       const QDateTime &snapshotDate, int options, const RVDictionary &dontRestore,
                                       const RVDictionary &otherVersionFiles, QObject *context, Failed failed) const
{
    QVariantList args{requestId, fromPath};
    QString member = QStringLiteral("RecursiveRestoreFromPath");
    addDestinationAndSource(member, args, QStringLiteral("FromUserToUserUidGid"), toPath, user);
    member += QStringLiteral("AndFilterSnapshotDateOptionsDontRestoreOtherVersionFiles");
    args << filterValue(filter) << dateValue(snapshotDate) << options << QVariant(dontRestore) << QVariant(otherVersionFiles);
    send(member, args, context, failed);
}

void RVRestoreSource::restoreVersion(const QString &requestId, const QString &versionId, const QString &fromPath,
                                     const QString &toPath, const RVRestoreUser &user, QObject *context, Failed failed) const
{
    // The empty third value stands in the metadata id's position; the version is named by its
    // version id alone.
    QVariantList args{requestId, versionId, QVariant(), fromPath};
    QString member = QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPath");
    addDestinationAndSource(member, args, QStringLiteral("SrcUserToUserUidGid"), toPath, user);
    send(member, args, context, failed);
}

void RVRestoreSource::restoreLastVersionOfFiles(const QString &requestId, const QStringList &paths, const QString &toPath,
                                                const RVRestoreUser &user, QObject *context, Failed failed) const
{
    // The paths are gathered into one list, which travels as a single argument after the request
    // id.
    QVariantList list;
    for (const QString &p : paths)
        list.append(p);
    QVariantList args{requestId, list};
    QString member = QStringLiteral("RestoreLastVersionOfFilesFromPaths");
    addDestinationAndSource(member, args, QStringLiteral("SrcUserToUserUidGid"), toPath, user);
    send(member, args, context, failed);
}
