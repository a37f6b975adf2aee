/*
 * Counts listings and changes per folder under one mutex; the constructor of a Pass blocks until
 * the other kind has ended, and its destructor gives the folder back. A thread must not ask for
 * the other kind on a folder it already holds, or it waits for itself.
 */
#include "kit/filemanagers/RVFolderGate.h"

RVFolderGate::Pass::Pass(RVFolderGate &gate, const QString &folder, Use use)
    : m_gate(gate)
    , m_folder(folder)
    , m_use(use)
{
    std::unique_lock<std::mutex> lock(gate.m_mutex);
    if (use == Use::Listing) {
        // Counted before the wait, so that later changes see it and hold back; it also keeps the
        // entry from being erased meanwhile.
        ++gate.m_folders[folder].waitingListings;
        gate.m_changed.wait(lock, [&] { return gate.m_folders[folder].changes == 0; });
        Traffic &traffic = gate.m_folders[folder];
        --traffic.waitingListings;
        ++traffic.listings;
        return;
    }
    gate.m_changed.wait(lock, [&] {
        const auto found = gate.m_folders.constFind(folder);
        return found == gate.m_folders.constEnd() || (found->listings == 0 && found->waitingListings == 0);
    });
    ++gate.m_folders[folder].changes;
}

RVFolderGate::Pass::~Pass()
{
    {
        std::lock_guard<std::mutex> lock(m_gate.m_mutex);
        const auto found = m_gate.m_folders.find(m_folder);
        if (found != m_gate.m_folders.end()) {
            --(m_use == Use::Listing ? found->listings : found->changes);
            if (found->listings == 0 && found->changes == 0 && found->waitingListings == 0)
                m_gate.m_folders.erase(found);
        }
    }
    m_gate.m_changed.notify_all();
}
