#pragma once
// The sheet that changes what an existing plan backs up: it hosts a selection view (the
// general one or a photo selection), seeded with the plan's filters and the destination's
// free space, and answers the new inclusions, exclusions and device settings (for photo-site
// plans, the site's keys derived from the chosen photo sources).
//
// Photo library picks get the library's albums as they are now: the library is read again on
// a thread of its own (a large library, or one on a slow disk, never holds the window up), then
// the picks take the albums made or deleted since the plan was made and the view shows them.

#include "app/Views/RVWindowController.h"
#include "kit/Filters/RVBackupFilter.h"
#include "platform/values/PlistValue.h"

#include <functional>

class RVItemSelectionController;

class RVChangeFilesController : public RVWindowController {
    Q_OBJECT
public:
    // changeFilesWillCloseWithChanges:newInclusions:newExclusions:newDeviceInfo:
    using Target = std::function<void(bool changes, const RVBackupFilterArray &inclusions,
                                      const RVBackupFilterArray &exclusions, const RVDictionary &deviceInfo)>;

    // The sheet owns `controller`.
    static RVChangeFilesController *changeFilesUsingInclusions(const RVBackupFilterArray &inclusions,
                                                               const RVBackupFilterArray &exclusions,
                                                               const RVDictionary &deviceInfo, qint64 diskFreeSize,
                                                               QWidget *window, Target target,
                                                               RVItemSelectionController *controller);

    void onDone();
    void onCancel();
    RVItemSelectionController *selectionController() const { return m_controller; }
    // The photo library picks among the inclusions are being read again.
    bool isRefreshingAlbums() const { return m_refreshingAlbums; }

    // The photo-site keys of a plan from its inclusions (photo library picks and folders).
    static RVDictionary deriveFlickrKeys(const RVDictionary &deviceInfo, const RVBackupFilterArray &inclusions);
    static QString flickrClassId() { return QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711"); }
    // Whether two filter lists differ in what they back up (names and counts do not count).
    static bool filtersDiffer(const RVArray &stored, const RVBackupFilterArray &filters);

Q_SIGNALS:
    // The photo library picks took the albums of their library (after the sheet opened).
    void albumsRefreshed();

protected:
    bool windowShouldClose() override;
    void done(int result) override;

private:
    RVChangeFilesController(const RVBackupFilterArray &inclusions, const RVBackupFilterArray &exclusions,
                            const RVDictionary &deviceInfo, qint64 diskFreeSize, QWidget *window, Target target,
                            RVItemSelectionController *controller);

    void refreshAlbumsInBackground(const RVBackupFilterArray &inclusions);

    RVItemSelectionController *m_controller;
    bool m_refreshingAlbums = false;
    RVDictionary m_deviceInfo;
    Target m_target;
    bool m_answered = false;
};
