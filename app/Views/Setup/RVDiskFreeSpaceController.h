#pragma once
// The free-space gauge of a selection: how much the selection needs against the destination's
// free space, with half and full marks. An unknown free space (-1) shows as unknown, never as
// a full disk.

#include "kit/Filters/RVBackupFilter.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QStackedWidget;

class RVDiskFreeSpaceController : public QWidget {
    Q_OBJECT
public:
    explicit RVDiskFreeSpaceController(QWidget *parent = nullptr);

    void setDiskFreeSize(qint64 bytes);
    qint64 diskFreeSize() const { return m_diskFreeSize; }
    void setRequiredSize(qint64 bytes);
    qint64 requiredSize() const { return m_requiredSize; }
    // Sums the sizes and file counts of the active filters and shows the sum.
    void updateRequiredSize(const RVBackupFilterArray &inclusions);

    // "diskFreeSpace" or "noDiskFreeSpace".
    QString currentPage() const;
    QProgressBar *levelIndicator() const { return m_level; }
    QLabel *halfSizeLabel() const { return m_half; }
    QLabel *fullSizeLabel() const { return m_full; }
    // 0 normal, 1 warning (at 90 % of the free space), 2 critical (99 %).
    int level() const;

    static QString dataSizeToString(qint64 bytes);

private:
    void refresh();

    qint64 m_diskFreeSize = 262144000;
    qint64 m_requiredSize = 0;
    QStackedWidget *m_tabView;
    QProgressBar *m_level;
    QLabel *m_half;
    QLabel *m_full;
    QLabel *m_required;
};
