#include "kit/filemanagers/RVFlickrMapping.h"

#include "kit/Utils/NSCommonRavloLocations.h"

std::shared_ptr<RVFlickrMapping> RVFlickrMapping::flickrMappigWithPlistName(const QString &name)
{
    auto mapping = std::make_shared<RVFlickrMapping>();
    mapping->setPlistName(name);
    return mapping;
}

QString RVFlickrMapping::folder() const
{
    return NSCommonRavloLocations::ravloBrevaneFlickrFolder();
}

QString RVFlickrMapping::twinPath(const QString &path)
{
    QStringList components = path.split(QLatin1Char('/'));
    const qsizetype at = components.indexOf(QStringLiteral("Originals"));
    if (at < 0)
        return path;
    components[at] = QStringLiteral("Modified");
    return components.join(QLatin1Char('/'));
}

void RVFlickrMapping::addPhotoId(const QString &photoId, const QString &path)
{
    std::lock_guard lock(m_lock);
    m_mapping.insert(path, photoId);
    m_mapping.insert(twinPath(path), photoId);
    m_dirty = true;
}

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
    if (list.isEmpty())
        m_mapping.remove(QLatin1String(RVFlickrMappingPendingDeletions));
    else
        m_mapping.insert(QLatin1String(RVFlickrMappingPendingDeletions), list);
    m_dirty = true;
}
