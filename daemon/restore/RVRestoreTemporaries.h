#pragma once
// The temporary files restores write beside the files they put back. Each has a name of its own
// (".ravlo-restoring-" and 16 hexadecimal digits) that is recorded, with its folder and the
// account it belongs to, in a journal of the daemon's before the file is made. A restore that is
// cut off (the daemon killed, the machine stopped) leaves its temporary behind; the next start
// removes every recorded one that is still there, and only those: a name in the journal, in its
// folder, reached without a link and with its account's rights, that is not a folder. While no
// restore is under way the journal is emptied.

#include "platform/files/RVFileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <mutex>

#include <sys/types.h>

class RVRestoreTemporaries {
public:
    static constexpr char kPrefix[] = ".ravlo-restoring-";

    static RVRestoreTemporaries &sharedInstance();
    // The daemon's journal, or `path` (tests).
    explicit RVRestoreTemporaries(const QString &path = QString());

    // A fresh temporary name in `folder` (absolute), recorded before the file exists; the file
    // will belong to `uid`:`gid`.
    QByteArray reserve(const QString &folder, uid_t uid, gid_t gid);
    // Removes the recorded temporaries that are still there, then empties the journal.
    void sweep();
    // Empties the journal: call only while no restore is under way.
    void forget();

private:
    QString m_path;
    std::mutex m_lock;
    RVFileDescriptor m_journal; // open for appending while restores record temporaries
    bool m_recorded = true; // the journal may hold records (it does not after forget())
};
