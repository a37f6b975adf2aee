#include "kit/Utils/NSRavloStringUtils.h"

#include <uuid/uuid.h>

namespace NSRavloStringUtils {

QString generateGUID()
{
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return QString::fromLatin1(text, 36);
}

} // namespace NSRavloStringUtils
