#pragma once
// Which photo of the first photo service was posted for each local photo path: one property-list
// file per destination (named after the device's instance id) in the daemon's Flickr folder, 0600
// in a 0700 folder, written atomically. Every operation takes the mapping's lock.
//
// Twin rule: an id stored for a path is stored as well for the path whose first "Originals"
// component is replaced by "Modified", so an edited photo is known as a later version of the
// photo posted for its original.

#include "kit/filemanagers/RVPhotoMappingFile.h"

#include <QStringList>

#include <memory>

inline constexpr char RVFlickrMappingPendingDeletions[] = "RVFlickrPendingDeletions";

class RVFlickrMapping : public RVPhotoMappingFile {
public:
    RVFlickrMapping() = default;
    static std::shared_ptr<RVFlickrMapping> flickrMappigWithPlistName(const QString &name);

    void addPhotoId(const QString &photoId, const QString &path);
    void removePath(const QString &path);
    // Null when none (and while the mapping is not loaded).
    QString photoIdForPath(const QString &path) const;
    int count() const;
    // Photos to delete at the service whose deletion failed; kept in the file under a key that
    // no local path can take.
    QStringList pendingDeletions() const;
    void addPendingDeletion(const QString &photoId);
    void removePendingDeletion(const QString &photoId);

    static QString twinPath(const QString &path);

protected:
    QString folder() const override;
};
