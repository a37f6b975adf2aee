/*
 * Describes an account of the photo service as a record of text fields. A record starts empty,
 * from a stored dictionary or from a service answer, and is then read and changed through the
 * accessors that RV_FLICKR_FIELD declares. The key constants tie those accessors to fieldKeys,
 * which names the fields to the base class.
 */
#pragma once
// A record of the first photo service (see RVFlickrRecord).

#include "kit/filemanagers/RVFlickrRecord.h"

#include <memory>

// The flags of an account are kept as text, so isPro is to be compared with these strings and not
// with a bool.
inline constexpr char RVFlickrUserInfoIsProUser_No[] = "0";
inline constexpr char RVFlickrUserInfoIsProUser_Yes[] = "1";
// Permission levels as the words the service itself uses, from the narrowest to the widest.
inline constexpr char RVFlickrAccessPermissionRead[] = "read";
inline constexpr char RVFlickrAccessPermissionWrite[] = "write";
inline constexpr char RVFlickrAccessPermissionDelete[] = "delete";

// Each key is used twice, in fieldKeys and in the field's accessor pair. Dictionaries given to
// flickrUserInfoWithDictionary use the same keys, so changing a spelling here, even an odd one
// such as "MboxShalSum", cuts off values saved under the old one.
inline constexpr char FLICKRUSERINFO_USERID[] = "UserID";
inline constexpr char FLICKRUSERINFO_ISADMIN[] = "IsAdmin";
inline constexpr char FLICKRUSERINFO_ISPRO[] = "IsPro";
inline constexpr char FLICKRUSERINFO_ICONSERVER[] = "IconServer";
inline constexpr char FLICKRUSERINFO_ICONFARM[] = "IconFarm";
inline constexpr char FLICKRUSERINFO_USERNAME[] = "UserName";
inline constexpr char FLICKRUSERINFO_USERFULLNAME[] = "UserFullName";
inline constexpr char FLICKRUSERINFO_MBOXSHALSUM[] = "MboxShalSum";
inline constexpr char FLICKRUSERINFO_LOCATION[] = "Location";
inline constexpr char FLICKRUSERINFO_PHOTOSURL[] = "PhotosUrl";
inline constexpr char FLICKRUSERINFO_PROFILEURL[] = "ProfileUrl";

class RVFlickrUserInfo : public RVFlickrRecord {
public:
    static std::shared_ptr<RVFlickrUserInfo> flickrUserInfo() { return std::make_shared<RVFlickrUserInfo>(); }
    static std::shared_ptr<RVFlickrUserInfo> flickrUserInfoWithDictionary(const RVDictionary &dict)
    {
        auto record = std::make_shared<RVFlickrUserInfo>();
        record->initWithDictionary(dict);
        return record;
    }

    // A field added below with RV_FLICKR_FIELD needs its key here too; the two lists are kept in
    // step by hand.
    QStringList fieldKeys() const override
    {
        return {QLatin1String(FLICKRUSERINFO_USERID), QLatin1String(FLICKRUSERINFO_ISADMIN), QLatin1String(FLICKRUSERINFO_ISPRO), QLatin1String(FLICKRUSERINFO_ICONSERVER), QLatin1String(FLICKRUSERINFO_ICONFARM), QLatin1String(FLICKRUSERINFO_USERNAME), QLatin1String(FLICKRUSERINFO_USERFULLNAME), QLatin1String(FLICKRUSERINFO_MBOXSHALSUM), QLatin1String(FLICKRUSERINFO_LOCATION), QLatin1String(FLICKRUSERINFO_PHOTOSURL), QLatin1String(FLICKRUSERINFO_PROFILEURL)};
    }

    RV_FLICKR_FIELD(userID, setUserID, FLICKRUSERINFO_USERID)
    RV_FLICKR_FIELD(isAdmin, setIsAdmin, FLICKRUSERINFO_ISADMIN)
    RV_FLICKR_FIELD(isPro, setIsPro, FLICKRUSERINFO_ISPRO)
    RV_FLICKR_FIELD(iconServer, setIconServer, FLICKRUSERINFO_ICONSERVER)
    RV_FLICKR_FIELD(iconFarm, setIconFarm, FLICKRUSERINFO_ICONFARM)
    RV_FLICKR_FIELD(userName, setUserName, FLICKRUSERINFO_USERNAME)
    RV_FLICKR_FIELD(userFullName, setUserFullName, FLICKRUSERINFO_USERFULLNAME)
    RV_FLICKR_FIELD(mboxShalSum, setMboxShalSum, FLICKRUSERINFO_MBOXSHALSUM)
    RV_FLICKR_FIELD(location, setLocation, FLICKRUSERINFO_LOCATION)
    RV_FLICKR_FIELD(photosUrl, setPhotosUrl, FLICKRUSERINFO_PHOTOSURL)
    RV_FLICKR_FIELD(profileUrl, setProfileUrl, FLICKRUSERINFO_PROFILEURL)

    // The person of an answer to flickr.people.getInfo (the user id is not read from it).
    static std::shared_ptr<RVFlickrUserInfo> flickrUserInfoFromResponse(const RVDictionary &response);
    // Sets every field except the user id, so on a record already in use the earlier values are
    // replaced.
    void initWithResponse(const RVDictionary &response);
    // The address of the account's picture; null without icon server.
    QString buddyIconUrl() const;
};
