/*
 * Keeps a dictionary in memory and mirrors it in one property list file, whose name is checked
 * before it becomes part of a path. Choosing a name loads its file at once; store() writes only
 * while the dirty flag is set, and clear() drops the entries and the file. m_lock guards the name,
 * entries and flags, and filePath() takes it too, so paths are worked out before locking.
 */
#include "kit/filemanagers/RVPhotoMappingFile.h"

#include "platform/logging/RVLogger.h"
#include "platform/files/RVFileName.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

bool RVPhotoMappingFile::isValidPlistName(const QString &name)
{
    // A leading dot is refused and a slash is in neither set: "album.plist" passes, while "..",
    // ".plist" and "a/b" fail.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
    return plain.match(name).hasMatch();
}

bool RVPhotoMappingFile::setPlistName(const QString &name)
{
    {
        std::lock_guard lock(m_lock);
        if (!isValidPlistName(name)) {
            if (!name.isEmpty())
                RVLOG_ERROR(QStringLiteral("Refusing the photo mapping name \"%1\"").arg(name));
            // A refused name, even an empty one, also drops the previous name's entries, including
            // unsaved changes.
            m_plistName.clear();
            m_mapping.clear();
            m_loaded = false;
            m_dirty = false;
            return false;
        }
        if (m_plistName == name && m_loaded)
            return true;
        m_plistName = name;
    }
    load();
    return true;
}

QString RVPhotoMappingFile::plistName() const
{
    std::lock_guard lock(m_lock);
    return m_plistName;
}

bool RVPhotoMappingFile::isLoaded() const
{
    std::lock_guard lock(m_lock);
    return m_loaded;
}

QString RVPhotoMappingFile::filePath() const
{
    const QString name = plistName();
    return name.isEmpty() ? QString() : folder() + QLatin1Char('/') + name;
}

void RVPhotoMappingFile::load()
{
    const QString path = filePath();
    RVDictionary content;
    if (!path.isEmpty() && QFile::exists(path))
        content = PlistValue::toDictionary(PropertyList::readFile(path));
    std::lock_guard lock(m_lock);
    m_mapping = content;
    // With no file or no name, the mapping still counts as loaded, but empty.
    m_loaded = true;
    m_dirty = false;
}

bool RVPhotoMappingFile::store()
{
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    if (path.isEmpty())
        return false;
    if (!m_dirty)
        return true;
    const QString where = folder();
    if (!QDir().mkpath(where))
        return false;
    ::chmod(RVFileName::encode(where).constData(), 0700);
    QString error;
    if (!PropertyList::writeFileAtomically(path, m_mapping, 0600, &error)) {
        RVLOG_ERROR(QStringLiteral("Unable to write the photo mapping %1: %2").arg(path, error));
        return false;
    }
    // Cleared only after a successful write, so after a failure the next store() tries again.
    m_dirty = false;
    return true;
}

void RVPhotoMappingFile::clear()
{
    const QString path = filePath();
    std::lock_guard lock(m_lock);
    m_mapping.clear();
    m_dirty = false;
    if (!path.isEmpty())
        QFile::remove(path);
}
