/*
 * Holds the date fields of a photo as a record whose keys are listed by fieldKeys() and tied to
 * accessor names by the RV_FLICKR_FIELD lines. RVFlickrPhotoInfo owns one and nests its dictionary
 * under "Dates".
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

inline constexpr char FLICKRDATEINFO_POSTED[] = "Posted";
inline constexpr char FLICKRDATEINFO_TAKEN[] = "Taken";
inline constexpr char FLICKRDATEINFO_TAKENGRANULARITY[] = "TakenGranularity";
inline constexpr char FLICKRDATEINFO_LASTUPDATE[] = "LastUpdate";

class RVFlickrDateInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrDateInfo> flickrDateInfo() { return std::make_shared<RVFlickrDateInfo>(); }
    static std::shared_ptr<RVFlickrDateInfo> flickrDateInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrDateInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    // Must stay in step with the RV_FLICKR_FIELD lines below: a new field needs a key constant, an
    // entry here and an accessor line.
    QStringList fieldKeys() const override
    {
        return {QLatin1String(FLICKRDATEINFO_POSTED), QLatin1String(FLICKRDATEINFO_TAKEN), QLatin1String(FLICKRDATEINFO_TAKENGRANULARITY), QLatin1String(FLICKRDATEINFO_LASTUPDATE)};
    }

    RV_FLICKR_FIELD(posted, setPosted, FLICKRDATEINFO_POSTED)
    RV_FLICKR_FIELD(taken, setTaken, FLICKRDATEINFO_TAKEN)
    RV_FLICKR_FIELD(takenGranularity, setTakenGranularity, FLICKRDATEINFO_TAKENGRANULARITY)
    RV_FLICKR_FIELD(lastUpdate, setLastUpdate, FLICKRDATEINFO_LASTUPDATE)
};
