#pragma once
// Counts, in the background, the files and bytes each photo source would send: for a folder
// source the picture files below it that its group accepts (never through a link, never in
// /proc, /sys or /dev), for the photo library the pictures of its active albums that its group
// accepts (each file once, however many albums hold it; movies, other file types and missing
// files left out). Results are kept by the source group's content, so setting the same sources
// again reuses what was counted; nothing here touches a widget.

#include "kit/Filters/RVBackupFilter.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <memory>

class RVPhotoSourceTally : public QObject {
    Q_OBJECT
public:
    struct Count {
        qint64 files = 0;
        qint64 bytes = 0;
        bool done = false;
    };

    explicit RVPhotoSourceTally(QObject *parent = nullptr);
    ~RVPhotoSourceTally() override;

    // Starts counting each group not counted yet in this form.
    void setInclusions(const RVBackupFilterArray &groups);
    // The count of a group of the last list (zero and not done while it runs).
    Count countFor(const RVBackupFilterPtr &group) const;
    bool isScanning() const;
    // Stops every running count (their partial results are dropped).
    void stopAllTallyJobs();

    // The key a group is counted under: its whole dictionary form.
    static QString signatureOf(const RVBackupFilterPtr &group);
    // The work of one count, on the calling thread (public for the benchmarks and tests).
    static Count countGroup(const RVBackupFilterPtr &group, const std::atomic<bool> &stop);

Q_SIGNALS:
    void updated();

private:
    QHash<QString, Count> m_counts;
    QHash<QString, QString> m_signatureOfInstance;
    std::shared_ptr<std::atomic<bool>> m_stop;
    int m_running = 0;
};
