#pragma once
// The photo sources of a plan on the first site: the photo library (with its albums, each
// switched on or off), folders and the site's smart picks ("FlickrSmartPicks"). Every source is
// wrapped with the qualifier that lets JPEG, PNG, GIF and TIFF files through. The library's row
// shows its distinct photos of the active albums, counted off the window's thread.

#include "RVSelectPhotoSourcesController.h"

class RVSelectItemsForFlickrController : public RVSelectPhotoSourcesController {
    Q_OBJECT
public:
    static RVSelectItemsForFlickrController *selectItemsForFlickrController(QObject *parent = nullptr);
    explicit RVSelectItemsForFlickrController(QObject *parent = nullptr);

    // Switches a part of a source (an album of the library) on or off, with the rules of the
    // check boxes: checking also checks its parts and its parents; unchecking the last active
    // part of a source is refused with an alert.
    void checkFilterItem(const RVBackupFilterPtr &item);
    bool uncheckFilterItem(const RVBackupFilterPtr &item);

protected:
    void fillRow(QTreeWidgetItem *row, const RVBackupFilterPtr &group) override;
    void includeChanged(QTreeWidgetItem *row, bool on) override;

private:
    void fillChildren(QTreeWidgetItem *row, const RVBackupFilterPtr &filter);
    void afterChange();
};
