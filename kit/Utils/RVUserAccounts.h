#pragma once
// The accounts of this machine as restores and the application see them: ids, home folders
// and the move of a path from one account's home folder into another's.
//
// Paths kept by old backups name homes as "/Users/<name>"; on this system a home is wherever
// the account database says. Both forms of the source account's home are recognised; the
// result always lies in the receiving account's real home folder.

#include <QString>

#include <sys/types.h>

#include <optional>
#include <vector>

class RVUserAccounts {
public:
    struct Account {
        QString name;
        uid_t uid = 0;
        gid_t gid = 0;
        QString home;
    };

    static std::optional<Account> accountWithName(const QString &name);
    static std::optional<Account> accountWithUID(uid_t uid);
    // The account's primary group followed by its supplementary groups.
    static std::vector<gid_t> groupsOfAccount(const Account &account);

    // `path` moved from `srcUser`'s home folder into `user`'s. A null string when either
    // account is unknown or the path is not inside the source account's home (as it is on
    // this machine, or as "/Users/<srcUser>").
    static QString pathInHomeOfUser(const QString &path, const QString &srcUser, const QString &user);

    // True for a single plain component: not empty, not "." or "..", no "/" and no NUL.
    static bool isPlainName(const QString &name);
};
