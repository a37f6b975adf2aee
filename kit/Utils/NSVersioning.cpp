/*
 * Passes on the build and version that RVBundleSettings reads at each call.
 */
#include "kit/Utils/NSVersioning.h"

#include "kit/Utils/RVBundleSettings.h"

namespace NSVersioning {

QString build()
{
    return RVBundleSettings::build();
}

QString version()
{
    return RVBundleSettings::version();
}

} // namespace NSVersioning
