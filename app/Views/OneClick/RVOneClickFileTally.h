#pragma once
// The one-click offer's count of what it would back up: the assistant's file tally
// (RVFileTally), which counts on its own threads and leaves the totals in the filters.

#include "app/Views/OneClick/RVOneClickBackupViewController.h"
#include "app/Views/Setup/RVFileTally.h"

class RVOneClickFileTally : public RVOneClickBackupViewController::Tally {
public:
    void setSkippedFolders(const QStringList &folders) override { m_tally.setSkippedFolders(folders); }
    void setInclusions(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions) override
    {
        m_tally.setInclusionsAndExclusions(inclusions, exclusions);
    }
    bool isScanning() const override { return m_tally.isScanning(); }
    void stopAllTallyJobs() override { m_tally.stopAllTallyJobs(); }

private:
    RVFileTally m_tally;
};
