#pragma once
// The photo sources of a plan on the second site, which takes JPEG files only: a flat list of
// sources, starting with the inclusions of the site's smart picks ("ShutterflySmartPicks").

#include "RVSelectPhotoSourcesController.h"

class RVSelectItemsForShutterflyController : public RVSelectPhotoSourcesController {
    Q_OBJECT
public:
    static RVSelectItemsForShutterflyController *selectItemsForShutterflyController(QObject *parent = nullptr);
    explicit RVSelectItemsForShutterflyController(QObject *parent = nullptr);

protected:
    void fillRow(QTreeWidgetItem *row, const RVBackupFilterPtr &group) override;
    void includeChanged(QTreeWidgetItem *row, bool on) override;

private:
    void insertShutterflySmartPicks();
};
