/*
 * Describes a photo as a record with flat text fields and nested records for its owner,
 * visibility, dates, notes and tags, plus a list of addresses. Flat fields go through fieldKeys()
 * and the RV_FLICKR_FIELD accessors; the nested parts have their own members, which toDictionary()
 * and initWithDictionary() convert in addition to the base class's work. Nested records are held
 * by shared pointers, so a caller that keeps one shares it with the photo.
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include "kit/filemanagers/RVFlickrDateInfo.h"
#include "kit/filemanagers/RVFlickrNoteInfo.h"
#include "kit/filemanagers/RVFlickrTagInfo.h"
#include "kit/filemanagers/RVFlickrUserInfo.h"
#include "kit/filemanagers/RVFlickrVisibilityInfo.h"

#include <memory>
#include <vector>

// These values are text, and the same text means different things in different fields: "1" is
// public here, but a safety level or a content type below. Compare a field only with the constants
// of its own group.
inline constexpr char RVFlickrPermissions_Public[] = "1";
inline constexpr char RVFlickrPermissions_Private[] = "0";
inline constexpr char RVFlickrPermissions_VisibleToFriends[] = "1";
inline constexpr char RVFlickrPermissions_InvisibleToFriends[] = "0";
inline constexpr char RVFlickrPermissions_VisibleToFamily[] = "1";
inline constexpr char RVFlickrPermissions_InvisibleToFamily[] = "0";
// Numbered from "1", so "0" is not one of the levels.
inline constexpr char RVFlickrSafetyLevel_Safe[] = "1";
inline constexpr char RVFlickrSafetyLevel_Moderate[] = "2";
inline constexpr char RVFlickrSafetyLevel_Restricted[] = "3";
inline constexpr char RVFlickrContentType_Photo[] = "1";
inline constexpr char RVFlickrContentType_Screenshot[] = "2";
inline constexpr char RVFlickrContentType_Other[] = "3";
// Not a yes/no flag in the usual form: "1" means not hidden and "2" means hidden, so a test for
// non-zero would take both as hidden.
inline constexpr char RVFlickrHidden_No[] = "1";
inline constexpr char RVFlickrHidden_Yes[] = "2";
// The four levels widen from "0" for nobody to "3" for everybody. The group for adding metadata
// uses the same scale.
inline constexpr char RVFlickrPermissionsComment_Nobody[] = "0";
inline constexpr char RVFlickrPermissionsComment_FriendsAndFamily[] = "1";
inline constexpr char RVFlickrPermissionsComment_Contacts[] = "2";
inline constexpr char RVFlickrPermissionsComment_Everybody[] = "3";
inline constexpr char RVFlickrPermissionsAddMeta_Nobody[] = "0";
inline constexpr char RVFlickrPermissionsAddMeta_FriendsAndFamily[] = "1";
inline constexpr char RVFlickrPermissionsAddMeta_Contacts[] = "2";
inline constexpr char RVFlickrPermissionsAddMeta_Everybody[] = "3";
// Keys of the nested parts. They are absent from fieldKeys() because their values are dictionaries
// or lists, which toDictionary() and initWithDictionary() handle by name.
inline constexpr char FLICKRPHOTOINFO_OWNER[] = "Owner";
inline constexpr char FLICKRPHOTOINFO_VISIBILITY[] = "Visibility";
inline constexpr char FLICKRPHOTOINFO_DATES[] = "Dates";
inline constexpr char FLICKRPHOTOINFO_NOTES[] = "Notes";
inline constexpr char FLICKRPHOTOINFO_TAGS[] = "Tags";
inline constexpr char FLICKRPHOTOINFO_URLS[] = "Urls";

// Keys of the flat fields. Each one appears three times: here, in fieldKeys() and in an
// RV_FLICKR_FIELD line.
inline constexpr char FLICKRPHOTOINFO_PHOTOID[] = "PhotoID";
inline constexpr char FLICKRPHOTOINFO_SECRET[] = "Secret";
inline constexpr char FLICKRPHOTOINFO_SERVER[] = "Server";
inline constexpr char FLICKRPHOTOINFO_ISFAVORITE[] = "IsFavorite";
inline constexpr char FLICKRPHOTOINFO_LICENSE[] = "License";
inline constexpr char FLICKRPHOTOINFO_ROTATION[] = "Rotation";
inline constexpr char FLICKRPHOTOINFO_ORIGINALSECRET[] = "OriginalSecret";
inline constexpr char FLICKRPHOTOINFO_ORIGINALFORMAT[] = "OriginalFormat";
inline constexpr char FLICKRPHOTOINFO_TITLE[] = "Title";
inline constexpr char FLICKRPHOTOINFO_DESCRIPTION[] = "Description";
inline constexpr char FLICKRPHOTOINFO_PERMISSIONSCOMMENT[] = "PermissionsComment";
inline constexpr char FLICKRPHOTOINFO_PERMISSIONSADDMETA[] = "PermissionsAddMeta";
inline constexpr char FLICKRPHOTOINFO_EDITCANCOMMENT[] = "EditCanComment";
inline constexpr char FLICKRPHOTOINFO_EDITCANADDMETA[] = "EditCanAddMeta";
inline constexpr char FLICKRPHOTOINFO_COMMENTS[] = "Comments";
inline constexpr char FLICKRPHOTOINFO_SAFETYLEVEL[] = "SafetyLevel";
inline constexpr char FLICKRPHOTOINFO_ISHIDDEN[] = "IsHidden";
inline constexpr char FLICKRPHOTOINFO_CONTENTTYPE[] = "ContentType";

class RVFlickrPhotoInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrPhotoInfo> flickrPhotoInfo() { return std::make_shared<RVFlickrPhotoInfo>(); }
    // The constructor first supplies empty nested records; initWithDictionary() then replaces them
    // with ones built from the dictionary.
    static std::shared_ptr<RVFlickrPhotoInfo> flickrPhotoInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrPhotoInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    // Names the flat fields only. Adding a nested key such as "Owner" here would have it handled
    // both as a flat field and as a record.
    QStringList fieldKeys() const override
    {
        return {QLatin1String(FLICKRPHOTOINFO_PHOTOID), QLatin1String(FLICKRPHOTOINFO_SECRET), QLatin1String(FLICKRPHOTOINFO_SERVER), QLatin1String(FLICKRPHOTOINFO_ISFAVORITE), QLatin1String(FLICKRPHOTOINFO_LICENSE), QLatin1String(FLICKRPHOTOINFO_ROTATION), QLatin1String(FLICKRPHOTOINFO_ORIGINALSECRET), QLatin1String(FLICKRPHOTOINFO_ORIGINALFORMAT), QLatin1String(FLICKRPHOTOINFO_TITLE), QLatin1String(FLICKRPHOTOINFO_DESCRIPTION), QLatin1String(FLICKRPHOTOINFO_PERMISSIONSCOMMENT), QLatin1String(FLICKRPHOTOINFO_PERMISSIONSADDMETA), QLatin1String(FLICKRPHOTOINFO_EDITCANCOMMENT), QLatin1String(FLICKRPHOTOINFO_EDITCANADDMETA), QLatin1String(FLICKRPHOTOINFO_COMMENTS), QLatin1String(FLICKRPHOTOINFO_SAFETYLEVEL), QLatin1String(FLICKRPHOTOINFO_ISHIDDEN), QLatin1String(FLICKRPHOTOINFO_CONTENTTYPE)};
    }

    RV_FLICKR_FIELD(photoID, setPhotoID, FLICKRPHOTOINFO_PHOTOID)
    RV_FLICKR_FIELD(secret, setSecret, FLICKRPHOTOINFO_SECRET)
    RV_FLICKR_FIELD(server, setServer, FLICKRPHOTOINFO_SERVER)
    RV_FLICKR_FIELD(isFavorite, setIsFavorite, FLICKRPHOTOINFO_ISFAVORITE)
    RV_FLICKR_FIELD(license, setLicense, FLICKRPHOTOINFO_LICENSE)
    RV_FLICKR_FIELD(rotation, setRotation, FLICKRPHOTOINFO_ROTATION)
    RV_FLICKR_FIELD(originalSecret, setOriginalSecret, FLICKRPHOTOINFO_ORIGINALSECRET)
    RV_FLICKR_FIELD(originalFormat, setOriginalFormat, FLICKRPHOTOINFO_ORIGINALFORMAT)
    RV_FLICKR_FIELD(title, setTitle, FLICKRPHOTOINFO_TITLE)
    RV_FLICKR_FIELD(description, setDescription, FLICKRPHOTOINFO_DESCRIPTION)
    RV_FLICKR_FIELD(permissionsComment, setPermissionsComment, FLICKRPHOTOINFO_PERMISSIONSCOMMENT)
    RV_FLICKR_FIELD(permissionsAddMeta, setPermissionsAddMeta, FLICKRPHOTOINFO_PERMISSIONSADDMETA)
    RV_FLICKR_FIELD(editCanComment, setEditCanComment, FLICKRPHOTOINFO_EDITCANCOMMENT)
    RV_FLICKR_FIELD(editCanAddMeta, setEditCanAddMeta, FLICKRPHOTOINFO_EDITCANADDMETA)
    RV_FLICKR_FIELD(comments, setComments, FLICKRPHOTOINFO_COMMENTS)
    RV_FLICKR_FIELD(safetyLevel, setSafetyLevel, FLICKRPHOTOINFO_SAFETYLEVEL)
    RV_FLICKR_FIELD(isHidden, setIsHidden, FLICKRPHOTOINFO_ISHIDDEN)
    RV_FLICKR_FIELD(contentType, setContentType, FLICKRPHOTOINFO_CONTENTTYPE)

    // A photo always has an owner, a visibility and dates record.
    RVFlickrPhotoInfo();

    // Returns the photo's own record, not a copy, so changes made through it show up in the photo
    // and in its next dictionary.
    std::shared_ptr<RVFlickrUserInfo> owner() const { return m_owner; }
    // Null is accepted and makes toDictionary() leave the part out; callers of owner() must then
    // be ready for null. The same holds for visibility and dates.
    void setOwner(const std::shared_ptr<RVFlickrUserInfo> &owner) { m_owner = owner; }
    std::shared_ptr<RVFlickrVisibilityInfo> visibility() const { return m_visibility; }
    void setVisibility(const std::shared_ptr<RVFlickrVisibilityInfo> &visibility) { m_visibility = visibility; }
    std::shared_ptr<RVFlickrDateInfo> dates() const { return m_dates; }
    void setDates(const std::shared_ptr<RVFlickrDateInfo> &dates) { m_dates = dates; }
    // Refers to the live list: addNote() may invalidate iterators into it, and
    // initWithDictionary() empties it. Copy the list to keep it across such calls.
    const std::vector<std::shared_ptr<RVFlickrNoteInfo>> &notes() const { return m_notes; }
    const std::vector<std::shared_ptr<RVFlickrTagInfo>> &tags() const { return m_tags; }
    const QStringList &urls() const { return m_urls; }
    // The note must not be null, because toDictionary() uses each entry without a check. Adding
    // the same note twice lists it twice.
    void addNote(const std::shared_ptr<RVFlickrNoteInfo> &note) { m_notes.push_back(note); }
    // The tag must not be null: both toDictionary() and tagsText() use it unchecked. Order
    // matters, as tagsText() joins the tags in the order they were added.
    void addtag(const std::shared_ptr<RVFlickrTagInfo> &tag) { m_tags.push_back(tag); }
    void addUrl(const QString &url) { m_urls.append(url); }
    // The tag texts joined by single spaces; a text holding a space is sent in double quotes.
    QString tagsText() const;

    // Passes masked on to the base class and to each nested record, so one call applies the same
    // choice to the whole tree. The addresses are written as they are, whatever its value.
    RVDictionary toDictionary(bool masked) const override;
    // Discards the current notes, tags and addresses even when the dictionary has none.
    void initWithDictionary(const RVDictionary &dict) override;

private:
    // Set by the constructor and renewed by initWithDictionary(); these three become null only
    // through their setters.
    std::shared_ptr<RVFlickrUserInfo> m_owner;
    std::shared_ptr<RVFlickrVisibilityInfo> m_visibility;
    std::shared_ptr<RVFlickrDateInfo> m_dates;
    // Notes and tags keep the order in which they were added, and that order survives the way
    // through a dictionary.
    std::vector<std::shared_ptr<RVFlickrNoteInfo>> m_notes;
    std::vector<std::shared_ptr<RVFlickrTagInfo>> m_tags;
    QStringList m_urls;
};
