/*
 * Reads, updates and writes the per-user list of authorized accounts as a property list. The three
 * steps are separate: merged() works only in memory, so a caller reads, merges and then writes the
 * whole list back.
 */
#include "RVFlickrAccountsFile.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kUserName = QStringLiteral("UserName");
const QString kUserID = QStringLiteral("UserID");
const QString kToken = QStringLiteral("flickrToken");

} // namespace

QString RVFlickrAccountsFile::defaultPath()
{
    QString path = NSCommonRavloLocations::ravloBrevaneUserFlickrTokensPlistPath();
    // Only the tilde is replaced: "~/x" becomes the home path followed by "/x".
    if (path.startsWith(QLatin1Char('~')))
        path = QDir::homePath() + path.mid(1);
    return path;
}

QList<RVFlickrAccountsFile::Account> RVFlickrAccountsFile::read(const QString &path)
{
    PropertyList::ReadLimits limits;
    // A file larger than 1 MiB is not taken as an accounts list.
    limits.maxBytes = 1024 * 1024;
    QList<Account> accounts;
    for (const QVariant &element : PlistValue::toArray(PropertyList::readFile(path, limits))) {
        const RVDictionary dict = PlistValue::toDictionary(element);
        Account account{PlistValue::toString(dict.value(kUserName)), PlistValue::toString(dict.value(kUserID)),
                        PlistValue::toString(dict.value(kToken))};
        // An element without a token is kept; only the name and the id are required.
        if (account.userName.isEmpty() || account.userID.isEmpty())
            continue;
        accounts.append(account);
    }
    return accounts;
}

QList<RVFlickrAccountsFile::Account> RVFlickrAccountsFile::merged(QList<Account> accounts, const Account &account)
{
    for (Account &existing : accounts) {
        // The screen name is the key. The whole element is replaced in place, id and token
        // included, so the order of the list stays.
        if (existing.userName == account.userName) {
            existing = account;
            return accounts;
        }
    }
    accounts.append(account);
    return accounts;
}

bool RVFlickrAccountsFile::write(const QString &path, const QList<Account> &accounts, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("cannot create the folder of the accounts file");
        return false;
    }
    // Closed to other users before the tokens are written into it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    RVArray list;
    for (const Account &account : accounts)
        list.append(RVDictionary{{kUserName, account.userName}, {kUserID, account.userID}, {kToken, account.token}});
    return PropertyList::writeFileAtomically(path, list, 0600, error);
}
