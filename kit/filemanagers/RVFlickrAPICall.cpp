/*
 * Sends one API request, blocking until it ends, and sorts the result into three outcomes.
 * NoAnswer covers everything that yields no readable reply, from a URL that could not be built to
 * a body that parses to nothing. Ok and Failed both mean a reply was parsed, and it stays in
 * m_response for the caller to examine.
 */
#include "kit/filemanagers/RVFlickrAPICall.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"
#include "platform/logging/RVLogger.h"

// With a repeated name the first entry wins; an absent name gives a null string.
QString RVFlickrAPICall::valueForParameter(const QString &name) const
{
    for (const auto &[key, value] : m_parameters)
        if (key == name)
            return value;
    return QString();
}

QString RVFlickrAPICall::query() const
{
    return RVFlickrAPICallUtils::queryWithMethodName(m_methodName, m_parameters, m_sharedSecret);
}

RVFlickrAPICall::Outcome RVFlickrAPICall::callSynchronous()
{
    // Cleared before the first early return, so a call that gets no answer never leaves the
    // previous call's reply behind.
    m_response.clear();
    const QString url = query();
    if (url.isNull()) {
        RVLOG_INFO(QStringLiteral("No request sent for flickr method %1: %2").arg(m_methodName, RVPhotoServicesSettings::kNotConfigured));
        return Outcome::NoAnswer;
    }
    RVHTTPTransfer::Options options = RVPhotoServicesSettings::requestOptions();
    const RVHTTPTransfer::Response reply = RVHTTPTransfer::get(url, options);
    if (!reply.transferred) {
        RVLOG_INFO(QStringLiteral("error occured when sending request to flickr for method %1 - %2").arg(m_methodName, reply.error));
        return Outcome::NoAnswer;
    }
    if (reply.status != 200) {
        RVLOG_INFO(QStringLiteral("flickr answered HTTP status %1 to method %2").arg(reply.status).arg(m_methodName));
        return Outcome::NoAnswer;
    }
    m_response = RVFlickrAPICallUtils::dictionaryFromXML(reply.body);
    if (m_response.isEmpty()) {
        RVLOG_INFO(QStringLiteral("flickr gave no readable answer to method %1").arg(m_methodName));
        return Outcome::NoAnswer;
    }
    // A reply with no "_stat" counts as Failed, as does any value other than exactly "ok".
    return PlistValue::toString(m_response.value(QStringLiteral("_stat"))) == QLatin1String("ok") ? Outcome::Ok
                                                                                                : Outcome::Failed;
}
