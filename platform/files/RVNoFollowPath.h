#pragma once
// Walking and changing fixed folders without ever following a link: every component of a path
// is opened relative to its parent with O_NOFOLLOW, so a link planted anywhere on the way (or in
// place of the last name) is met as a link and refused instead of being followed somewhere else.
// Meant for programs that run as root over folders whose names they know in advance.

#include "platform/files/RVFileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace RVNoFollowPath {

struct Options {
    // Create missing folders (mode `createMode`) on the way.
    bool create = false;
    mode_t createMode = 0755;
    // Every folder on the way must belong to root or to this process's effective user.
    bool requireTrustedOwner = true;
};

// Opens the folder at the absolute path `path`, component by component from "/". An invalid
// descriptor (and `error` set) when a component is missing, a link, not a folder or (with
// requireTrustedOwner) owned by another account, or when the path holds "." or "..".
RVFileDescriptor openFolder(const QString &path, const Options &options, QString *error = nullptr);
inline RVFileDescriptor openFolder(const QString &path, QString *error = nullptr)
{
    return openFolder(path, Options{}, error);
}

struct BeneathOptions {
    // Make the missing folders on the way, the last name included (for opening a folder), with
    // mode `createMode` less the umask.
    bool create = false;
    mode_t createMode = 0777;
    // Give each folder made to `uid`:`gid`, through its own descriptor.
    bool changeOwner = false;
    uid_t uid = 0;
    gid_t gid = 0;
    // Receives the index of the name that failed among the path's names (-1 when none did).
    qsizetype *failedAt = nullptr;
};

// Opens `relative` (a path below the open folder `root`, components separated by "/") with
// `flags` (O_NOFOLLOW is added), refusing a link anywhere on the way and any step out of
// `root`. An empty path opens `root` itself again. -1 with errno set on failure.
int openBeneath(int root, const QByteArray &relative, int flags, const BeneathOptions &options);
inline int openBeneath(int root, const QByteArray &relative, int flags)
{
    return openBeneath(root, relative, flags, BeneathOptions{});
}

// True when `name` is one plain path component: not empty, not "." or "..", no "/" and no NUL.
bool isPlainName(const QByteArray &name);

enum class RemoveResult { Removed, Missing, Failed };

// Removes the entry `name` of the open folder `folder`: a file or a link is unlinked (a link
// is never followed), a folder is emptied depth first and removed. A folder on another file
// system than `folder` (a mount point) is left alone and reported as a failure.
RemoveResult removeTree(int folder, const QByteArray &name, QString *error = nullptr);

// Removes the entry `name` of `folder` only when it is not a folder (a file or a link).
RemoveResult removeFile(int folder, const QByteArray &name, QString *error = nullptr);

// Writes `content` as `name` in `folder`: a fresh temporary file created exclusively, flushed,
// given `mode`, then renamed over `name`. When `refuseLink` is set and `name` is a link now,
// nothing is written and the result is false.
bool writeFileAtomically(int folder, const QByteArray &name, const QByteArray &content, mode_t mode,
                         bool refuseLink, QString *error = nullptr);

} // namespace RVNoFollowPath
