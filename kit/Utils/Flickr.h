#pragma once
// The credentials the photo service issued to the product, supplied when it is built
// (RAVLO_FLICKR_API_KEY, RAVLO_FLICKR_SHARED_SECRET).

#include <QString>

namespace Flickr {

// 32 lower-case hexadecimal digits; empty when the build was not given one.
QString flickrApiKey();
// 16 lower-case hexadecimal digits, used to sign calls; empty when the build was not given one.
QString flickrSharedSecret();

} // namespace Flickr
