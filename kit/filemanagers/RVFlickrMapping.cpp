/*
 * Keeps the path-to-photo-id table of one destination in memory and in a property-list file.
 * setPlistName() chooses the file and loads it; additions and removals then change only memory and
 * set m_dirty, until store() writes the table out. Photo ids and the list of pending deletions
 * share one dictionary, the latter under a reserved key. m_lock guards the name, the table and
 * both flags.
 */
#include "kit/filemanagers/RVFlickrMapping.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/iphoto/RViPhotoMapping.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

std::shared_ptr<RVFlickrMapping> RVFlickrMapping::flickrMappigWithPlistName(const QString &name)
{
    auto mapping = std::make_shared<RVFlickrMapping>();
    mapping->setPlistName(name);
    return mapping;
}

// A refused name also unloads the mapping: lookups then give null and store() returns false.
// Switching to another name replaces the table, so unsaved changes must be stored first.
bool RVFlickrMapping::setPlistName(const QString &name)
{
    {
        std::lock_guard lock(m_lock);
        if (!RViPhotoMapping::isValidPlistName(name)) {
            // An empty name is a quiet way to unload; only a non-empty invalid one is logged.
            if (!name.isEmpty())
                RVLOG_ERROR(QStringLiteral("Refusing the photo mapping name \"%1\"").arg(name));
            m_plistName.clear();
            m_mapping.clear();
            m_loaded = false;
            m_dirty = false;
            return false;
        }
        // Choosing the current name again must not reload, as that would drop changes not yet
        // stored.
        if (m_plistName == name && m_loaded)
            return true;
        m_plistName = name;
    }
    // Called after the block has released m_lock, because load() and the filePath() it uses take
    // the lock themselves.
    load();
    return true;
}

QString RVFlickrMapping::plistName() const
{
    std::lock_guard lock(m_lock);
    return m_plistName;
}

bool RVFlickrMapping::isLoaded() const
{
    std::lock_guard lock(m_lock);
    return m_loaded;
}

QString RVFlickrMapping::filePath() const
{
    const QString name = plistName();
    return name.isEmpty() ? QString() : NSCommonRavloLocations::ravloBrevaneFlickrFolder() + QLatin1Char('/') + name;
}

// A missing file gives an empty table that still counts as loaded, which is the normal start for a
// new destination.
void RVFlickrMapping::load()
{
    const QString path = filePath();
    RVDictionary content;
    if (!path.isEmpty() && QFile::exists(path))
        content = PlistValue::toDictionary(PropertyList::readFile(path));
    std::lock_guard lock(m_lock);
    m_mapping = content;
    m_loaded = true;
    m_dirty = false;
}

bool RVFlickrMapping::store()
{
    // Fetched before locking, since filePath() takes m_lock through plistName(). The same order is
    // used in load() and clear().
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    if (path.isEmpty())
        return false;
    // Nothing changed, so the file is left untouched and the call counts as a success.
    if (!m_dirty)
        return true;
    // The mode is set after mkpath(), so a folder that already existed is narrowed to 0700 too.
    const QString folder = NSCommonRavloLocations::ravloBrevaneFlickrFolder();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(RVFileName::encode(folder).constData(), 0700);
    QString error;
    // On failure m_dirty stays set, so a later store() tries again.
    if (!PropertyList::writeFileAtomically(path, m_mapping, 0600, &error)) {
        RVLOG_ERROR(QStringLiteral("Unable to write the photo mapping %1: %2").arg(path, error));
        return false;
    }
    m_dirty = false;
    return true;
}

// Drops the pending deletions along with the photo ids. The name stays and m_dirty is reset, so
// store() writes no file until something is added.
void RVFlickrMapping::clear()
{
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    m_mapping.clear();
    m_dirty = false;
    if (!path.isEmpty())
        QFile::remove(path);
}

// Matches a whole component, case-sensitively, and replaces the first one only:
// "/L/Originals/a.jpg" gives "/L/Modified/a.jpg". A path without such a component comes back
// unchanged.
QString RVFlickrMapping::twinPath(const QString &path)
{
    QStringList components = path.split(QLatin1Char('/'));
    const qsizetype at = components.indexOf(QStringLiteral("Originals"));
    if (at < 0)
        return path;
    components[at] = QStringLiteral("Modified");
    return components.join(QLatin1Char('/'));
}

// For a path without a twin both inserts hit the same key, leaving one entry. An id already stored
// for either path is replaced.
void RVFlickrMapping::addPhotoId(const QString &photoId, const QString &path)
{
    std::lock_guard lock(m_lock);
    m_mapping.insert(path, photoId);
    m_mapping.insert(twinPath(path), photoId);
    m_dirty = true;
}

// Removes this one entry; the one stored for the twin path stays.
void RVFlickrMapping::removePath(const QString &path)
{
    std::lock_guard lock(m_lock);
    if (m_mapping.remove(path) > 0)
        m_dirty = true;
}

QString RVFlickrMapping::photoIdForPath(const QString &path) const
{
    std::lock_guard lock(m_lock);
    if (!m_loaded)
        return QString();
    return PlistValue::toString(m_mapping.value(path));
}

// Counts paths, not photos: one photo added under "Originals" counts as 2. The reserved key is
// left out.
int RVFlickrMapping::count() const
{
    std::lock_guard lock(m_lock);
    return int(m_mapping.size()) - (m_mapping.contains(QLatin1String(RVFlickrMappingPendingDeletions)) ? 1 : 0);
}

QStringList RVFlickrMapping::pendingDeletions() const
{
    std::lock_guard lock(m_lock);
    QStringList out;
    for (const QVariant &id : PlistValue::toArray(m_mapping.value(QLatin1String(RVFlickrMappingPendingDeletions))))
        out.append(PlistValue::toString(id));
    return out;
}

void RVFlickrMapping::addPendingDeletion(const QString &photoId)
{
    std::lock_guard lock(m_lock);
    RVArray list = PlistValue::toArray(m_mapping.value(QLatin1String(RVFlickrMappingPendingDeletions)));
    // An id already waiting is not added twice and does not mark the table as changed.
    if (list.contains(photoId))
        return;
    list.append(photoId);
    m_mapping.insert(QLatin1String(RVFlickrMappingPendingDeletions), list);
    m_dirty = true;
}

void RVFlickrMapping::removePendingDeletion(const QString &photoId)
{
    std::lock_guard lock(m_lock);
    RVArray list = PlistValue::toArray(m_mapping.value(QLatin1String(RVFlickrMappingPendingDeletions)));
    if (!list.removeAll(photoId))
        return;
    // The key goes with its last id, so an empty list is not kept in the file.
    if (list.isEmpty())
        m_mapping.remove(QLatin1String(RVFlickrMappingPendingDeletions));
    else
        m_mapping.insert(QLatin1String(RVFlickrMappingPendingDeletions), list);
    m_dirty = true;
}
