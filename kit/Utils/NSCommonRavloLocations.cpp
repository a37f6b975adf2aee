/*
 * Builds the file system paths, fixed names and web addresses used by the rest of the program.
 * Machine paths hang below ravloRoot, so one environment variable moves them together; per-user
 * paths start with a tilde and need expandTilde before use. Plugin folders follow a search order
 * of their own and ignore that root. Nothing is cached or created here: each call reads the
 * environment again and returns a string.
 */
#include "kit/Utils/NSCommonRavloLocations.h"

#include "kit/RavloKitBuildSettings.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVBundleSettings.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace NSCommonRavloLocations {

namespace {

// Appends one component, with exactly one "/" between.
QString append(const QString &base, const QString &component)
{
    // An empty base returns the component alone, so the result is then relative.
    if (base.isEmpty())
        return component;
    // The default root is "/" and takes this branch: with var/lib/ravlo it gives /var/lib/ravlo,
    // not a doubled slash.
    if (base.endsWith(QLatin1Char('/')))
        return base + component;
    return base + QLatin1Char('/') + component;
}

// A machine path below the root folder; `relative` has no leading "/".
QString underRoot(const QString &relative)
{
    return append(ravloRoot(), relative);
}

// Asks the dynamic loader which binary contains this very function, so the folder follows the
// library wherever it is installed. If the code is linked into an executable, that executable's
// folder results.
QString libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

// Tries the environment variable, then ravlo/<name> beside the loaded binary, then the same below
// the install library folder. With the binary in /opt/app/lib, the first candidate for Plugins is
// /opt/app/lib/ravlo/Plugins.
QString pluginFolder(const char *environmentName, const char *name, const char *buildFolder)
{
    const QString overridden = qEnvironmentVariable(environmentName);
    // The override is returned without checking that it exists, so a mistyped value does not fall
    // through to the other folders.
    if (!overridden.isEmpty())
        return overridden;
    const QString relative = QStringLiteral("ravlo/") + QLatin1String(name);
    std::vector<QString> candidates;
    const QString folder = libraryFolder();
    if (!folder.isEmpty())
        candidates.push_back(append(folder, relative));
    candidates.push_back(append(QStringLiteral(RAVLO_INSTALL_LIBDIR), relative));
    for (const QString &candidate : candidates)
        if (QFileInfo(candidate).isDir())
            return candidate;
    // The build folder is the last resort and is also returned unchecked; callers must cope with a
    // folder that is not there.
    return QString::fromUtf8(buildFolder);
}

// HOME takes precedence over the account database, so a process started with a different HOME gets
// that folder; "/" is used when both fail.
QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both must be tested.
    // pw_dir points into buffer and is converted to a QString before buffer is freed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return QString::fromLocal8Bit(result->pw_dir);
    return QStringLiteral("/");
}

} // namespace

// Makes a relative value absolute against the current directory and removes trailing slashes and
// dot segments. With RAVLO_ROOT set to /tmp/r/, the support folder becomes /tmp/r/var/lib/ravlo.
QString ravloRoot()
{
    const QString root = qEnvironmentVariable("RAVLO_ROOT");
    if (root.isEmpty())
        return QStringLiteral("/");
    return QDir::cleanPath(QDir(root).absolutePath());
}

// Handles "~" and "~/..." for the user running the process; ~/a with home /home/u gives /home/u/a.
// Other forms, such as ~name/a, come back unchanged.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return homeFolder();
    if (path.startsWith(QLatin1String("~/")))
        return append(homeFolder(), path.mid(2));
    return path;
}

// Database, keychain, mount and similar folders derive from this one, so changing it relocates
// existing state.
QString companySupportFolder() { return underRoot(QStringLiteral("var/lib/ravlo")); }
// One product on this platform: the product folder is the maker's folder itself.
QString ravloBrevaneSupportFolder() { return companySupportFolder(); }
QString ravloBrevanePluginsFolder() { return pluginFolder("RAVLO_PLUGINS_DIR", "Plugins", RAVLO_BUILD_PLUGINS_DIR); }
QString ravloBrevaneFSPluginsFolder()
{
    return pluginFolder("RAVLO_FSPLUGINS_DIR", "FSPlugins", RAVLO_BUILD_FSPLUGINS_DIR);
}
QString ravloBrevaneInstallerFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Installer")); }
QString ravloBrevaneInstallerPlistFilePath() { return append(ravloBrevaneInstallerFolder(), QStringLiteral("version.plist")); }
QString ravloBrevaneVendorFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Vendor")); }
QString ravloBrevaneDBFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("DB")); }
QString ravloBrevaneDBBackupFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("old_installation_db")); }
QString ravloBrevaneMountsFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Mounts")); }
QString ravloBrevaneLogsFolder() { return underRoot(QStringLiteral("var/log/ravlo")); }
QString ravloBrevaneConfigurationsFolder() { return underRoot(QStringLiteral("etc/ravlo")); }
QString ravloBrevaneKeychainFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Keychains")); }
QString ravloBrevaneKeychainFilePath() { return append(ravloBrevaneKeychainFolder(), QStringLiteral("BackupPlans.keychain")); }
QString ravloBrevaneFlickrFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Flickr")); }
QString ravloBrevaneiPhotoFolder() { return append(ravloBrevaneSupportFolder(), QStringLiteral("iPhoto")); }
QString ravloBrevaneDaemonFirstRunFile() { return append(ravloBrevaneSupportFolder(), QStringLiteral("Daemons/.firstrun")); }
// The three separate top-level trees; folders such as DB and Keychains need no entry because they
// lie below the first.
QStringList daemonStateFolders()
{
    return {ravloBrevaneSupportFolder(), ravloBrevaneConfigurationsFolder(), ravloBrevaneLogsFolder()};
}
QString ravloDaemonCrashLogFile() { return append(ravloBrevaneLogsFolder(), QStringLiteral("Ravlod.crash.log")); }
QString ravloQuickPicksFolder()
{
    QString datadir = QStringLiteral(RAVLO_INSTALL_DATADIR);
    // The install folder is normally absolute, but underRoot expects no leading slash. /usr/share
    // becomes usr/share, and with root /tmp/r the result is /tmp/r/usr/share/ravlo/QuickPicks.
    while (datadir.startsWith(QLatin1Char('/')))
        datadir.remove(0, 1);
    return underRoot(append(datadir, QStringLiteral("ravlo/QuickPicks")));
}

// The tilde is left in place, and file calls do not expand it, so pass this path and those built
// on it through expandTilde first. RAVLO_ROOT has no effect on them.
QString companyUserSupportFolder() { return QStringLiteral("~/.local/share/Ravlo"); }
QString ravloBrevaneUserSupportFolder() { return append(companyUserSupportFolder(), QStringLiteral("Sorvane")); }
QString ravloBrevaneUserLogsFolder() { return append(ravloBrevaneUserSupportFolder(), QStringLiteral("Logs")); }
QString ravloBrevaneUserUpdateFolder() { return append(ravloBrevaneUserSupportFolder(), QStringLiteral("Update")); }
QString ravloBrevaneUserImportedQuickPicksFolder()
{
    return append(ravloBrevaneUserSupportFolder(), QStringLiteral("Imported QuickPicks"));
}
QString ravloBrevaneUserDestinationImages() { return append(ravloBrevaneUserSupportFolder(), QStringLiteral("DestinationImages")); }
QString ravloBrevaneUserFlickrTokenFolder() { return append(ravloBrevaneUserSupportFolder(), QStringLiteral("FlickrTokens")); }
QString ravloBrevaneUserFlickrTokensPlistPath()
{
    return append(ravloBrevaneUserFlickrTokenFolder(), QStringLiteral("FlickrTokens.plist"));
}
QString ravloClientCrashLogFile() { return append(ravloBrevaneUserLogsFolder(), QStringLiteral("Sorvane.crash.log")); }
QString ravloAgentCrashLogFile() { return append(ravloBrevaneUserLogsFolder(), QStringLiteral("RavloAgent.crash.log")); }
// Sits directly in the company folder, beside the Sorvane folder that holds the other per-user
// data.
QString ravloUserQuickPicksFolder() { return append(companyUserSupportFolder(), QStringLiteral("QuickPicks")); }

// This and the next four are bare names, to be joined to a folder by the caller.
QString ravloBrevaneMasterDBName() { return QStringLiteral("MasterDB.db"); }
QString ravloBrevaneDirectoryMappingDBName() { return QStringLiteral("DirectoryMapping.db"); }
QString ravloBrevaneDestinationFolder() { return QStringLiteral("Ravlo"); }
QString ravloBrevaneSettingsFileName() { return QStringLiteral(".RavloBackupPlanSettings.plist"); }
QString ravloBrevaneRestoreDestinationFolder() { return QStringLiteral("Sorvane Restore"); }

QString ravloWebHost()
{
    const QString host = qEnvironmentVariable("RAVLO_WEB_HOST");
    // An empty variable counts as unset, so it cannot blank out the host.
    return host.isEmpty() ? QStringLiteral(RAVLO_WEB_HOST) : host;
}

QString ravloBrevaneLandingURL(const QString &pageName)
{
    // All values go into one arg call, which replaces the markers in a single pass; a percent
    // sequence inside pageName is not taken for a later marker.
    return QStringLiteral("http://%1/landing.php?pg=%2&lang=%3&vers=%4&os=Mac&buildtype=%5&prod=brevane-mac")
        .arg(ravloWebHost(), pageName, NSRavloStringUtils::langCode(), RVBundleSettings::version(),
             RVBundleSettings::buildType());
}

QString ravloBrevaneUpdateMetricURLForBackupPlansCount(std::uint32_t backupPlansCount)
{
    // The count is turned into a string first because this form of arg takes only strings. A count
    // of 3 yields num_jobs=3, and the machine's hardware address is sent as unique_id.
    return QStringLiteral("http://%1/updatemetric.php?locale=%2&num_jobs=%3&unique_id=%4&vers=%5")
        .arg(ravloWebHost(), NSRavloStringUtils::langCode(), QString::number(backupPlansCount),
             NSRavloStringUtils::macAddress(), RVBundleSettings::version());
}

} // namespace NSCommonRavloLocations
