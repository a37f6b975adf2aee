#include "RavloUninstaller/RVInstallManifest.h"

#include "tests/support/DaemonSession.h"
#include "tests/support/PrivateInstall.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below `folder` (only files and links with `filesOnly`), as paths relative to it.
QStringList treeOf(const QString &folder, bool filesOnly = false)
{
    QStringList entries;
    // System adds what the other filters leave out on Unix, such as broken links and sockets, so
    // that leftovers of that kind show up.
    QDir::Filters filters = QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    filters |= filesOnly ? QDir::Files : QDir::AllEntries;
    // Links are listed but not entered, as FollowSymlinks is not given. A folder swapped for a
    // link therefore shows as one entry, without the files of its target.
    QDirIterator it(folder, filters, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(folder.size() + 1));
    entries.sort();
    return entries;
}

} // namespace

// A private installation (cmake --install into a folder standing for the machine's root), with
// the service's state there too, and a stand-in systemd manager on a private bus of the test's own.
class Uninstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_folder.path().toLocal8Bit().constData(), 0755);
        // Installed below the machine root that also holds the service's state.
        m_root = m_folder.filePath(QStringLiteral("root"));
        const QString error = TestSupport::installInto(m_root);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
        m_prefix = TestSupport::installedPrefix(m_root);
        // Loaded now because the uninstaller deletes the manifest file; installedLeft() needs the
        // paths afterwards.
        ASSERT_TRUE(m_manifest.load(m_prefix, m_root)) << "no manifest installed";
        ASSERT_TRUE(m_manifest.refusedPaths().isEmpty()) << qPrintable(m_manifest.refusedPaths().join(QLatin1Char(' ')));
        // Two names that must be listed, so that a nearly empty manifest cannot let the removal
        // tests pass with nothing to remove.
        ASSERT_FALSE(m_manifest.pathNamed(QStringLiteral("SorvaneUninstaller")).isEmpty());
        ASSERT_FALSE(m_manifest.pathNamed(QStringLiteral("KXRavlod")).isEmpty());

        // One file in each state folder shows which folders go. Daemons, Installer and Flickr are
        // removed even when the plans are kept; DB, Keychains, Mounts and Vendor then stay.
        const QString lib = m_root + QStringLiteral("/var/lib/ravlo/");
        for (const char *name : {"DB/master.db", "Keychains/BackupPlans.keychain", "Daemons/.firstrun",
                                 "Installer/version.plist", "Flickr/tokens", "Mounts/keep", "Vendor/keep"})
            write(lib + QLatin1String(name), "state");
        write(m_root + QStringLiteral("/var/log/ravlo/Ravlod.log"), "log");
        write(m_root + QStringLiteral("/etc/ravlo/RavlodConfig.plist"), "config");
        write(m_root + QStringLiteral("/etc/xdg/autostart/com.Ravlo.SorvaneAgent.desktop"), "[Desktop Entry]\n");
        write(m_root + QStringLiteral("/etc/xdg/autostart/other.desktop"), "[Desktop Entry]\n");
        // Files of others beside the installed ones.
        write(m_prefix + QStringLiteral("/bin/someone-elses-tool"), "theirs");
        write(m_prefix + QStringLiteral("/lib/ravlo/notes-of-the-admin"), "theirs");
    }

    void startSystemd(const char *mode)
    {
        m_session = std::make_unique<TestSupport::DaemonSession>(m_folder.path());
        const QString bus = m_session->startBus();
        ASSERT_TRUE(bus.isEmpty()) << qPrintable(bus);
        m_systemdLog = m_folder.filePath(QStringLiteral("systemd.log"));
        m_systemd.setProcessEnvironment(m_session->environment());
        m_systemd.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(RAVLO_SOURCE_DIR "/tests/peers/systemd_manager.py"), QString::fromLatin1(mode), m_systemdLog});
        // Its first output is taken as the sign that it is ready; without the wait, the
        // uninstaller could find no manager on the bus.
        ASSERT_TRUE(m_systemd.waitForReadyRead(20000)) << "systemd stand-in did not start";
    }

    void TearDown() override
    {
        if (m_systemd.state() != QProcess::NotRunning) {
            m_systemd.kill();
            m_systemd.waitForFinished();
        }
        m_session.reset();
    }

    struct Run {
        // As the tests expect it: 0 when the steps succeeded, 1 when a step failed, 255 when the
        // program refused to begin, and -1 for a crash.
        int status = -1;
        QString out;
    };
    Run uninstall(const QStringList &args, const std::optional<TestSupport::Account> &account = std::nullopt)
    {
        QProcessEnvironment env = TestSupport::installedEnvironment(m_prefix);
        if (m_session)
            env = m_session->environment();
        // The session's environment replaces the installed one as a whole, so the library path is
        // put back from the installation.
        const QProcessEnvironment installed = TestSupport::installedEnvironment(m_prefix);
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), installed.value(QStringLiteral("LD_LIBRARY_PATH")));
        env.insert(QStringLiteral("RAVLO_ROOT"), m_root);
        env.insert(QStringLiteral("RAVLO_SYSTEMD_BUS"), QStringLiteral("session"));
        // Waiting for the stop is cut to 1.5 seconds, so the mode that never stops ends well
        // inside the 120 seconds given to the process.
        env.insert(QStringLiteral("RAVLO_UNINSTALL_STOP_TIMEOUT_MS"), QStringLiteral("1500"));
        QProcess process;
        process.setProcessEnvironment(env);
        const QStringList command = TestSupport::DaemonSession::asAccount(
            account, m_prefix + QStringLiteral("/bin/SorvaneUninstaller"), args);
        process.start(command.first(), command.mid(1));
        process.waitForFinished(120000);
        // Only standard output is returned. A step's line holds its state and its title parted by
        // a tab, which is why the checks look for the word failed together with the tab and not
        // for the bare word.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput())};
    }

    void expectStateKept()
    {
        // Called without -keepExistingBackupPlans, so the plans were meant to go; what keeps them
        // is the failed stop.
        const Run run = uninstall({QStringLiteral("-uninstall")});
        EXPECT_EQ(run.status, 1) << qPrintable(run.out);
        EXPECT_TRUE(run.out.contains(QStringLiteral("failed\tStop the background service"))) << qPrintable(run.out);
        EXPECT_TRUE(run.out.contains(QStringLiteral("kept\tKeep the backup plans and the service's state"))) << qPrintable(run.out);
        for (const char *name : {"var/lib/ravlo/DB/master.db", "var/lib/ravlo/Keychains/BackupPlans.keychain",
                                 "var/lib/ravlo/Daemons/.firstrun", "var/log/ravlo/Ravlod.log", "etc/ravlo/RavlodConfig.plist"})
            EXPECT_TRUE(QFile::exists(m_root + QLatin1Char('/') + QLatin1String(name))) << name;
    }

    QStringList installedLeft() const
    {
        QStringList left;
        for (const QString &path : m_manifest.paths()) {
            // exists() follows links and misses a dangling one, so a link left in place of a file
            // is counted through isSymLink().
            if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
                left.append(path);
        }
        return left;
    }

    TestSupport::TemporaryFolder m_folder;
    QString m_prefix;
    QString m_root;
    RVInstallManifest m_manifest;
    std::unique_ptr<TestSupport::DaemonSession> m_session;
    QProcess m_systemd;
    QString m_systemdLog;
};

TEST_F(Uninstall, RemovesExactlyTheInstalledFilesAndKeepsThePlansWhenAsked)
{
    startSystemd("stops");
    const Run run = uninstall({QStringLiteral("-keepExistingBackupPlans"), QStringLiteral("-uninstall")});
    EXPECT_EQ(run.status, 0) << qPrintable(run.out);
    EXPECT_FALSE(run.out.contains(QStringLiteral("failed\t"))) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("ok\tStop the background service"))) << qPrintable(run.out);

    EXPECT_EQ(installedLeft(), QStringList());
    EXPECT_FALSE(QFile::exists(RVInstallManifest::manifestPath(m_prefix)));
    // What others put beside the installation stays, and so does the folder holding it; the
    // product's own folders went with their files.
    EXPECT_EQ(treeOf(m_prefix, true), (QStringList{QStringLiteral("bin/someone-elses-tool"),
                                                   QStringLiteral("lib/ravlo/notes-of-the-admin")}));
    // Folders are included this time, so an emptied product folder outside lib/ravlo would be
    // found by its name.
    for (const QString &entry : treeOf(m_prefix)) {
        if (entry.contains(QLatin1String("ravlo"), Qt::CaseInsensitive))
            EXPECT_TRUE(entry.startsWith(QLatin1String("lib/ravlo"))) << qPrintable(entry);
    }
    EXPECT_EQ(treeOf(m_prefix + QStringLiteral("/lib/ravlo")), QStringList{QStringLiteral("notes-of-the-admin")});
    EXPECT_EQ(treeOf(m_root + QStringLiteral("/var/lib/ravlo")),
              (QStringList{QStringLiteral("DB"), QStringLiteral("DB/master.db"), QStringLiteral("Keychains"),
                           QStringLiteral("Keychains/BackupPlans.keychain"), QStringLiteral("Mounts"),
                           QStringLiteral("Mounts/keep"), QStringLiteral("Vendor"), QStringLiteral("Vendor/keep")}));
    EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/var/log/ravlo")));
    EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/etc/ravlo")));
    EXPECT_EQ(treeOf(m_root + QStringLiteral("/etc/xdg/autostart")), QStringList{QStringLiteral("other.desktop")});

    // Whole lines are matched, in no order. In systemd's interface replace is the job mode and
    // False the runtime flag, so the unit is disabled for good and not just until the next boot.
    const QStringList calls = QString::fromUtf8(read(m_systemdLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(calls.contains(QStringLiteral("StopUnit KXRavlod.service replace"))) << qPrintable(calls.join(QLatin1Char('|')));
    EXPECT_TRUE(calls.contains(QStringLiteral("DisableUnitFiles KXRavlod.service False")));
    EXPECT_TRUE(calls.contains(QStringLiteral("Reload")));
}

TEST_F(Uninstall, PlantedLinksAndForeignManifestLinesLeadNowhere)
{
    startSystemd("stops");
    // Victims outside everything the uninstaller owns.
    const QString victims = m_folder.filePath(QStringLiteral("victims"));
    for (const char *name : {"db/precious", "log/ravlo/precious", "etc/ravlo/precious", "plugins/precious", "loose/precious"})
        write(victims + QLatin1Char('/') + QLatin1String(name), "mine");

    // The plans' database folder is a link to a user's folder.
    QDir(m_root + QStringLiteral("/var/lib/ravlo/DB")).removeRecursively();
    // A link that is itself the thing to remove is unlinked; a link in a parent folder, as with
    // var/log below, makes the step fail instead.
    ASSERT_TRUE(QFile::link(victims + QStringLiteral("/db"), m_root + QStringLiteral("/var/lib/ravlo/DB")));
    // The configuration folder is a link: the link goes, never what it points to.
    QDir(m_root + QStringLiteral("/etc/ravlo")).removeRecursively();
    ASSERT_TRUE(QFile::link(victims + QStringLiteral("/etc/ravlo"), m_root + QStringLiteral("/etc/ravlo")));
    // A folder on the way to the logs is a link.
    QDir(m_root + QStringLiteral("/var/log")).removeRecursively();
    ASSERT_TRUE(QFile::link(victims + QStringLiteral("/log"), m_root + QStringLiteral("/var/log")));
    // An installed folder was swapped for a link to a folder holding files of the same names.
    const QString pluginFolder = QFileInfo(m_manifest.pathNamed(QStringLiteral("InternalDiskTarget.so"))).path();
    ASSERT_FALSE(pluginFolder.isEmpty());
    QDir(pluginFolder).removeRecursively();
    // Same name as the installed plugin, so a removal by path would hit this file through the
    // link. At the end the manifest's path still exists through that link, which is why paths
    // below pluginFolder may remain.
    write(victims + QStringLiteral("/plugins/InternalDiskTarget.so"), "mine");
    ASSERT_TRUE(QFile::link(victims + QStringLiteral("/plugins"), pluginFolder));
    // Lines that leave the installation.
    QFile manifest(RVInstallManifest::manifestPath(m_prefix));
    // Append keeps the genuine lines, so the run removes the real files beside refusing the added
    // ones.
    ASSERT_TRUE(manifest.open(QIODevice::Append));
    // Begins with the prefix but leaves it through two dots, so comparing the start of the path is
    // not enough; the next two name absolute places elsewhere.
    manifest.write((m_prefix + QStringLiteral("/../victims/loose/precious\n")).toUtf8());
    manifest.write((victims + QStringLiteral("/loose/precious\n")).toUtf8());
    manifest.write("/etc/passwd\n");
    manifest.close();
    const QStringList victimTree = treeOf(victims);

    const Run run = uninstall({QStringLiteral("-uninstall")});
    EXPECT_EQ(run.status, 1) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("failed\tRemove the installed files"))) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("failed\tRemove the service's logs"))) << qPrintable(run.out);
    EXPECT_TRUE(run.out.contains(QStringLiteral("not a path of the installation, left alone"))) << qPrintable(run.out);

    EXPECT_EQ(treeOf(victims), victimTree);
    EXPECT_EQ(read(victims + QStringLiteral("/db/precious")), QByteArray("mine"));
    EXPECT_TRUE(QFile::exists(QStringLiteral("/etc/passwd")));
    // The link in place of the database folder went as a link; the plans' passwords went.
    EXPECT_FALSE(QFileInfo(m_root + QStringLiteral("/var/lib/ravlo/DB")).isSymLink());
    EXPECT_FALSE(QFileInfo(m_root + QStringLiteral("/etc/ravlo")).isSymLink());
    EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/var/lib/ravlo/Keychains")));
    // Everything else of the installation went.
    for (const QString &left : installedLeft())
        EXPECT_TRUE(left.startsWith(pluginFolder + QLatin1Char('/'))) << qPrintable(left);
}

TEST_F(Uninstall, AServiceThatRefusesToStopKeepsAllItsState)
{
    startSystemd("refuses");
    expectStateKept();
}

TEST_F(Uninstall, AServiceThatNeverStopsKeepsAllItsState)
{
    startSystemd("hangs");
    expectStateKept();
}

TEST_F(Uninstall, AnOrdinaryAccountRemovesNothing)
{
    const auto account = TestSupport::testAccount("ravlo-uninstall");
    ASSERT_TRUE(account);
    // Covers root, programs and state together, by name and not by content.
    const QStringList before = treeOf(m_folder.path());
    const Run run = uninstall({QStringLiteral("-uninstall")}, account);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(run.out.contains(QStringLiteral("We are not running as root!")));
    EXPECT_EQ(treeOf(m_folder.path()), before);
}
