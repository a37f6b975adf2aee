#include "kit/filemanagers/RVSharedFolderListing.h"

RViDiskSession::Result RVSharedFolderListing::list(const QString &folder, const Lister &lister, Items *items)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Folder &state = m_folders[folder];
    ++state.askers;
    // The first listing to begin from now on: the next one, whether one is under way or not.
    const uint64_t wanted = state.begun + 1;
    while (state.ended < wanted) {
        if (state.begun == state.ended) {
            // None is under way: this thread lists, for itself and whoever asks meanwhile.
            state.begun = wanted;
            lock.unlock();
            Items listed;
            RViDiskSession::Result result = RViDiskSession::Result::Failed;
            try {
                result = lister(&listed);
            } catch (...) {
                result = RViDiskSession::Result::Failed;
            }
            lock.lock();
            state.ended = state.begun;
            state.result = result;
            state.items = std::move(listed);
            m_ended.notify_all();
            break;
        }
        m_ended.wait(lock);
    }
    // A listing begun later than the one wanted serves as well (it shows no less).
    const RViDiskSession::Result result = state.result;
    if (result == RViDiskSession::Result::Done)
        *items = state.items;
    if (--state.askers == 0)
        m_folders.erase(folder);
    return result;
}

int RVSharedFolderListing::askers(const QString &folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_folders.find(folder);
    return found == m_folders.end() ? 0 : found->second.askers;
}
