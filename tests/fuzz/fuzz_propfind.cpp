// The PROPFIND reader never crashes, never keeps a name that could leave the listed folder and
// keeps at most one entry for the folder itself, whatever the server sends.
#include "kit/filemanagers/RVWebDAVMultistatus.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    RVWebDAVMultistatus reply;
    const QStringList requested{QStringLiteral("dav"), QStringLiteral("Ravlo Backups")};
    const bool ok = reply.parse(body, requested);
    if (!ok && !reply.entries().empty())
        abort();
    int selves = 0;
    for (const auto &entry : reply.entries()) {
        if (entry.isSelf) {
            ++selves;
            continue;
        }
        if (entry.name.isEmpty() || entry.name == QLatin1String(".") || entry.name == QLatin1String("..")
            || entry.name.contains(QLatin1Char('/')) || entry.name.contains(QChar(0)))
            abort();
    }
    if (selves > 1 || reply.entries().size() > RVWebDAVMultistatus::kMaxEntries)
        abort();
    // Hrefs on their own: whatever comes back is a list of plain names.
    if (const auto components = RVWebDAVMultistatus::hrefComponents(QString::fromUtf8(body.left(4096))))
        for (const QString &name : *components)
            if (name.isEmpty() || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
                abort();
    return 0;
}
