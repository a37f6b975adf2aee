/*
 * Keeps one tag as three optional text fields in the base's map; the upload manager sets just the
 * text, once per keyword, and hands the tags to a photo record.
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

inline constexpr char FLICKRTAGINFO_TAGID[] = "TagID";
inline constexpr char FLICKRTAGINFO_AUTHORID[] = "AuthorID";
inline constexpr char FLICKRTAGINFO_TEXT[] = "Text";

class RVFlickrTagInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrTagInfo> flickrTagInfo() { return std::make_shared<RVFlickrTagInfo>(); }
    static std::shared_ptr<RVFlickrTagInfo> flickrTagInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrTagInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    QStringList fieldKeys() const override
    {
        // Positions count in archives: TagID is 0, AuthorID 1 and Text 2, so a new key belongs at
        // the end.
        return {QLatin1String(FLICKRTAGINFO_TAGID), QLatin1String(FLICKRTAGINFO_AUTHORID), QLatin1String(FLICKRTAGINFO_TEXT)};
    }

    RV_FLICKR_FIELD(tagID, setTagID, FLICKRTAGINFO_TAGID)
    RV_FLICKR_FIELD(authorID, setAuthorID, FLICKRTAGINFO_AUTHORID)
    RV_FLICKR_FIELD(text, setText, FLICKRTAGINFO_TEXT)
};
