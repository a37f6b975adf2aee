/*
 * Keeps one dictionary per photo path in memory and loads or saves the whole set as a property
 * list under the name given to setPlistName(). Scans fill the "new" values,
 * fileWasModifiedAtPath() compares them with the stored ones, and an upload takes them with
 * seenForPath() and records them through commitSeen(). Setters copy a path's entry, change the
 * copy, put it back and mark the mapping dirty, which store() needs before it writes. m_lock
 * guards name, content and flags; a method that needs another locking method calls it before
 * taking the lock or after releasing it.
 */
#include "kit/iphoto/RViPhotoMapping.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/files/RVFileName.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

RVArray toArray(const QList<qint64> &ids)
{
    RVArray out;
    for (const qint64 id : ids)
        out.append(id);
    return out;
}

// Null means that no list was recorded, which callers must keep apart from a recorded empty list.
// A value of another type counts as not recorded.
std::optional<QList<qint64>> toIds(const QVariant &value)
{
    if (!value.isValid() || value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<qint64> out;
    for (const QVariant &id : value.toList())
        out.append(PlistValue::toInt64(id));
    return out;
}

} // namespace

std::shared_ptr<RViPhotoMapping> RViPhotoMapping::iPhotoMappigWithPlistName(const QString &name)
{
    auto mapping = std::make_shared<RViPhotoMapping>();
    // The result is not passed on: a refused name still gives a mapping, but an unnamed one, whose
    // filePath() is empty and whose store() answers false.
    mapping->setPlistName(name);
    return mapping;
}

bool RViPhotoMapping::isValidPlistName(const QString &name)
{
    // One leading character and up to 127 more. A slash does not match, nor does a dot in first
    // place, so filePath() can append the name to the folder without leaving it.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return plain.match(name).hasMatch();
}

bool RViPhotoMapping::setPlistName(const QString &name)
{
    {
        // The lock ends with this block, because load() takes it again, both through filePath()
        // and for itself.
        std::lock_guard lock(m_lock);
        if (!isValidPlistName(name)) {
            if (!name.isEmpty())
                RVLOG_ERROR(QStringLiteral("Refusing the photo mapping name \"%1\"").arg(name));
            // A refused name leaves the mapping unnamed and empty, and changes not yet stored are
            // dropped with the old content. An empty name does the same without a log line.
            m_plistName.clear();
            m_mapping.clear();
            m_loaded = false;
            m_dirty = false;
            return false;
        }
        // Setting the current name again keeps the entries in memory; reading the file here would
        // lose changes that store() has not written yet.
        if (m_plistName == name && m_loaded)
            return true;
        m_plistName = name;
    }
    load();
    return true;
}

QString RViPhotoMapping::plistName() const
{
    std::lock_guard lock(m_lock);
    return m_plistName;
}

bool RViPhotoMapping::isLoaded() const
{
    std::lock_guard lock(m_lock);
    return m_loaded;
}

QString RViPhotoMapping::filePath() const
{
    const QString name = plistName();
    return name.isEmpty() ? QString() : NSCommonRavloLocations::ravloBrevaneiPhotoFolder() + QLatin1Char('/') + name;
}

// Replaces the entries in memory with those of the file, unsaved changes included. Without a name
// or a file the mapping becomes empty but still counts as loaded, so a first store() after a
// change creates the file.
void RViPhotoMapping::load()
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

bool RViPhotoMapping::store()
{
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    // With nothing to write the answer depends on the name alone: true for a named mapping that is
    // unchanged, false for an unnamed one even when it holds changes.
    if (path.isEmpty() || !m_dirty)
        return !path.isEmpty();
    const QString folder = NSCommonRavloLocations::ravloBrevaneiPhotoFolder();
    if (!QDir().mkpath(folder))
        return false;
    ::chmod(RVFileName::encode(folder).constData(), 0700);
    QString error;
    if (!PropertyList::writeFileAtomically(path, m_mapping, 0600, &error)) {
        RVLOG_ERROR(QStringLiteral("Unable to write the photo mapping %1: %2").arg(path, error));
        return false;
    }
    // Reached only after a successful write, so a failed store() leaves the mapping dirty and the
    // next call tries again.
    m_dirty = false;
    return true;
}

// Empties the mapping and removes its file but keeps the name, so later setters start afresh and
// store() writes the same path again.
void RViPhotoMapping::clear()
{
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    m_mapping.clear();
    m_dirty = false;
    if (!path.isEmpty())
        QFile::remove(path);
}

// Needs m_lock held by the caller. Setters work on a copy of the entry, so a change counts only
// once the copy is inserted into m_mapping again.
#define RV_ENTRY(path) PlistValue::toDictionary(m_mapping.value(path))

void RViPhotoMapping::setAlbumIds(const std::optional<QList<qint64>> &ids, const QString &path)
{
    // Null leaves the recorded ids as they are; an empty list is recorded and replaces them.
    if (!ids)
        return;
    std::lock_guard lock(m_lock);
    RVDictionary entry = RV_ENTRY(path);
    entry.insert(QLatin1String(RViPhotoMappingAlbumIds), toArray(*ids));
    m_mapping.insert(path, entry);
    m_dirty = true;
}

void RViPhotoMapping::setNewAlbumIds(const std::optional<QList<qint64>> &ids, const QString &path)
{
    if (!ids)
        return;
    std::lock_guard lock(m_lock);
    RVDictionary entry = RV_ENTRY(path);
    entry.insert(QLatin1String(RViPhotoMappingNewAlbumIds), toArray(*ids));
    m_mapping.insert(path, entry);
    m_dirty = true;
}

std::optional<QList<qint64>> RViPhotoMapping::albumIdsForPath(const QString &path) const
{
    std::lock_guard lock(m_lock);
    return toIds(RV_ENTRY(path).value(QLatin1String(RViPhotoMappingAlbumIds)));
}

std::optional<QList<qint64>> RViPhotoMapping::newAlbumIdsForPath(const QString &path) const
{
    std::lock_guard lock(m_lock);
    return toIds(RV_ENTRY(path).value(QLatin1String(RViPhotoMappingNewAlbumIds)));
}

double RViPhotoMapping::dateFor(const char *key, const QString &path) const
{
    std::lock_guard lock(m_lock);
    const QVariant value = RV_ENTRY(path).value(QLatin1String(key));
    return value.isValid() ? PlistValue::toDouble(value) : -1;
}

void RViPhotoMapping::setDate(const char *key, double date, const QString &path)
{
    std::lock_guard lock(m_lock);
    RVDictionary entry = RV_ENTRY(path);
    const QVariant old = entry.value(QLatin1String(key));
    // An equal date does not mark the mapping dirty, so a scan that finds the same times again
    // causes no write.
    if (old.isValid() && PlistValue::toDouble(old) == date)
        return;
    entry.insert(QLatin1String(key), date);
    m_mapping.insert(path, entry);
    m_dirty = true;
}

void RViPhotoMapping::setModifiedDate(double d, const QString &p) { setDate(RViPhotoMappingModifiedDate, d, p); }
void RViPhotoMapping::setNewModifiedDate(double d, const QString &p) { setDate(RViPhotoMappingNewModifiedDate, d, p); }
void RViPhotoMapping::setModifiedFileDate(double d, const QString &p) { setDate(RViPhotoMappingModifiedFileDate, d, p); }
void RViPhotoMapping::setNewModifiedFileDate(double d, const QString &p) { setDate(RViPhotoMappingNewModifiedFileDate, d, p); }
void RViPhotoMapping::setModifiedMetadataDate(double d, const QString &p) { setDate(RViPhotoMappingModifiedMetadataDate, d, p); }
void RViPhotoMapping::setNewModifiedMetadataDate(double d, const QString &p) { setDate(RViPhotoMappingNewModifiedMetadataDate, d, p); }
double RViPhotoMapping::modifiedDateForPath(const QString &p) const { return dateFor(RViPhotoMappingModifiedDate, p); }
double RViPhotoMapping::newModifiedDateForPath(const QString &p) const { return dateFor(RViPhotoMappingNewModifiedDate, p); }
double RViPhotoMapping::modifiedFileDateForPath(const QString &p) const { return dateFor(RViPhotoMappingModifiedFileDate, p); }
double RViPhotoMapping::newModifiedFileDateForPath(const QString &p) const { return dateFor(RViPhotoMappingNewModifiedFileDate, p); }
double RViPhotoMapping::modifiedMetadataDateForPath(const QString &p) const { return dateFor(RViPhotoMappingModifiedMetadataDate, p); }
double RViPhotoMapping::newModifiedMetadataDateForPath(const QString &p) const { return dateFor(RViPhotoMappingNewModifiedMetadataDate, p); }

void RViPhotoMapping::setMetadata(const RVDictionary &metadata, const QString &path)
{
    std::lock_guard lock(m_lock);
    RVDictionary entry = RV_ENTRY(path);
    // Replaces the earlier metadata as a whole; keys missing from the new dictionary are not
    // carried over.
    entry.insert(QLatin1String(RViPhotoMappingMetadata), metadata);
    m_mapping.insert(path, entry);
    m_dirty = true;
}

std::optional<RVDictionary> RViPhotoMapping::metadataForPath(const QString &path) const
{
    std::lock_guard lock(m_lock);
    const QVariant value = RV_ENTRY(path).value(QLatin1String(RViPhotoMappingMetadata));
    if (!value.isValid())
        return std::nullopt;
    return PlistValue::toDictionary(value);
}

void RViPhotoMapping::refreshAlbumIdsForPath(const QString &path)
{
    std::lock_guard lock(m_lock);
    RVDictionary entry = RV_ENTRY(path);
    const QVariant fresh = entry.value(QLatin1String(RViPhotoMappingNewAlbumIds));
    if (!fresh.isValid())
        return;
    // The new ids stay in the entry as well, so both keys hold the same list until the next scan
    // or upload changes one.
    entry.insert(QLatin1String(RViPhotoMappingAlbumIds), fresh);
    m_mapping.insert(path, entry);
    m_dirty = true;
}

bool RViPhotoMapping::sameAlbumIds(const QList<qint64> &ids, const QString &path) const
{
    const auto stored = albumIdsForPath(path);
    if (!stored)
        return false;
    // The test goes one way. With 1, 2, 3 stored, the ids 1, 3 give true and 1, 4 give false; an
    // empty list gives true as soon as some list is stored.
    for (const qint64 id : ids)
        if (!stored->contains(id))
            return false;
    return true;
}

bool RViPhotoMapping::modified(const RVDictionary &entry, const char *storedKey, const char *freshKey) const
{
    const QVariant stored = entry.value(QLatin1String(storedKey));
    const QVariant fresh = entry.value(QLatin1String(freshKey));
    const double s = stored.isValid() ? PlistValue::toDouble(stored) : -1;
    const double n = fresh.isValid() ? PlistValue::toDouble(fresh) : -1;
    // A stored time of -1 counts as never sent, even when there is no new time either. Otherwise
    // stored 100 with new 120 is modified, while new 100, or no new time (-1), is not.
    return s == -1 || s < n;
}

bool RViPhotoMapping::fileWasModifiedAtPath(const QString &path, bool *fileModified, bool *metadataModified) const
{
    // Both comparisons use one copy of the entry taken under one lock, so a setter running
    // meanwhile cannot change it between them.
    std::lock_guard lock(m_lock);
    const RVDictionary entry = RV_ENTRY(path);
    const bool file = modified(entry, RViPhotoMappingModifiedFileDate, RViPhotoMappingNewModifiedFileDate);
    const bool meta = modified(entry, RViPhotoMappingModifiedMetadataDate, RViPhotoMappingNewModifiedMetadataDate);
    if (fileModified)
        *fileModified = file;
    if (metadataModified)
        *metadataModified = meta;
    return file || meta;
}

RViPhotoMapping::Seen RViPhotoMapping::seenForPath(const QString &path) const
{
    Seen seen;
    seen.file = newModifiedFileDateForPath(path);
    seen.metadata = newModifiedMetadataDateForPath(path);
    seen.general = newModifiedDateForPath(path);
    seen.albumIds = newAlbumIdsForPath(path);
    return seen;
}

// Takes the times from `seen`, not from the current entry: if the upload saw 100 and a scan then
// records 150, 100 is stored and the photo still counts as modified. The general time is recorded
// whatever the two flags say.
void RViPhotoMapping::commitSeen(const QString &path, const Seen &seen, bool file, bool metadata)
{
    if (file)
        setModifiedFileDate(seen.file, path);
    if (metadata)
        setModifiedMetadataDate(seen.metadata, path);
    setModifiedDate(seen.general, path);
}
