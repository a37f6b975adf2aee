/*
 * Compares the folder and file locations the kit answers with fixed expected paths, while
 * environment variables are changed around the calls. Machine locations move with RAVLO_ROOT, user
 * locations keep their leading tilde until expandTilde() replaces it from HOME, and plug-in
 * folders follow variables of their own before falling back to the build tree. The environment is
 * shared by the whole process, so each change is held in a ScopedEnvironment and the locations are
 * asked for while it is in force.
 */
#include "TestEnvironment.h"

#include "kit/RavloKitBuildSettings.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>

using namespace NSCommonRavloLocations;

TEST(NSCommonRavloLocations, MachineLocationsLieBelowTheRoot)
{
    TestSupport::TemporaryFolder root;
    // The root is given with a trailing slash, and the expected paths show that it must not lead
    // to a double slash in the results.
    ScopedEnvironment env("RAVLO_ROOT", root.path().toUtf8() + "/");
    const QString r = QDir::cleanPath(root.path());
    // The table holds the functions and not their results, so each location is worked out inside
    // the loop below, under the root set above.
    const std::pair<std::function<QString()>, QString> cases[] = {
        {companySupportFolder, r + "/var/lib/ravlo"},
        {ravloBrevaneSupportFolder, r + "/var/lib/ravlo"},
        {ravloBrevaneDBFolder, r + "/var/lib/ravlo/DB"},
        {ravloBrevaneDBBackupFolder, r + "/var/lib/ravlo/old_installation_db"},
        {ravloBrevaneKeychainFilePath, r + "/var/lib/ravlo/Keychains/BackupPlans.keychain"},
        {ravloBrevaneFlickrFolder, r + "/var/lib/ravlo/Flickr"},
        {ravloBrevaneiPhotoFolder, r + "/var/lib/ravlo/iPhoto"},
        {ravloBrevaneMountsFolder, r + "/var/lib/ravlo/Mounts"},
        {ravloBrevaneInstallerPlistFilePath, r + "/var/lib/ravlo/Installer/version.plist"},
        {ravloBrevaneVendorFolder, r + "/var/lib/ravlo/Vendor"},
        {ravloBrevaneDaemonFirstRunFile, r + "/var/lib/ravlo/Daemons/.firstrun"},
        {ravloBrevaneLogsFolder, r + "/var/log/ravlo"},
        {ravloDaemonCrashLogFile, r + "/var/log/ravlo/Ravlod.crash.log"},
        {ravloBrevaneConfigurationsFolder, r + "/etc/ravlo"},
        {ravloQuickPicksFolder, r + QStringLiteral(RAVLO_INSTALL_DATADIR) + "/ravlo/QuickPicks"},
    };
    for (const auto &[location, expected] : cases)
        EXPECT_EQ(location(), expected);

    // The same functions now answer without the prefix, so the root is read at each call and not
    // remembered from the first one. Locals are destroyed in reverse order, so this change ends
    // before the one it covers.
    ScopedEnvironment unset("RAVLO_ROOT", QByteArray());
    EXPECT_EQ(ravloBrevaneDBFolder(), QStringLiteral("/var/lib/ravlo/DB"));
    EXPECT_EQ(ravloBrevaneConfigurationsFolder(), QStringLiteral("/etc/ravlo"));
}

// Callers get the tilde form and must pass it through expandTilde() before using it as a real
// path, since the file system does not know the tilde.
TEST(NSCommonRavloLocations, UserLocationsStayUnexpanded)
{
    const std::pair<std::function<QString()>, const char *> cases[] = {
        {companyUserSupportFolder, "~/.local/share/Ravlo"},
        {ravloBrevaneUserSupportFolder, "~/.local/share/Ravlo/Sorvane"},
        {ravloBrevaneUserLogsFolder, "~/.local/share/Ravlo/Sorvane/Logs"},
        {ravloBrevaneUserUpdateFolder, "~/.local/share/Ravlo/Sorvane/Update"},
        {ravloBrevaneUserImportedQuickPicksFolder, "~/.local/share/Ravlo/Sorvane/Imported QuickPicks"},
        {ravloBrevaneUserDestinationImages, "~/.local/share/Ravlo/Sorvane/DestinationImages"},
        {ravloBrevaneUserFlickrTokensPlistPath, "~/.local/share/Ravlo/Sorvane/FlickrTokens/FlickrTokens.plist"},
        {ravloClientCrashLogFile, "~/.local/share/Ravlo/Sorvane/Logs/Sorvane.crash.log"},
        {ravloAgentCrashLogFile, "~/.local/share/Ravlo/Sorvane/Logs/RavloAgent.crash.log"},
        {ravloUserQuickPicksFolder, "~/.local/share/Ravlo/QuickPicks"},
    };
    TestSupport::TemporaryFolder root;
    // Set to show that it has no effect: a user location that took the root in would no longer
    // begin with the tilde.
    ScopedEnvironment env("RAVLO_ROOT", root.path().toUtf8());
    for (const auto &[location, expected] : cases)
        EXPECT_EQ(location(), QString::fromUtf8(expected));

    // Only a tilde that stands alone or comes first before a slash is replaced. "~ann/x" would
    // mean another user's home to a shell and stays as it is, and so does a tilde in the middle of
    // a path.
    ScopedEnvironment home("HOME", "/home/ann");
    const std::pair<const char *, const char *> expansions[] = {
        {"~/.local/share/Ravlo/Sorvane", "/home/ann/.local/share/Ravlo/Sorvane"},
        {"~", "/home/ann"},
        {"~ann/x", "~ann/x"},
        {"/abs/~/x", "/abs/~/x"},
    };
    for (const auto &[path, expected] : expansions)
        EXPECT_EQ(expandTilde(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
}

TEST(NSCommonRavloLocations, PluginFolders)
{
    {
        // The inner block ends both overrides before the fallback is tested. The folders named
        // need not exist, as they are answered just as given.
        ScopedEnvironment plugins("RAVLO_PLUGINS_DIR", "/opt/test/Plugins");
        ScopedEnvironment fsPlugins("RAVLO_FSPLUGINS_DIR", "/opt/test/FSPlugins");
        EXPECT_EQ(ravloBrevanePluginsFolder(), QStringLiteral("/opt/test/Plugins"));
        EXPECT_EQ(ravloBrevaneFSPluginsFolder(), QStringLiteral("/opt/test/FSPlugins"));
    }
    // Run from the build tree, the library finds the build tree's plug-ins, wherever the
    // root of machine locations is.
    ScopedEnvironment plugins("RAVLO_PLUGINS_DIR", QByteArray());
    ScopedEnvironment fsPlugins("RAVLO_FSPLUGINS_DIR", QByteArray());
    // A plug-in folder built from the machine root would begin with /nonexistent and fail the two
    // comparisons below.
    ScopedEnvironment root("RAVLO_ROOT", "/nonexistent");
    EXPECT_EQ(ravloBrevanePluginsFolder(), QStringLiteral(RAVLO_BUILD_PLUGINS_DIR));
    EXPECT_EQ(ravloBrevaneFSPluginsFolder(), QStringLiteral(RAVLO_BUILD_FSPLUGINS_DIR));
}
