#pragma once
// The folders a restore step writes into, each opened once for the step instead of once per
// file: the files of a tree lie in a few folders, and opening one by its full path (or making
// it) costs more than the rest of a small file's placing.
//
// Folders are opened as the receiving account and kept under that account, so one account never
// gets another's folder. A folder is kept as a target only once the account was found allowed to
// write in it; the folders entered on the way to a new one are kept as places to make the next
// new folders in (the kernel checks the account's rights there). Kept folders are closed when the object goes (the end of the step), never held
// longer: a folder kept open holds its volume busy. Safe on several threads at once.

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

#include <sys/types.h>

class RVFileDescriptor;

class RVRestoreTargetFolders {
public:
    enum class Use { Target, Parent };
    // The folder opened before for this account and use (a target serves as a parent too), or null.
    std::shared_ptr<const RVFileDescriptor> find(uid_t account, const QString &folder, Use use) const;
    // Keeps `opened` for the folder; when another thread kept one for the use meanwhile, that
    // one is answered (and `opened` closed once its holders let it go).
    std::shared_ptr<const RVFileDescriptor> keep(uid_t account, const QString &folder, Use use,
                                                 std::shared_ptr<const RVFileDescriptor> opened);

private:
    struct Kept {
        std::shared_ptr<const RVFileDescriptor> folder;
        bool isTarget = false;
    };
    static QString key(uid_t account, const QString &folder);

    mutable std::mutex m_lock;
    QHash<QString, Kept> m_folders;
};
