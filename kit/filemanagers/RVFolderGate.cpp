#include "kit/filemanagers/RVFolderGate.h"

RVFolderGate::Pass::Pass(RVFolderGate &gate, const QString &folder, Use use)
    : m_gate(gate)
    , m_folder(folder)
    , m_use(use)
{
    std::unique_lock<std::mutex> lock(gate.m_mutex);
    gate.m_changed.wait(lock, [&] {
        const auto found = gate.m_folders.constFind(folder);
        if (found == gate.m_folders.constEnd())
            return true;
        return use == Use::Listing ? found->renames == 0 : found->listings == 0;
    });
    Traffic &traffic = gate.m_folders[folder];
    ++(use == Use::Listing ? traffic.listings : traffic.renames);
}

RVFolderGate::Pass::~Pass()
{
    {
        std::lock_guard<std::mutex> lock(m_gate.m_mutex);
        const auto found = m_gate.m_folders.find(m_folder);
        if (found != m_gate.m_folders.end()) {
            --(m_use == Use::Listing ? found->listings : found->renames);
            if (found->listings == 0 && found->renames == 0)
                m_gate.m_folders.erase(found);
        }
    }
    m_gate.m_changed.notify_all();
}
