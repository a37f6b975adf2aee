#pragma once
// Keeps the listings of a folder and the renames and removals within it apart: while one of a
// folder's listings is asked for, nothing in it is renamed or removed through the same account,
// and the other way round. Listings go side by side, and so do changes; each kind waits for the
// other to end, and a listing that waits goes before the changes that come after it (so that a
// stream of uploads into a folder never keeps its listing waiting).
// (A server's WebDAV module has been seen to fail, and its worker to die, when a folder was
// listed while another connection renamed a file in it.) Safe to use from several threads.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>

class RVFolderGate {
public:
    enum class Use { Listing, Change };

    // Holds the folder for one use while it lives.
    class Pass {
    public:
        Pass(RVFolderGate &gate, const QString &folder, Use use);
        ~Pass();
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        RVFolderGate &m_gate;
        QString m_folder;
        Use m_use;
    };

private:
    struct Traffic {
        int listings = 0;
        int changes = 0;
        int waitingListings = 0;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, Traffic> m_folders;
};
