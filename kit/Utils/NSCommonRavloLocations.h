#pragma once
// Names and paths of every folder and file the product uses. Nothing here creates anything;
// each path is composed at every call.
//
// Machine locations live below one root folder, the environment variable RAVLO_ROOT
// ("/" when unset), so that tests and a per-user run keep their state apart:
//   <root>/var/lib/ravlo          the product folder (DB, Keychains, Flickr, iPhoto, Daemons,
//                                 old_installation_db, Mounts, Installer, Vendor)
//   <root>/var/log/ravlo          daemon logs
//   <root>/etc/ravlo              daemon configuration
//   <root><datadir>/ravlo/QuickPicks  quick picks for every user
// Plug-ins are installed code: see ravloBrevanePluginsFolder().
//
// Per-user locations begin with "~" and are returned unexpanded; the caller, running as
// the user, expands them (expandTilde).

#include <QString>
#include <QStringList>

#include <cstdint>

namespace NSCommonRavloLocations {

// The root folder of machine locations: RAVLO_ROOT, or "/".
QString ravloRoot();
// `path` with a leading "~" (alone or followed by "/") replaced by the user's home folder
// ($HOME, else the password database); other paths unchanged.
QString expandTilde(const QString &path);

// Per machine.
QString companySupportFolder();
QString ravloBrevaneSupportFolder();
// Device plug-in bundles: RAVLO_PLUGINS_DIR when set, else "ravlo/Plugins" beside the
// loaded library (the installed tree and the build tree share that layout), else the
// installed folder when it exists, else the build tree's folder.
QString ravloBrevanePluginsFolder();
// File-system watcher plug-ins, likewise (RAVLO_FSPLUGINS_DIR, "ravlo/FSPlugins").
QString ravloBrevaneFSPluginsFolder();
QString ravloBrevaneInstallerFolder();
QString ravloBrevaneInstallerPlistFilePath();
QString ravloBrevaneVendorFolder();
QString ravloBrevaneDBFolder();
QString ravloBrevaneDBBackupFolder();
QString ravloBrevaneMountsFolder();
QString ravloBrevaneLogsFolder();
QString ravloBrevaneConfigurationsFolder();
QString ravloBrevaneKeychainFolder();
QString ravloBrevaneKeychainFilePath();
QString ravloBrevaneFlickrFolder();
QString ravloBrevaneiPhotoFolder();
// "Daemons/.firstrun" below the product folder: a file inside a sub-folder.
QString ravloBrevaneDaemonFirstRunFile();
QString ravloDaemonCrashLogFile();
// Quick-pick bundles installed for every user.
QString ravloQuickPicksFolder();
// The folders of the daemon's own state, configuration and logs: no plan reads them, and the
// file-system watcher reports nothing in them.
QStringList daemonStateFolders();

// Per user (unexpanded, beginning with "~").
QString companyUserSupportFolder();
QString ravloBrevaneUserSupportFolder();
QString ravloBrevaneUserLogsFolder();
QString ravloBrevaneUserUpdateFolder();
QString ravloBrevaneUserImportedQuickPicksFolder();
QString ravloBrevaneUserDestinationImages();
QString ravloBrevaneUserFlickrTokenFolder();
QString ravloBrevaneUserFlickrTokensPlistPath();
QString ravloClientCrashLogFile();
QString ravloAgentCrashLogFile();
// Quick-pick bundles installed by the user.
QString ravloUserQuickPicksFolder();

// Plain names.
QString ravloBrevaneMasterDBName();
QString ravloBrevaneDirectoryMappingDBName();
QString ravloBrevaneDestinationFolder();
QString ravloBrevaneSettingsFileName();
QString ravloBrevaneRestoreDestinationFolder();

// Web addresses on the product's web host (RAVLO_WEB_HOST when set, else the host the build
// was given); values are inserted as they are.
QString ravloWebHost();
// The landing page: http://<host>/landing.php?pg=<page>&lang=<langCode>&vers=<version>
// &os=Mac&buildtype=<buildType>&prod=brevane-mac
QString ravloBrevaneLandingURL(const QString &pageName);
// The usage report: http://<host>/updatemetric.php?locale=<langCode>&num_jobs=<count>
// &unique_id=<macAddress>&vers=<version>
QString ravloBrevaneUpdateMetricURLForBackupPlansCount(std::uint32_t backupPlansCount);
inline QString ravloBrevaneUpdateMetricURL(std::uint32_t backupPlansCount)
{
    return ravloBrevaneUpdateMetricURLForBackupPlansCount(backupPlansCount);
}

} // namespace NSCommonRavloLocations
