#pragma once
// What the assistant and the change-files sheet need of a view that chooses what a plan backs
// up: the general selection (RVSelectItemsToBackupController) and the photo selections answer
// it. The host embeds the view, hands in the plan's filters and the destination's free space,
// calls startStatistics() once, and before it reads the result or goes away stopFileTally()
// and close().

#include "kit/Filters/RVBackupFilter.h"

#include <QStringList>

class QWidget;

class RVItemSelectionController {
public:
    virtual ~RVItemSelectionController() = default;

    virtual QWidget *selectItemsToBackupView() = 0;
    virtual void startStatistics() = 0;
    virtual void setInclusions(const RVBackupFilterArray &inclusions) = 0;
    virtual void setExclusions(const RVBackupFilterArray &exclusions) = 0;
    // Free bytes on the destination; -1 when unknown.
    virtual void setDiskFreeSize(qint64 bytes) = 0;
    virtual RVBackupFilterArray inclusions() const = 0;
    virtual RVBackupFilterArray exclusions() const = 0;
    // Folders never counted (the destination's own folder).
    virtual void setSkippedFolders(const QStringList &folders) { (void)folders; }
    virtual void stopFileTally() = 0;
    virtual void close() = 0;
};
