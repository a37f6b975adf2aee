#include "app/Views/Setup/RVFileTally.h"

#include <algorithm>

RVFileTally::~RVFileTally()
{
    stopAllTallyJobs();
}

void RVFileTally::setSkippedFolders(const QStringList &folders)
{
    m_skipped = folders;
}

QStringList RVFileTally::skippedFolders() const
{
    return RVFileTallyJob::defaultSkippedFolders() + m_skipped;
}

bool RVFileTally::sameFilters(const RVBackupFilterArray &a, const RVBackupFilterArray &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i] || !b[i] || !a[i]->isEqual(*b[i]))
            return false;
    return true;
}

bool RVFileTally::containsInclusion(const RVBackupFilterPtr &filter) const
{
    return bool(cachedInclusionForInclusion(filter));
}

RVBackupFilterPtr RVFileTally::cachedInclusionForInclusion(const RVBackupFilterPtr &inclusion) const
{
    if (!inclusion)
        return nullptr;
    for (const auto &known : m_inclusions)
        if (known->isEqual(*inclusion))
            return known;
    return nullptr;
}

void RVFileTally::setInclusionsAndExclusions(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions)
{
    if (sameFilters(m_exclusions, exclusions)) {
        setInclusions(inclusions);
        return;
    }
    stopAllTallyJobs();
    m_inclusions.clear();
    for (const auto &f : inclusions)
        if (f && !containsInclusion(f))
            m_inclusions.push_back(f);
    m_exclusions = exclusions;
    restart();
}

void RVFileTally::setInclusions(const RVBackupFilterArray &inclusions)
{
    RVBackupFilterArray added;
    for (const auto &f : inclusions) {
        if (!f || containsInclusion(f))
            continue;
        bool twice = false;
        for (const auto &a : added)
            twice = twice || a->isEqual(*f);
        if (!twice)
            added.push_back(f);
    }
    for (const auto &f : added) {
        f->fileTallyReset();
        m_inclusions.push_back(f);
    }
    createOneTallyJob(added);
}

void RVFileTally::replaceInclusion(const RVBackupFilterPtr &inclusion)
{
    if (!inclusion)
        return;
    m_inclusions.erase(std::remove_if(m_inclusions.begin(), m_inclusions.end(),
                                      [&](const RVBackupFilterPtr &f) { return f->isEqual(*inclusion); }),
                       m_inclusions.end());
    setInclusions({inclusion});
}

void RVFileTally::setExclusions(const RVBackupFilterArray &exclusions)
{
    if (sameFilters(m_exclusions, exclusions))
        return;
    stopAllTallyJobs();
    m_exclusions = exclusions;
    restart();
}

void RVFileTally::restart()
{
    for (const auto &f : m_inclusions)
        f->fileTallyReset();
    for (const auto &f : m_exclusions)
        if (f)
            f->fileTallyReset();
    // Finished jobs hold nothing worth keeping.
    m_jobs.clear();
    createOneTallyJob(m_inclusions);
}

void RVFileTally::createOneTallyJob(const RVBackupFilterArray &inclusions)
{
    if (inclusions.empty())
        return;
    auto job = RVFileTallyJob::fileTallyJobWithInclusions(inclusions, m_exclusions, skippedFolders());
    job->start();
    m_jobs.push_back(std::move(job));
}

bool RVFileTally::isScanning() const
{
    for (const auto &job : m_jobs)
        if (job->isScanning())
            return true;
    return false;
}

void RVFileTally::stopAllTallyJobs()
{
    for (const auto &job : m_jobs)
        job->stop();
    for (const auto &job : m_jobs)
        job->waitToFinish();
}
