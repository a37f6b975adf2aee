/*
 * Holds one photoset as a set of optional text fields and adds no storage of its own: each
 * accessor pair reads or writes the base's map under one of the key constants. The session fills
 * such records from the service's list of photosets or after creating a set, and the upload
 * manager finds a set among them by its name.
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

inline constexpr char FLICKRPHOTOSETINFO_PHOTOSETID[] = "PhotosetID";
inline constexpr char FLICKRPHOTOSETINFO_PRIMARY[] = "Primary";
inline constexpr char FLICKRPHOTOSETINFO_SECRET[] = "Secret";
inline constexpr char FLICKRPHOTOSETINFO_SERVER[] = "Server";
inline constexpr char FLICKRPHOTOSETINFO_PHOTOS[] = "Photos";
inline constexpr char FLICKRPHOTOSETINFO_FARM[] = "Farm";
inline constexpr char FLICKRPHOTOSETINFO_NAME[] = "Name";
inline constexpr char FLICKRPHOTOSETINFO_DESCRIPTION[] = "Description";

class RVFlickrPhotosetInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrPhotosetInfo> flickrPhotosetInfo() { return std::make_shared<RVFlickrPhotosetInfo>(); }
    static std::shared_ptr<RVFlickrPhotosetInfo> flickrPhotosetInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrPhotosetInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    QStringList fieldKeys() const override
    {
        // This order is the layout of an archive: archive() and initWithArchive() pair values and
        // keys by position, so PhotosetID is index 0 and Description index 7. Moving or inserting
        // a key would load existing archives into the wrong fields.
        return {QLatin1String(FLICKRPHOTOSETINFO_PHOTOSETID), QLatin1String(FLICKRPHOTOSETINFO_PRIMARY), QLatin1String(FLICKRPHOTOSETINFO_SECRET), QLatin1String(FLICKRPHOTOSETINFO_SERVER), QLatin1String(FLICKRPHOTOSETINFO_PHOTOS), QLatin1String(FLICKRPHOTOSETINFO_FARM), QLatin1String(FLICKRPHOTOSETINFO_NAME), QLatin1String(FLICKRPHOTOSETINFO_DESCRIPTION)};
    }

    RV_FLICKR_FIELD(photosetID, setPhotosetID, FLICKRPHOTOSETINFO_PHOTOSETID)
    RV_FLICKR_FIELD(primary, setPrimary, FLICKRPHOTOSETINFO_PRIMARY)
    RV_FLICKR_FIELD(secret, setSecret, FLICKRPHOTOSETINFO_SECRET)
    RV_FLICKR_FIELD(server, setServer, FLICKRPHOTOSETINFO_SERVER)
    RV_FLICKR_FIELD(photos, setPhotos, FLICKRPHOTOSETINFO_PHOTOS)
    RV_FLICKR_FIELD(farm, setFarm, FLICKRPHOTOSETINFO_FARM)
    RV_FLICKR_FIELD(name, setName, FLICKRPHOTOSETINFO_NAME)
    RV_FLICKR_FIELD(description, setDescription, FLICKRPHOTOSETINFO_DESCRIPTION)
};
