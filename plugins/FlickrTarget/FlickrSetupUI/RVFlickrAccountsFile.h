#pragma once
// The accounts of the first photo service that were authorized on this computer, kept per user
// in "FlickrTokens.plist": a list of {"UserName", "UserID", "flickrToken"}. Elements without a
// screen name or an account id are dropped when the file is read; one element per screen name.
// The file holds tokens, so it is written whole, atomically, readable by its owner only, in a
// folder of the owner's only.

#include "platform/values/PlistValue.h"

#include <QList>
#include <QString>

class RVFlickrAccountsFile {
public:
    struct Account {
        QString userName;
        QString userID;
        QString token;
    };

    // The per-user file (tilde expanded).
    static QString defaultPath();

    // The complete elements of the file; empty when it is missing or cannot be read.
    static QList<Account> read(const QString &path);
    // `accounts` with the element of `account`'s screen name replaced, or `account` appended.
    static QList<Account> merged(QList<Account> accounts, const Account &account);
    // Writes the list whole; false (with `error`) when it could not be written.
    static bool write(const QString &path, const QList<Account> &accounts, QString *error = nullptr);
};
