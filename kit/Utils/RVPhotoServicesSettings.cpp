/*
 * Reads each value from the settings file when it is asked for, so an edited file takes effect at
 * the next call without any cache to refresh. All the getters go through setting(), and the two
 * "configured" checks combine those getters with baseURL(), which decides whether a host can be
 * used.
 */
#include "kit/Utils/RVPhotoServicesSettings.h"

#include "kit/Utils/Flickr.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/PlistValue.h"

#include <QRegularExpression>

namespace {

QString setting(const char *key)
{
    PropertyList::ReadLimits limits;
    // Settings are a handful of short texts, so the read is limited to 64 KiB.
    limits.maxBytes = 64 * 1024;
    const RVDictionary dict = PlistValue::toDictionary(PropertyList::readFile(RVPhotoServicesSettings::settingsFilePath(), limits));
    // Trimming makes a value of blanks count as empty, which the fallbacks and the "configured"
    // checks rely on.
    return PlistValue::toString(dict.value(QLatin1String(key))).trimmed();
}

} // namespace

QString RVPhotoServicesSettings::settingsFilePath()
{
    return NSCommonRavloLocations::ravloBrevaneConfigurationsFolder() + QStringLiteral("/PhotoServices.plist");
}

QString RVPhotoServicesSettings::flickrAPIHost()
{
    return setting("FlickrAPIHost");
}

QString RVPhotoServicesSettings::flickrWebHost()
{
    return setting("FlickrWebHost");
}

QString RVPhotoServicesSettings::flickrStaticHost(const QString &farm)
{
    QString pattern = setting("FlickrStaticHost");
    // Each "%1" is replaced, so "pics%1:8443" with farm "5" gives "pics5:8443"; a host without the
    // mark is returned unchanged.
    return pattern.replace(QStringLiteral("%1"), farm);
}

QString RVPhotoServicesSettings::flickrAPIKey()
{
    const QString value = setting("FlickrAPIKey");
    // Key and secret fall back separately, so one set alone in the file is used with the built-in
    // other.
    return value.isEmpty() ? Flickr::flickrApiKey() : value;
}

QString RVPhotoServicesSettings::flickrSharedSecret()
{
    const QString value = setting("FlickrSharedSecret");
    return value.isEmpty() ? Flickr::flickrSharedSecret() : value;
}

QString RVPhotoServicesSettings::shutterflyUploadHost()
{
    return setting("ShutterflyUploadHost");
}

QString RVPhotoServicesSettings::shutterflyPartnerID()
{
    return setting("ShutterflyPartnerID");
}

QString RVPhotoServicesSettings::trustedCertificates()
{
    return setting("TrustedCertificates");
}

bool RVPhotoServicesSettings::flickrIsConfigured()
{
    // Only the API host is tested; the web and static hosts can still be empty when this is true.
    return !baseURL(flickrAPIHost()).isNull() && !flickrAPIKey().isEmpty() && !flickrSharedSecret().isEmpty();
}

bool RVPhotoServicesSettings::shutterflyIsConfigured()
{
    return !baseURL(shutterflyUploadHost()).isNull() && !shutterflyPartnerID().isEmpty();
}

QString RVPhotoServicesSettings::baseURL(const QString &host)
{
    static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$"));
    if (host.isEmpty() || !plainHost.match(host).hasMatch())
        return QString();
    return QStringLiteral("https://") + host;
}

RVHTTPTransfer::Options RVPhotoServicesSettings::requestOptions()
{
    RVHTTPTransfer::Options options;
    options.caFile = trustedCertificates();
    bool ok = false;
    const long stalled = setting("StalledTransferSeconds").toLong(&ok);
    // Zero, negative numbers, text and values from 3600 up leave the default of Options in place;
    // "45" sets 45 seconds.
    if (ok && stalled > 0 && stalled < 3600)
        options.lowSpeedSeconds = stalled;
    return options;
}
