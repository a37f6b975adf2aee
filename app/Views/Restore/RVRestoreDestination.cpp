/*
 * Picks and prepares the place that restored files go to. createDesktopRestoreFolder takes the
 * highest number already used for the day and claims the next free one, while isWritableFolder
 * tries a chosen folder out. homeFolderNames works out from the checked nodes which accounts are
 * concerned, comparing paths part by part with a base such as the one homeBase gives. Failures
 * come back as empty or false results, not as exceptions thrown here.
 */
#include "app/Views/Restore/RVRestoreDestination.h"

#include "app/Views/Restore/RVTreeFolderItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVRestoreDestination {

QString desktopFolderPrefix(const QDate &day)
{
    return QStringLiteral("Restore %1-").arg(day.toString(QStringLiteral("yyMMdd")));
}

int highestDesktopFolderNumber(const QStringList &names, const QString &prefix)
{
    // Starting at 0 makes the first folder of a day number 1. Names with anything but a number
    // after the prefix are passed over, and gaps are not filled: 1, 4 and "4 copy" give 4.
    int highest = 0;
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        const int n = name.mid(prefix.size()).trimmed().toInt(&ok, 10);
        if (ok && n > highest)
            highest = n;
    }
    return highest;
}

QString desktopRestoreParent()
{
    // The location can be empty, in which case the usual folder below the home folder is used. The
    // path is only composed here; createDesktopRestoreFolder makes it.
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
    return desktop + QStringLiteral("/Sorvane Restore");
}

QString createDesktopRestoreFolder(const QString &parent, const QDate &day, QString *error)
{
    if (!QDir().mkpath(parent)) {
        if (error)
            *error = QStringLiteral("cannot make %1").arg(parent);
        return {};
    }
    const QString prefix = desktopFolderPrefix(day);
    // Files and hidden entries are listed too, since they take up a name just as a folder does.
    int n = highestDesktopFolderNumber(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), prefix);
    // When 2 is the highest number, 3 is tried first, and 4 if 3 has been taken since the listing.
    // The limit ends the search after 100 taken names.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = parent + QLatin1Char('/') + prefix + QString::number(++n);
        // Exclusive: a folder that appeared meanwhile (another restore) is never shared.
        if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
            return path;
        // Only a taken name is worth another try; an error such as a missing permission would meet
        // the next number as well.
        if (errno != EEXIST) {
            if (error)
                *error = QString::fromLocal8Bit(strerror(errno));
            return {};
        }
    }
    if (error)
        *error = QStringLiteral("no free folder name");
    return {};
}

// Making a real file also finds what permission bits do not show, such as a read-only file system.
bool isWritableFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString path = folder + QStringLiteral("/.dummy_ravlo_file.")
                             + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name.constData());
            return true;
        }
        // A name that is already taken says nothing about the folder, so another random one is
        // tried, up to ten times.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

QStringList homeFolderNames(const QList<RVTreeFolderItem *> &checkedRoots, const QString &homeBase, bool *askDaemon)
{
    // Comparing whole parts keeps "/home2" from passing for something below "/home".
    const QStringList base = QDir::cleanPath(homeBase).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList names;
    const auto addUnique = [&names](const QString &n) {
        if (!n.isEmpty() && !names.contains(n))
            names.append(n);
    };
    // An empty list of children does not tell which homes are meant, so the question is left to
    // the daemon. askDaemon is written without a test and must not be null.
    const auto checkedChildNames = [&](RVTreeFolderItem *node) {
        const QList<RVTreeFolderItem *> kids = node->children();
        if (kids.isEmpty()) {
            *askDaemon = true;
            return;
        }
        for (RVTreeFolderItem *kid : kids)
            if (kid->isSelected())
                addUnique(RVTreeFolderItem::lastPathComponent(kid->relativePath()));
    };
    *askDaemon = false;
    for (RVTreeFolderItem *root : checkedRoots) {
        const QStringList parts = QDir::cleanPath(root->fullPath()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // With the base "/home", the root "/home/u1/docs" has the parts home, u1 and docs, and the
        // part just behind the base, u1, is the account.
        if (parts.size() > base.size() && parts.mid(0, base.size()) == base) {
            addUnique(parts[base.size()]);
            continue;
        }
        if (parts == base) {
            checkedChildNames(root);
            continue;
        }
        // A folder above the home folders: follow the checked path down to them.
        if (base.mid(0, parts.size()) == parts) {
            // For the root "/" and the base "/home" the walk starts at part 0 and looks for a
            // checked child named home. Without one, node becomes null and this root adds no
            // names.
            RVTreeFolderItem *node = root;
            for (int i = int(parts.size()); node && i < base.size(); ++i) {
                RVTreeFolderItem *next = nullptr;
                const QList<RVTreeFolderItem *> kids = node->children();
                if (kids.isEmpty()) {
                    *askDaemon = true;
                    break;
                }
                for (RVTreeFolderItem *kid : kids)
                    if (kid->isSelected() && RVTreeFolderItem::lastPathComponent(kid->relativePath()) == base[i])
                        next = kid;
                node = next;
            }
            if (node && node != root && !*askDaemon)
                checkedChildNames(node);
            else if (node == root && base.size() == parts.size())
                checkedChildNames(root);
        }
    }
    return names;
}

QString consoleUserName()
{
    const passwd *pw = ::getpwuid(::getuid());
    // An account without an entry in the user database falls back on the environment.
    return pw ? QString::fromLocal8Bit(pw->pw_name) : qEnvironmentVariable("USER");
}

QString homeBase()
{
    const passwd *pw = ::getpwuid(::getuid());
    const QString home = pw ? QString::fromLocal8Bit(pw->pw_dir) : QDir::homePath();
    // "/home/u1" gives "/home". Cleaning first drops a trailing slash, with which path() would
    // return the home folder itself.
    const QString parent = QFileInfo(QDir::cleanPath(home)).path();
    return parent.isEmpty() ? QStringLiteral("/") : parent;
}

} // namespace RVRestoreDestination
