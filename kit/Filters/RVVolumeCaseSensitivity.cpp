/*
 * Finds out whether names on a path's volume ignore letter case, and uses that to reduce a list of
 * paths to those not covered by another. A path is resolved to something that exists, whose device
 * and file-system magic select a cached answer; on a miss the file-system type name decides. The
 * cache is shared by all callers and guarded by one mutex.
 */
#include "kit/Filters/RVVolumeCaseSensitivity.h"

#include "kit/AppleCategories/NSCatFileManager.h"

#include "kit/Utils/RVPathUtils.h"
#include "kit/info/RVFileSystemInfo.h"
#include "platform/files/RVFileName.h"

#include <QFile>

#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

std::mutex g_cacheMutex;
// (device number, file-system magic) -> ignores case.
std::map<std::pair<dev_t, long>, bool> g_cache;

} // namespace

bool RVVolumeCaseSensitivity::isCaseInsensitiveFileSystemTypeName(const QString &typeName)
{
    static const QStringList insensitive = {
        QStringLiteral("vfat"),   QStringLiteral("msdos"),  QStringLiteral("fat"),
        QStringLiteral("umsdos"), QStringLiteral("exfat"),  QStringLiteral("hfs"),
        QStringLiteral("hfsplus"), QStringLiteral("cifs"),  QStringLiteral("smb3"),
        QStringLiteral("smbfs"),  QStringLiteral("iso9660"), QStringLiteral("fuse.exfat"),
    };
    // Types not in the list count as case-sensitive; the name itself may come in any letter case.
    return insensitive.contains(typeName.toLower());
}

bool RVVolumeCaseSensitivity::isCaseInsensitivePath(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return false;

    const QString existing = NSCatFileManager::nearestExistingPath(path);
    struct stat st {};
    if (existing.isEmpty() || ::stat(RVFileName::encode(existing).constData(), &st) != 0)
        return false;
    struct statfs fs {};
    if (::statfs(RVFileName::encode(existing).constData(), &fs) != 0)
        return false;

    const auto key = std::make_pair(st.st_dev, static_cast<long>(fs.f_type));
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        const auto found = g_cache.find(key);
        if (found != g_cache.end())
            return found->second;
    }
    // The type is looked up without the lock, so a slow volume does not hold up other threads. Two
    // threads may both do the work for one key, and the later one overwrites the entry.
    const bool insensitive =
        isCaseInsensitiveFileSystemTypeName(RVFileSystemInfo::fileSystemTypeNameOfPath(existing));
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache[key] = insensitive;
    return insensitive;
}

QStringList RVVolumeCaseSensitivity::unionOnPaths(const QStringList &paths)
{
    QStringList result;
    // Runs parallel to `result`: entry i tells whether the volume of path i ignores case, so both
    // lists must change together.
    QList<bool> insensitive;
    for (const QString &path : paths) {
        bool dropped = false;
        for (qsizetype i = 0; i < result.size();) {
            const QString &entry = result.at(i);
            // The shorter path is the one that can cover the other. For "/a/b", "/a", "/a/c", the
            // second removes the first and the third is dropped, leaving "/a". Paths of equal
            // length go to the test below, where the entry already kept stays.
            if (path.size() < entry.size()
                && RVPathUtils::path_isDescendantOfPath(entry, path, isCaseInsensitivePath(path))) {
                result.removeAt(i);
                insensitive.removeAt(i);
                // The index stays put because the next entry has moved into this place.
                continue;
            }
            if (path.size() >= entry.size() && RVPathUtils::path_isDescendantOfPath(path, entry, insensitive.at(i))) {
                dropped = true;
                break;
            }
            ++i;
        }
        if (!dropped) {
            result.append(path);
            insensitive.append(isCaseInsensitivePath(path));
        }
    }
    return result;
}

void RVVolumeCaseSensitivity::clearCache()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // Later questions read the file-system type again.
    g_cache.clear();
}
