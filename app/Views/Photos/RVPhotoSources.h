#pragma once
// The photo sources of a photo plan: each source a user picks (the photo library, a folder, a
// smart pick) is wrapped into an inclusion group that also requires a picture file, so that
// only photos go to the site. Also the first site's device settings derived from the sources.
// (The sites' smart-pick lists are read with RVSelectionResources.)

#include "kit/Filters/RVBackupFilter.h"

#include <QString>

class RVPhotoSources {
public:
    // Qualifier texts: the first site takes JPEG, PNG, GIF and TIFF files, the second JPEG only.
    static QString flickrQualifierFormat();
    static QString shutterflyQualifierFormat();

    // One group per source, in order: children [the source, one qualifier shared by all groups
    // of the call], an inclusion that requires both, named after the source.
    static RVBackupFilterArray wrapSources(const RVBackupFilterArray &sources, const QString &qualifierFormat);

    // The first site's source keys: "flickriPhotoSmartpickSelected", "flickriPhotoAlbumIds" (the
    // active albums of the library; left out when every album is wanted) and "flickrFolders".
    static RVDictionary flickrSettingsForInclusions(const RVBackupFilterArray &inclusions);
};
