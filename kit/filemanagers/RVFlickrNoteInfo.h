/*
 * Describes one note on a photo: its author, position, size and text. The keys listed by
 * fieldKeys() and the RV_FLICKR_FIELD accessors form the record, and RVFlickrPhotoInfo keeps such
 * records in a list, converting each to and from a dictionary under "Notes".
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

// The accessors and fieldKeys() share these constants, so a key's spelling is changed in one
// place. Dictionaries made with the old spelling would no longer match.
inline constexpr char FLICKRNOTEINFO_NOTEID[] = "NoteID";
inline constexpr char FLICKRNOTEINFO_AUTHORID[] = "AuthorID";
inline constexpr char FLICKRNOTEINFO_AUTHORNAME[] = "AuthorName";
inline constexpr char FLICKRNOTEINFO_XPOS[] = "XPos";
inline constexpr char FLICKRNOTEINFO_YPOS[] = "YPos";
inline constexpr char FLICKRNOTEINFO_WIDTH[] = "Width";
inline constexpr char FLICKRNOTEINFO_HEIGHT[] = "Height";
inline constexpr char FLICKRNOTEINFO_TEXT[] = "Text";

class RVFlickrNoteInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrNoteInfo> flickrNoteInfo() { return std::make_shared<RVFlickrNoteInfo>(); }
    // Creates an empty record and then fills it. RVFlickrPhotoInfo::initWithDictionary() calls
    // this once for each entry of its notes list.
    static std::shared_ptr<RVFlickrNoteInfo> flickrNoteInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrNoteInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    // Lists all eight keys; a field added below must be added here too.
    QStringList fieldKeys() const override
    {
        return {QLatin1String(FLICKRNOTEINFO_NOTEID), QLatin1String(FLICKRNOTEINFO_AUTHORID), QLatin1String(FLICKRNOTEINFO_AUTHORNAME), QLatin1String(FLICKRNOTEINFO_XPOS), QLatin1String(FLICKRNOTEINFO_YPOS), QLatin1String(FLICKRNOTEINFO_WIDTH), QLatin1String(FLICKRNOTEINFO_HEIGHT), QLatin1String(FLICKRNOTEINFO_TEXT)};
    }

    RV_FLICKR_FIELD(noteID, setNoteID, FLICKRNOTEINFO_NOTEID)
    RV_FLICKR_FIELD(authorID, setAuthorID, FLICKRNOTEINFO_AUTHORID)
    RV_FLICKR_FIELD(authorName, setAuthorName, FLICKRNOTEINFO_AUTHORNAME)
    RV_FLICKR_FIELD(xPos, setXPos, FLICKRNOTEINFO_XPOS)
    RV_FLICKR_FIELD(yPos, setYPos, FLICKRNOTEINFO_YPOS)
    RV_FLICKR_FIELD(width, setWidth, FLICKRNOTEINFO_WIDTH)
    RV_FLICKR_FIELD(height, setHeight, FLICKRNOTEINFO_HEIGHT)
    RV_FLICKR_FIELD(text, setText, FLICKRNOTEINFO_TEXT)
};
