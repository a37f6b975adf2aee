/*
 * Holds who may see a photo as three text fields: public, friends and family. Records start empty
 * or from a dictionary, and the accessors and fieldKeys share the same key constants.
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

inline constexpr char FLICKRVISIBILITYINFO_ISPUBLIC[] = "IsPublic";
inline constexpr char FLICKRVISIBILITYINFO_ISFRIEND[] = "IsFriend";
inline constexpr char FLICKRVISIBILITYINFO_ISFAMILY[] = "IsFamily";

class RVFlickrVisibilityInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrVisibilityInfo> flickrVisibilityInfo() { return std::make_shared<RVFlickrVisibilityInfo>(); }
    static std::shared_ptr<RVFlickrVisibilityInfo> flickrVisibilityInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrVisibilityInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    // Overrides the base class's list of keys; a new RV_FLICKR_FIELD below needs its key added
    // here by hand.
    QStringList fieldKeys() const override
    {
        return {QLatin1String(FLICKRVISIBILITYINFO_ISPUBLIC), QLatin1String(FLICKRVISIBILITYINFO_ISFRIEND), QLatin1String(FLICKRVISIBILITYINFO_ISFAMILY)};
    }

    RV_FLICKR_FIELD(isPublic, setIsPublic, FLICKRVISIBILITYINFO_ISPUBLIC)
    RV_FLICKR_FIELD(isFriend, setIsFriend, FLICKRVISIBILITYINFO_ISFRIEND)
    RV_FLICKR_FIELD(isFamily, setIsFamily, FLICKRVISIBILITYINFO_ISFAMILY)
};
