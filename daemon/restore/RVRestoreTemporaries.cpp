/*
 * Keeps an append-only journal of temporary names and plays it back to delete leftovers. reserve()
 * appends a record before it hands out the name; sweep() tries each recorded line in turn and then
 * truncates the file, while forget() only truncates it. All of them work under one mutex and share
 * the append descriptor and the flag that tells whether records may exist. sweep() cannot tell a
 * leftover from a temporary still in use, so it has to run before restores begin.
 */
#include "daemon/restore/RVRestoreTemporaries.h"

#include "daemon/BackupPlan/FileTransfer/RVFSCredentialsScope.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVUserAccounts.h"
#include "platform/files/RVFileDescriptor.h"
#include "platform/files/RVFileIO.h"
#include "platform/files/RVFileName.h"
#include "platform/files/RVNoFollowPath.h"
#include "platform/logging/RVLogger.h"

#include <QList>
#include <QRandomGenerator>

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One record per line: uid, gid, the folder's bytes in hexadecimal (a folder name may hold any
// byte but "/" and NUL, line feeds too), the temporary's name.
QByteArray record(const QString &folder, const QByteArray &name, uid_t uid, gid_t gid)
{
    // Hexadecimal holds neither a space nor a line feed, so splitting on them is unambiguous: "/a"
    // for 1000:1000 starts the line "1000 1000 2f61 ".
    return QByteArray::number(uid) + ' ' + QByteArray::number(gid) + ' ' + RVFileName::encode(folder).toHex() + ' ' + name + '\n';
}

bool isTemporaryName(const QByteArray &name)
{
    // sizeof counts the closing NUL, hence the - 1: the prefix has 17 characters and a full name
    // 33. As the rest must be hexadecimal digits, an accepted name cannot contain "/" and lead out
    // of its folder.
    if (!name.startsWith(RVRestoreTemporaries::kPrefix) || name.size() != qsizetype(sizeof RVRestoreTemporaries::kPrefix - 1 + 16))
        return false;
    for (qsizetype i = sizeof RVRestoreTemporaries::kPrefix - 1; i < name.size(); ++i)
        if (!std::isxdigit(uchar(name.at(i))))
            return false;
    return true;
}

void removeOne(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4 || !isTemporaryName(fields.at(3)))
        return;
    bool uidOk = false, gidOk = false;
    const uid_t uid = uid_t(fields.at(0).toULong(&uidOk));
    const gid_t gid = gid_t(fields.at(1).toULong(&gidOk));
    const QString folder = RVFileName::decode(QByteArray::fromHex(fields.at(2)));
    if (!uidOk || !gidOk || !folder.startsWith(QLatin1Char('/')))
        return;
    // The recorded group stands in when no account has this uid any more.
    std::vector<gid_t> groups{gid};
    if (const auto account = RVUserAccounts::accountWithUID(uid))
        groups = RVUserAccounts::groupsOfAccount(*account);
    // The scope has to last until the unlink below, so that opening, looking and removing are all
    // done with the account's rights.
    const RVFSCredentialsScope scope(uid, gid, groups);
    if (!scope.isValid())
        return;
    RVNoFollowPath::Options options;
    options.requireTrustedOwner = false;
    const RVFileDescriptor fd = RVNoFollowPath::openFolder(folder, options);
    if (!fd.valid())
        return;
    struct stat st {};
    // The look and the removal both go through the opened folder, so renaming its path in between
    // does not redirect them.
    if (fstatat(fd.get(), fields.at(3).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return;
    if (unlinkat(fd.get(), fields.at(3).constData(), 0) == 0)
        RVLOG_INFO(QStringLiteral("Removed %1/%2 left by a restore that was cut off").arg(folder, QString::fromLatin1(fields.at(3))));
}

} // namespace

RVRestoreTemporaries &RVRestoreTemporaries::sharedInstance()
{
    static RVRestoreTemporaries instance;
    return instance;
}

RVRestoreTemporaries::RVRestoreTemporaries(const QString &path)
    : m_path(path.isEmpty() ? NSCommonRavloLocations::ravloBrevaneSupportFolder() + QStringLiteral("/RestoreTemporaries") : path)
{
}

QByteArray RVRestoreTemporaries::reserve(const QString &folder, uid_t uid, gid_t gid)
{
    QByteArray name(kPrefix);
    // Base 16 drops leading zeros, so 0x2a is padded to "000000000000002a"; a shorter name would
    // fail the length test in isTemporaryName().
    name += QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    const QByteArray line = record(folder, name, uid, gid);
    std::lock_guard guard(m_lock);
    // Opened once for the restores under way (a tree restores thousands of files), closed when
    // the journal is emptied.
    if (!m_journal.valid())
        m_journal.reset(::open(RVFileName::encode(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_journal.valid() || !RVFileIO::writeAll(m_journal.get(), line)) {
        RVLOG_WARN(QStringLiteral("Cannot record the restore's temporary file in %1").arg(m_path));
        // With the descriptor dropped, the next reserve() opens the journal afresh.
        m_journal.reset();
    }
    // Set after a failed write too, since part of the line may have reached the file.
    m_recorded = true;
    return name;
}

void RVRestoreTemporaries::sweep()
{
    std::lock_guard guard(m_lock);
    m_journal.reset();
    QByteArray journal;
    {
        const RVFileDescriptor fd(::open(RVFileName::encode(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) {
            m_recorded = false;
            return;
        }
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
            journal.append(buffer, n);
    }
    for (const QByteArray &line : journal.split('\n'))
        if (!line.isEmpty())
            removeOne(line);
    // O_TRUNC does the emptying as the file is opened; nothing is written through this descriptor.
    const RVFileDescriptor emptied(::open(RVFileName::encode(m_path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    m_recorded = false;
}

void RVRestoreTemporaries::forget()
{
    std::lock_guard guard(m_lock);
    // The flag starts out true, so the first call truncates whatever an earlier run left; further
    // calls with no reserve() in between do not touch the disk.
    if (!m_recorded)
        return;
    m_journal.reset();
    const RVFileDescriptor fd(::open(RVFileName::encode(m_path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    m_recorded = false;
}
