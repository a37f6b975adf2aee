/*
 * Builds plug-in records from a dictionary or from single values, turns them back into a
 * dictionary, and takes a plug-in from its stored path to loaded code. The path drives the rest:
 * refreshBundle() makes the bundle object from it, and computeHash() and pluginClass() work on
 * that object. Both need a bundle made beforehand, while load() makes one itself. Changing the
 * path leaves the old bundle in place until refreshBundle() or load() runs again.
 */
#include "kit/devices/RVPluginFile.h"

#include "kit/devices/RVPluginManager.h"
#include "platform/logging/RVLogger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

std::shared_ptr<RVPluginFile> RVPluginFile::pluginFile()
{
    return std::make_shared<RVPluginFile>();
}

std::shared_ptr<RVPluginFile> RVPluginFile::pluginFileWithDictionary(const RVDictionary &dict, const QString &pathPrefix)
{
    auto file = pluginFile();
    file->m_name = PlistValue::toString(dict.value(QLatin1String(PF_NAME)));
    file->m_path = PlistValue::toString(dict.value(QLatin1String(PF_PATH)));
    file->m_className = PlistValue::toString(dict.value(QLatin1String(PF_CLASSNAME)));
    file->m_hash = PlistValue::toData(dict.value(QLatin1String(PF_HASH)));
    file->m_hashCheck = PlistValue::toBool(dict.value(QLatin1String(PF_HASHCHECK)));
    file->m_isRelativePath = PlistValue::toBool(dict.value(QLatin1String(PF_IS_RELATIVE_PATH)));
    // The two strings are joined as they are, so one of them must bring the slash: "/p/" and
    // "a.ext" give "/p/a.ext". A null prefix leaves the path as stored.
    if (file->m_isRelativePath && !pathPrefix.isNull())
        file->m_path = pathPrefix + file->m_path;
    if (file->m_hashCheck) {
        file->refreshBundle();
        if (file->m_path.isEmpty() || !file->m_bundle || !file->computeHash())
            return nullptr;
    }
    return file;
}

std::shared_ptr<RVPluginFile> RVPluginFile::pluginFileWithPath(const QString &path, const QString &pluginName,
                                                               const QString &className, bool isRelativePath,
                                                               bool hashCheck, bool computeHash)
{
    auto file = pluginFile();
    file->m_path = path;
    file->m_name = pluginName;
    file->m_className = className;
    file->m_isRelativePath = isRelativePath;
    file->m_hashCheck = hashCheck;
    if (isRelativePath) {
        const QString absolute = RVPluginManager::pluginManager()->getAbsolutePluginFilePath(path);
        // A null answer keeps the path as it was handed in.
        if (!absolute.isNull())
            file->m_path = absolute;
    }
    if (computeHash) {
        file->refreshBundle();
        if (!file->computeHash()) {
            RVLOG_ERROR(QStringLiteral("hash computation failed for %1").arg(path));
            return nullptr;
        }
    }
    return file;
}

// The two flags are written in every case, the other fields when they are not null, so an unset
// field leaves no key behind. An empty but non-null string is still written.
RVDictionary RVPluginFile::hashtable() const
{
    RVDictionary dict;
    dict.insert(QLatin1String(PF_HASHCHECK), m_hashCheck);
    dict.insert(QLatin1String(PF_IS_RELATIVE_PATH), m_isRelativePath);
    if (!m_hash.isNull())
        dict.insert(QLatin1String(PF_HASH), m_hash);
    if (!m_className.isNull())
        dict.insert(QLatin1String(PF_CLASSNAME), m_className);
    if (!m_name.isNull())
        dict.insert(QLatin1String(PF_NAME), m_name);
    if (!m_path.isNull())
        dict.insert(QLatin1String(PF_PATH), m_path);
    return dict;
}

void RVPluginFile::refreshBundle()
{
    m_bundle = RVBundle::bundleWithPath(m_path);
}

bool RVPluginFile::computeHash()
{
    if (!m_bundle)
        return false;
    QFile file(m_bundle->executablePath());
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash md5(QCryptographicHash::Md5);
    char block[1024];
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        md5.addData(QByteArrayView(block, n));
    }
    // Set after the last block, so a read that fails halfway leaves the former digest in place.
    m_hash = md5.result();
    return true;
}

bool RVPluginFile::load()
{
    // Asked before the bundle is made, so that the log tells a missing path from an unreadable one
    // and from a bundle that does not load.
    const QFileInfo info(m_path);
    if (!info.exists()) {
        RVLOG_ERROR(QStringLiteral("Bundle path does not exists: %1").arg(m_path));
        return false;
    }
    if (!info.isReadable()) {
        RVLOG_ERROR(QStringLiteral("Bundle path is not readable: %1").arg(m_path));
        return false;
    }
    refreshBundle();
    if (!m_bundle || !m_bundle->load()) {
        RVLOG_ERROR(QStringLiteral("Bundle load failed: %1").arg(m_path));
        return false;
    }
    return true;
}

const RVPrincipalClass *RVPluginFile::pluginClass() const
{
    if (!m_bundle)
        return nullptr;
    const RVPrincipalClass *cls = m_bundle->principalClass();
    // A bundle whose principal class is not the recorded one counts as having none, which keeps
    // instanceOfPluginClass() from making an object of another class.
    if (!cls || m_className != QString::fromUtf8(cls->className))
        return nullptr;
    return cls;
}
