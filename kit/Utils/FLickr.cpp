/*
 * Returns the Flickr credentials compiled in from the build settings, under the FLickr namespace
 * spelling.
 */
#include "kit/Utils/FLickr.h"

#include "kit/RavloKitBuildSettings.h"

namespace FLickr {

QString flickrApiKey()
{
    return QStringLiteral(RAVLO_FLICKR_API_KEY);
}

QString flickrSharedSecret()
{
    return QStringLiteral(RAVLO_FLICKR_SHARED_SECRET);
}

} // namespace FLickr
