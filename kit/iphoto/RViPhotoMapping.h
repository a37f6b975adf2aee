#pragma once
// What was last sent to the first photo service for each photo of a plan: the album ids, the
// photo file's time and its metadata time, each as sent ("stored") and as last seen by a scan
// ("new"). One property-list file per destination, named after the device's instance id, in the
// daemon's iPhoto folder (0600 in a 0700 folder, written atomically).
//
// Changes are kept in memory and written by store() only when there is something new. Every
// operation takes the mapping's lock. Times are seconds since 2001-01-01 UTC; -1: not recorded.

#include "kit/filemanagers/RVPhotoMappingFile.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

inline constexpr char RViPhotoMappingAlbumIds[] = "RViPhotoMappingAlbumIds";
inline constexpr char RViPhotoMappingNewAlbumIds[] = "RViPhotoMappingNewAlbumIds";
inline constexpr char RViPhotoMappingModifiedDate[] = "RViPhotoMappingModifiedDate";
inline constexpr char RViPhotoMappingNewModifiedDate[] = "RViPhotoMappingNewModifiedDate";
inline constexpr char RViPhotoMappingModifiedFileDate[] = "RViPhotoMappingModifiedFileDate";
inline constexpr char RViPhotoMappingNewModifiedFileDate[] = "RViPhotoMappingNewModifiedFileDate";
inline constexpr char RViPhotoMappingModifiedMetadataDate[] = "RViPhotoMappingModifiedMetadataDate";
inline constexpr char RViPhotoMappingNewModifiedMetadataDate[] = "RViPhotoMappingNewModifiedMetadataDate";
inline constexpr char RViPhotoMappingMetadata[] = "RViPhotoMappingMetadata";

class RViPhotoMapping : public RVPhotoMappingFile {
public:
    // The "new" times of one photo as an upload saw them when it started; committed afterwards
    // exactly as seen, so that a change a scan records meanwhile is not taken for sent.
    struct Seen {
        double file = -1;
        double metadata = -1;
        double general = -1;
        std::optional<QList<qint64>> albumIds;
    };

    RViPhotoMapping() = default;
    static std::shared_ptr<RViPhotoMapping> iPhotoMappigWithPlistName(const QString &name);

    void setAlbumIds(const std::optional<QList<qint64>> &ids, const QString &path);
    void setNewAlbumIds(const std::optional<QList<qint64>> &ids, const QString &path);
    std::optional<QList<qint64>> albumIdsForPath(const QString &path) const;
    std::optional<QList<qint64>> newAlbumIdsForPath(const QString &path) const;
    void setModifiedDate(double date, const QString &path);
    void setNewModifiedDate(double date, const QString &path);
    void setModifiedFileDate(double date, const QString &path);
    void setNewModifiedFileDate(double date, const QString &path);
    void setModifiedMetadataDate(double date, const QString &path);
    void setNewModifiedMetadataDate(double date, const QString &path);
    void setMetadata(const RVDictionary &metadata, const QString &path);
    double modifiedDateForPath(const QString &path) const;
    double newModifiedDateForPath(const QString &path) const;
    double modifiedFileDateForPath(const QString &path) const;
    double newModifiedFileDateForPath(const QString &path) const;
    double modifiedMetadataDateForPath(const QString &path) const;
    double newModifiedMetadataDateForPath(const QString &path) const;
    std::optional<RVDictionary> metadataForPath(const QString &path) const;

    // The new album ids become the stored ones (when there are new ones).
    void refreshAlbumIdsForPath(const QString &path);
    // True when ids are stored for the path and every id given is among them.
    bool sameAlbumIds(const QList<qint64> &ids, const QString &path) const;
    // Whether the file / its metadata changed since they were sent (a new time later than the
    // stored one, or nothing stored); answers their OR.
    bool fileWasModifiedAtPath(const QString &path, bool *fileModified, bool *metadataModified) const;

    Seen seenForPath(const QString &path) const;
    // Records as sent what `seen` holds (file time when `file`, metadata time when `metadata`).
    void commitSeen(const QString &path, const Seen &seen, bool file, bool metadata);

protected:
    QString folder() const override;

private:
    double dateFor(const char *key, const QString &path) const;
    void setDate(const char *key, double date, const QString &path);
    bool modified(const RVDictionary &entry, const char *stored, const char *fresh) const;
};
