/*
 * Looks accounts up in the system's user database and uses their home folders to move paths
 * between accounts. Both lookups share one buffer helper and one converter, and nothing is cached,
 * so each call sees the database as it is then. pathInHomeOfUser joins the parts: it finds both
 * accounts, cuts the source home off the cleaned path and puts the rest behind the target's home.
 */
#include "kit/Utils/RVUserAccounts.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// The strings in pw point into the caller's buffer, so this must run while that buffer is alive. A
// null pw is how the lookup reports that no such account exists.
std::optional<RVUserAccounts::Account> fromPasswd(const struct passwd *pw)
{
    if (!pw)
        return std::nullopt;
    RVUserAccounts::Account account;
    account.name = QString::fromUtf8(pw->pw_name);
    account.uid = pw->pw_uid;
    account.gid = pw->pw_gid;
    // Cleaning drops a trailing slash, which below() relies on: "/home/ann/" becomes "/home/ann".
    account.home = QDir::cleanPath(RVFileName::decode(pw->pw_dir));
    return account;
}

std::vector<char> passwdBuffer()
{
    // sysconf returns -1 when the system names no size; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? size_t(size) : 16384);
}

// The rest of `path` below `home` ("" for the home itself), or nullopt when not inside it.
std::optional<QString> below(const QString &path, const QString &home)
{
    // A home of "/" would contain every absolute path, so it counts as no home.
    if (home.isEmpty() || home == QLatin1String("/"))
        return std::nullopt;
    if (path == home)
        return QString();
    // The character after the prefix must be a slash, or "/home/anna" would count as inside
    // "/home/ann". It exists, because an equal path has already returned.
    if (path.startsWith(home) && path.at(home.size()) == QLatin1Char('/'))
        return path.mid(home.size());
    return std::nullopt;
}

} // namespace

std::optional<RVUserAccounts::Account> RVUserAccounts::accountWithName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    std::vector<char> buffer = passwdBuffer();
    struct passwd pw {};
    struct passwd *result = nullptr;
    const QByteArray encoded = name.toUtf8();
    if (getpwnam_r(encoded.constData(), &pw, buffer.data(), buffer.size(), &result) != 0)
        return std::nullopt;
    return fromPasswd(result);
}

std::optional<RVUserAccounts::Account> RVUserAccounts::accountWithUID(uid_t uid)
{
    std::vector<char> buffer = passwdBuffer();
    struct passwd pw {};
    struct passwd *result = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result) != 0)
        return std::nullopt;
    return fromPasswd(result);
}

std::vector<gid_t> RVUserAccounts::groupsOfAccount(const Account &account)
{
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const QByteArray name = account.name.toUtf8();
    // When the array is too small the call fails and leaves the needed number in count, so the
    // second try has room.
    if (getgrouplist(name.constData(), account.gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(name.constData(), account.gid, groups.data(), &count) < 0)
            return {account.gid};
    }
    // On success count is the number of groups written: with 3 groups, the 32 slots shrink to 3.
    groups.resize(size_t(count));
    return groups;
}

QString RVUserAccounts::pathInHomeOfUser(const QString &path, const QString &srcUser, const QString &user)
{
    const std::optional<Account> source = accountWithName(srcUser);
    const std::optional<Account> target = accountWithName(user);
    if (!source || !target || target->home.isEmpty() || target->home == QLatin1String("/"))
        return QString();
    // Resolves ".." before the comparison, so "/home/ann/../bob" is not taken as lying in ann's
    // home.
    const QString clean = QDir::cleanPath(path);
    std::optional<QString> rest = below(clean, source->home);
    if (!rest)
        rest = below(clean, QStringLiteral("/Users/") + srcUser);
    if (!rest)
        return QString();
    // The rest starts with a slash or is empty: "/Users/ann/Docs" becomes "/home/bob/Docs", and
    // "/Users/ann" becomes "/home/bob".
    return target->home + *rest;
}

bool RVUserAccounts::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
