#pragma once
// Keeps the listings of a folder and the renames within it apart: while one of a folder's
// listings is asked for, nothing in it is renamed through the same account, and the other way
// round. Listings go side by side, and so do renames; each kind waits for the other to end.
// (A server's WebDAV module has been seen to fail, and its worker to die, when a folder was
// listed while another connection renamed a file in it.) Safe to use from several threads.

#include <QHash>
#include <QString>

#include <condition_variable>
#include <mutex>

class RVFolderGate {
public:
    enum class Use { Listing, Rename };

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
        int renames = 0;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QHash<QString, Traffic> m_folders;
};
