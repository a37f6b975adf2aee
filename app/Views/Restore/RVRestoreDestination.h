#pragma once
// Where restored files go, and the checks made before: the numbered restore folder of the day
// on the Desktop (made exclusively, so two restores never share one), the write test of a
// chosen folder (a new file of a unique name, never an existing file, never through a link),
// and the backed-up home folders among checked items.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

class RVTreeFolderItem;

namespace RVRestoreDestination {

enum Kind { OriginalLocation = 1, CurrentUser = 2, Desktop = 3, NewFolder = 4 };

// "Restore 080304-" for 4 March 2008.
QString desktopFolderPrefix(const QDate &day);
// The highest N of the entries "<prefix>N" of `names`, 0 without one.
int highestDesktopFolderNumber(const QStringList &names, const QString &prefix);
// Makes "<parent>/<prefix>N" with N one above the highest present (the parent is made when
// missing); empty with `error` set when no folder could be made.
QString createDesktopRestoreFolder(const QString &parent, const QDate &day, QString *error = nullptr);
// The parent of the Desktop restore folders: "<Desktop>/Sorvane Restore".
QString desktopRestoreParent();

// True when a file can be made in `folder`: a new file of a unique name is made exclusively
// (never following a link) and removed again; nothing that was there is touched.
bool isWritableFolder(const QString &folder);

// The account names whose home folders (below `homeBase`, e.g. "/home") are among the
// checked top nodes; `askDaemon` is set when a checked node stands for all of them unlisted.
QStringList homeFolderNames(const QList<RVTreeFolderItem *> &checkedRoots, const QString &homeBase, bool *askDaemon);

// The user logged in now, and the folder that holds the home folders (the parent of theirs).
QString consoleUserName();
QString homeBase();

} // namespace RVRestoreDestination
