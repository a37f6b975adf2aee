/*
 * Fills an account record from a parsed service answer and builds the address of the account's
 * picture from it. The factory makes an empty record and hands it to initWithResponse;
 * buddyIconUrl later works from the stored fields alone, without another call.
 */
#include "kit/filemanagers/RVFlickrUserInfo.h"

#include "kit/Utils/RVPhotoServicesSettings.h"
#include "kit/filemanagers/RVFlickrAPICallUtils.h"

std::shared_ptr<RVFlickrUserInfo> RVFlickrUserInfo::flickrUserInfoFromResponse(const RVDictionary &response)
{
    auto record = std::make_shared<RVFlickrUserInfo>();
    record->initWithResponse(response);
    return record;
}

void RVFlickrUserInfo::initWithResponse(const RVDictionary &response)
{
    using namespace RVFlickrAPICallUtils;
    // Keys with a leading underscore are values held directly by the person; the others are read
    // as the text of its child elements.
    const RVDictionary person = firstChild(response, QStringLiteral("person"));
    setIsAdmin(PlistValue::toString(person.value(QStringLiteral("_isadmin"))));
    setIsPro(PlistValue::toString(person.value(QStringLiteral("_ispro"))));
    setIconServer(PlistValue::toString(person.value(QStringLiteral("_iconserver"))));
    setIconFarm(PlistValue::toString(person.value(QStringLiteral("_iconfarm"))));
    setUserName(firstChildText(person, QStringLiteral("username")));
    setUserFullName(firstChildText(person, QStringLiteral("realname")));
    setMboxShalSum(firstChildText(person, QStringLiteral("mbox_sha1sum")));
    setLocation(firstChildText(person, QStringLiteral("location")));
    setPhotosUrl(firstChildText(person, QStringLiteral("photosurl")));
    setProfileUrl(firstChildText(person, QStringLiteral("profileurl")));
}

QString RVFlickrUserInfo::buddyIconUrl() const
{
    const QString server = iconServer();
    if (server.isEmpty())
        return QString();
    // Server "0" means the account has no picture of its own, so the service's general one is
    // used.
    if (server == QLatin1String("0")) {
        const QString base = RVPhotoServicesSettings::baseURL(RVPhotoServicesSettings::flickrWebHost());
        return base.isNull() ? QString() : base + QStringLiteral("/images/buddyicon.jpg");
    }
    // With server "12" and user id "34", the path is "/12/buddyicons/34.jpg" on the host for the
    // icon farm. The user id has to be set separately, as initWithResponse leaves it alone.
    const QString base = RVPhotoServicesSettings::baseURL(RVPhotoServicesSettings::flickrStaticHost(iconFarm()));
    return base.isNull() ? QString() : base + QStringLiteral("/%1/buddyicons/%2.jpg").arg(server, userID());
}
