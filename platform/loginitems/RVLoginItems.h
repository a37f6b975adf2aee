#pragma once
// Programs started at every user's login, kept as XDG autostart entries: one desktop entry
// "<id>.desktop" per program in the autostart folder for all users ("/etc/xdg/autostart" below
// the machine root). Entries are written as root in that shared folder, so the folder is opened
// without following links, an entry is written to a temporary name and renamed into place, and
// a link planted at the entry's name is refused and left as it is.

#include <QString>

namespace RVLoginItems {

enum class Status {
    Added,        // the entry was written
    AlreadyThere, // an identical entry was there already (nothing written)
    Removed,
    Missing,      // nothing to remove
    Failed
};

struct Result {
    Status status = Status::Failed;
    QString error;
    bool ok() const { return status != Status::Failed; }
};

// "<root>/etc/xdg/autostart".
QString autostartFolder(const QString &machineRoot);

// The desktop entry that starts `program` (an absolute path) for the program `id`.
// Empty when the path cannot be written into an entry (not absolute, control characters).
QByteArray entryContent(const QString &id, const QString &name, const QString &program);

// Makes sure the entry of `id` exists with this content. `program` must be an executable
// regular file (links to one are accepted) that only root can change: it and every folder above
// it (and above where a link leads) belong to root and others may not write them.
Result add(const QString &folder, const QString &id, const QString &name, const QString &program);

// Removes the entry of `id` (a file or a planted link at its name; never a folder).
Result remove(const QString &folder, const QString &id);

// True when the entry of `id` is a regular file.
bool exists(const QString &folder, const QString &id);

} // namespace RVLoginItems
