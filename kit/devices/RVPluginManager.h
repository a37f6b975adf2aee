#pragma once
// The bundles of one plug-in folder, by bundle identifier.
//
// The folder is walked recursively in name order: every entry with the plug-in extension is
// taken as a bundle and not descended into (bundles nested in a plug-in are not loaded here),
// plain sub-folders are searched, symbolic links are skipped, and a later bundle with an
// identifier already seen replaces the earlier one. When the process runs as root, folders
// and bundles not owned by root or writable by group or others are refused with a log line.

#include "platform/bundles/RVBundle.h"

#include <QMap>
#include <QStringList>

#include <memory>

class RVPluginManager {
public:
    static std::shared_ptr<RVPluginManager> pluginManagerWithPluginsPath(const QString &path, const QString &extension);
    static std::shared_ptr<RVPluginManager> pluginManager();

    void initWithPluginsPath(const QString &path, const QString &extension);

    QStringList allKnownPluginNames() const { return m_bundles.keys(); }
    std::shared_ptr<RVBundle> bundleForPluginNamed(const QString &name) const { return m_bundles.value(name); }

    // A new object of the named bundle's principal class when that class makes objects of
    // `kind`; null with a log line otherwise. The caller initialises it.
    template <typename T>
    std::shared_ptr<T> instanceOfPluginNamed(const QString &name, const char *kind) const
    {
        const RVPrincipalClass *cls = principalClassOfPluginNamed(name);
        return std::shared_ptr<T>(RVMakePrincipalInstance<T>(cls, kind));
    }
    const RVPrincipalClass *principalClassOfPluginNamed(const QString &name) const;

    void installPlugin(const QString &) {}
    QString getAbsolutePluginFilePath(const QString &) const { return {}; }

private:
    void scanFolder(const QString &folder, const QString &extension, int depth);
    void loadPluginAtPath(const QString &path);

    QMap<QString, std::shared_ptr<RVBundle>> m_bundles;
};
