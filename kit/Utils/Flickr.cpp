/*
 * Returns the Flickr credentials compiled in from the build settings, for the Flickr namespace.
 */
#include "kit/Utils/Flickr.h"

#include "kit/RavloKitBuildSettings.h"

namespace Flickr {

QString flickrApiKey()
{
    return QStringLiteral(RAVLO_FLICKR_API_KEY);
}

QString flickrSharedSecret()
{
    return QStringLiteral(RAVLO_FLICKR_SHARED_SECRET);
}

} // namespace Flickr
