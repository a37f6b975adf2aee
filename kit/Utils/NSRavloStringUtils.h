#pragma once
// Fresh identifiers and other small string services.

#include <QString>

namespace NSRavloStringUtils {

// A new upper-case 36-character GUID (8-4-4-4-12 hexadecimal digits); null when none can be made.
QString generateGUID();

} // namespace NSRavloStringUtils
