/*
 * Fills a map of bundles from a folder tree and answers look-ups by identifier from it.
 * initWithPluginsPath() starts the walk, scanFolder() calls itself for sub-folders, and
 * loadPluginAtPath() adds a bundle once it could be made and has an identifier. An unusable bundle
 * is logged and passed over without ending the walk. The map is not emptied first, so a second
 * walk adds to what the first one found.
 */
#include "kit/devices/RVPluginManager.h"

#include "platform/logging/RVLogger.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The start folder is depth 0: folders down to depth 16 are searched, one at depth 17 is not.
constexpr int kMaxFolderDepth = 16;
}

std::shared_ptr<RVPluginManager> RVPluginManager::pluginManagerWithPluginsPath(const QString &path, const QString &extension)
{
    auto manager = std::make_shared<RVPluginManager>();
    manager->initWithPluginsPath(path, extension);
    return manager;
}

std::shared_ptr<RVPluginManager> RVPluginManager::pluginManager()
{
    return std::make_shared<RVPluginManager>();
}

void RVPluginManager::initWithPluginsPath(const QString &path, const QString &extension)
{
    // An empty path or one that is no folder leaves the map as it was, without a log line.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return;
    scanFolder(info.absoluteFilePath(), extension, 0);
}

void RVPluginManager::scanFolder(const QString &folder, const QString &extension, int depth)
{
    QString reason;
    if (!RVBundle::isTrustedPath(folder, &reason)) {
        RVLOG_ERROR(QStringLiteral("Refusing the plug-in folder %1: %2").arg(folder, reason));
        return;
    }
    if (depth > kMaxFolderDepth)
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                             QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Asked before the suffix, so a link named like a bundle is skipped too, and a link to a
        // parent folder cannot lead the walk in circles.
        if (entry.isSymLink())
            continue;
        // The suffix is what follows the last dot, "ext" for "a.b.ext", so the extension must be
        // given without its dot and in the same case.
        if (entry.suffix() == extension) {
            loadPluginAtPath(entry.absoluteFilePath());
            continue;
        }
        if (entry.isDir())
            scanFolder(entry.absoluteFilePath(), extension, depth + 1);
    }
}

void RVPluginManager::loadPluginAtPath(const QString &path)
{
    auto bundle = RVBundle::bundleWithPath(path);
    if (!bundle) {
        RVLOG_ERROR(QStringLiteral("Failed to load: %1").arg(path));
        return;
    }
    const QString identifier = bundle->bundleIdentifier();
    if (identifier.isEmpty()) {
        RVLOG_ERROR(QStringLiteral("Plugin at path '%1' has no identifier").arg(path));
        return;
    }
    m_bundles.insert(identifier, bundle);
}

const RVPrincipalClass *RVPluginManager::principalClassOfPluginNamed(const QString &name) const
{
    auto bundle = bundleForPluginNamed(name);
    if (!bundle) {
        RVLOG_ERROR(QStringLiteral("Unknown plugin for name %1").arg(name));
        return nullptr;
    }
    const RVPrincipalClass *cls = bundle->principalClass();
    if (!cls)
        RVLOG_ERROR(QStringLiteral("Unable to get the principal class for plugin named %1").arg(name));
    return cls;
}
