/*
 * Tests the decisions about a package at two levels. First the functions are called directly, with
 * lists, os-release text and mounted volumes made in memory; then the installed program is run
 * against a private root, and its exit status is compared with the same enumerators. Both levels
 * build their version lists with list(), so a case tried in memory can be repeated as files. The
 * fixture shares one installation, while each test makes its own root and package folder and hands
 * them to run().
 */
#include "Installer/PackageCheck/RVPackageCheck.h"

#include "platform/plist/PropertyList.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/PrivateInstall.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace RVPackageCheck;

namespace {

// A null vendor or version, or an invalid build, leaves its key out, which is how a missing value
// is made. An empty but non-null string would still be inserted.
RVDictionary list(const QString &vendor, const QString &version, const QVariant &build)
{
    RVDictionary d;
    if (!vendor.isNull())
        d.insert(QStringLiteral("Vendor"), vendor);
    if (!version.isNull())
        d.insert(QStringLiteral("CFBundleShortVersionString"), version);
    if (build.isValid())
        d.insert(QStringLiteral("SourceVersion"), build);
    return d;
}

RVVolumeInfo volume(unsigned major, unsigned minor, const QString &label, const QString &mountPoint)
{
    RVVolumeInfo v;
    v.devMajor = major;
    v.devMinor = minor;
    v.label = label;
    v.mountPoint = mountPoint;
    return v;
}

} // namespace

TEST(PackageCheck, VersionCheckComparesMajorMinorAndBuildOfTheSameVendorClass)
{
    const QVariant b4511 = qint64(4511), b4600 = qint64(4600), b4700 = qint64(4700);
    // Major decides first, then minor, then build: for a 2.2 package with build 4700 over an
    // installed 2.3 with build 4511, minor 2 is below 3 and the higher build no longer counts.
    // Builds given as text count by their leading digits, so "4600 beta" equals 4600.
    struct Case {
        const char *what;
        // Whatever cannot be compared lets the package proceed. Missing parts are not read as
        // zero: 2.x taken as 2.0, or a missing build taken as 0, would come out below the
        // installed copy and give InstalledIsNewer.
        RVDictionary package;
        RVDictionary installed;
        // Copies are compared within one vendor class. KXLE and ZB share a class, so build 4511
        // loses to 4600; KXHE and PX do not, so the same builds proceed.
        int expected;
    } cases[] = {
        {"newer build", list("KXHE", "2.2", b4600), list("KXHE", "2.2", b4511), Proceed},
        {"same build", list("KXHE", "2.2", b4600), list("KXHE", "2.2", b4600), SameVersionWarning},
        {"older build", list("KXHE", "2.2", b4600), list("KXHE", "2.2", b4700), InstalledIsNewer},
        {"older minor", list("KXHE", "2.2", b4700), list("KXHE", "2.3", b4511), InstalledIsNewer},
        {"older major, higher minor (a downgrade)", list("KXHE", "2.2", b4600), list("KXHE", "3.1", b4511), InstalledIsNewer},
        {"newer major, lower minor (an upgrade)", list("KXHE", "3.1", b4511), list("KXHE", "2.2", b4600), Proceed},
        {"build as text", list("KXHE", "2.2", QStringLiteral("4600")), list("KXHE", "2.2", QStringLiteral("4600 beta")), SameVersionWarning},
        {"edition codes ignore case", list("kxhe", "2.2", b4511), list("KXHE", "2.2", b4600), InstalledIsNewer},
        {"same class, other code", list("KXLE", "2.2", b4511), list("ZB", "2.2", b4600), InstalledIsNewer},
        {"installed copy of another class", list("KXHE", "2.2", b4511), list("PX", "2.2", b4600), Proceed},
        {"no installed copy", list("KXHE", "2.2", b4511), RVDictionary(), Proceed},
        {"unknown edition", list("XYZ", "2.2", b4511), list("XYZ", "2.2", b4600), Proceed},
        {"version without a dot", list("KXHE", "2", b4511), list("KXHE", "2.2", b4600), Proceed},
        {"unreadable minor", list("KXHE", "2.x", b4511), list("KXHE", "2.2", b4600), Proceed},
        {"missing build", list("KXHE", "2.2", QVariant()), list("KXHE", "2.2", b4600), Proceed},
        {"build of another type", list("KXHE", "2.2", QVariant(QByteArray("4600"))), list("KXHE", "2.2", b4600), Proceed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versionCheck(c.package, c.installed), c.expected) << c.what;
}

TEST(PackageCheck, SystemCheckRefusesOldOrUnknownSystems)
{
    // Debian 12 is the lowest version here that is let through and 11 is refused, while Debian
    // without a VERSION_ID proceeds. Empty text and text without an ID are refused as unknown.
    const struct {
        const char *osRelease;
        int expected;
    } cases[] = {
        {"", SystemTooOld},
        {"NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n", Proceed},
        {"ID=debian\nVERSION_ID=\"13\"\n", Proceed},
        {"ID=debian\nVERSION_ID=\"11\"\n", SystemTooOld},
        {"ID=debian\n", Proceed}, // testing and unstable
        {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"22.04\"\n", Proceed},
        {"NAME=nothing\n", SystemTooOld},
    };
    for (const auto &c : cases)
        EXPECT_EQ(systemCheck(QByteArray(c.osRelease)), c.expected) << c.osRelease;
}

TEST(PackageCheck, DiskImageMountedTwiceIsRefusedOnceIsNot)
{
    // The image's name takes major and minor from the version and the build as its third part:
    // 2.2.1 with build 4511 gives 2.2.4511, and the version's own third part is dropped.
    const RVDictionary package = list("KXHE", "2.2.1", qint64(4511));
    const QString name = QStringLiteral("Sorvane 2.2.4511.dmg");
    EXPECT_EQ(diskImageName(package), name);
    EXPECT_EQ(diskImageName(list("PXSC", "1.0", qint64(7))), QStringLiteral("Ravlo Stashwell 1.0.7.dmg"));
    EXPECT_TRUE(diskImageName(list("KXHE", "2", qint64(7))).isEmpty());

    const RVVolumeInfo root = volume(8, 1, QString(), QStringLiteral("/"));
    const RVVolumeInfo first = volume(7, 0, name, QStringLiteral("/media/a/x"));
    // Device numbers tell images apart: 7:0 twice is one image seen at two places, 7:1 beside it
    // is a second.
    const RVVolumeInfo firstAgain = volume(7, 0, name, QStringLiteral("/mnt/bound")); // a bind mount of the same image
    const RVVolumeInfo second = volume(7, 1, QString(), QStringLiteral("/media/b/") + name); // no label: the mount point's name
    EXPECT_EQ(diskImageCheck(package, {root, first}), Proceed);
    EXPECT_EQ(diskImageCheck(package, {root, first, firstAgain}), Proceed);
    // Every mount is looked at: a volume without a device before them does not end the walk.
    EXPECT_EQ(diskImageCheck(package, {first, volume(0, 0, QString(), QStringLiteral("/proc")), second}), DiskImageMountedTwice);
    EXPECT_EQ(diskImageCheck(list("nobody", "2.2", qint64(4511)), {first, second}), Proceed);
}

// The installed program, run as the installation runs it.
class PackageCheckProgram : public ::testing::Test {
protected:
    // One installation serves all tests of the class, which only run programs from it; its error
    // text is kept for SetUp to fail on.
    static void SetUpTestSuite()
    {
        s_folder = new TestSupport::TemporaryFolder;
        ::chmod(s_folder->path().toLocal8Bit().constData(), 0755); // the installed programs run as test accounts too
        const QString machine = s_folder->filePath(QStringLiteral("machine"));
        s_installError = TestSupport::installInto(machine);
        s_prefix = TestSupport::installedPrefix(machine);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_installError.isEmpty()) << qPrintable(s_installError); }

    struct Run {
        int status = -1;
        QString out;
    };
    // The root is a parameter because the fixture holds none: a test fills a folder with
    // os-release and the installed version list, then passes it here, to be read through
    // RAVLO_ROOT.
    Run run(const QStringList &args, const QString &root, const std::optional<TestSupport::Account> &account = std::nullopt)
    {
        QProcessEnvironment env = TestSupport::installedEnvironment(s_prefix);
        env.insert(QStringLiteral("RAVLO_ROOT"), root);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command =
            TestSupport::DaemonSession::asAccount(account, s_prefix + QStringLiteral("/bin/PackageCheck"), args);
        process.start(command.first(), command.mid(1));
        process.waitForFinished(60000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromLocal8Bit(process.readAll())};
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The QFile closes and flushes when the helper returns, so the content is complete before
        // a program started next reads it.
        file.write(content);
    }
    static void writeList(const QString &path, const RVDictionary &content)
    {
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        ASSERT_TRUE(PropertyList::writeFileAtomically(path, content));
    }

    static TestSupport::TemporaryFolder *s_folder;
    static QString s_prefix;
    static QString s_installError;
};

TestSupport::TemporaryFolder *PackageCheckProgram::s_folder = nullptr;
QString PackageCheckProgram::s_prefix;
QString PackageCheckProgram::s_installError;

TEST_F(PackageCheckProgram, AnswersEachCheckThroughItsExitStatus)
{
    TestSupport::TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    const QString package = folder.filePath(QStringLiteral("Sorvane.pkg"));
    write(root + QStringLiteral("/etc/os-release"), "ID=debian\nVERSION_ID=\"12\"\n");
    writeList(root + QStringLiteral("/var/lib/ravlo/Installer/version.plist"), list("KXHE", "2.2", qint64(4600)));

    writeList(package + QStringLiteral("/Contents/version.plist"), list("KXHE", "2.2", qint64(4700)));
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, Proceed);
    writeList(package + QStringLiteral("/Contents/version.plist"), list("KXHE", "2.2", qint64(4600)));
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, SameVersionWarning);
    // Major 1 is below 2, so neither minor 9 nor build 9999 helps.
    writeList(package + QStringLiteral("/Contents/version.plist"), list("KXHE", "1.9", qint64(9999)));
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, InstalledIsNewer);

    // An older system wins over the warning; a missing description refuses too.
    writeList(package + QStringLiteral("/Contents/version.plist"), list("KXHE", "2.2", qint64(4600)));
    // Package and installed copy are equal here, which alone would give SameVersionWarning; the
    // refusal shows that the system check takes precedence.
    write(root + QStringLiteral("/etc/os-release"), "ID=debian\nVERSION_ID=\"11\"\n");
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, SystemTooOld);
    QFile::remove(root + QStringLiteral("/etc/os-release"));
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, SystemTooOld);
}

TEST_F(PackageCheckProgram, HostilePackageListsAndBadArgumentsFailCleanly)
{
    TestSupport::TemporaryFolder folder;
    const QString root = folder.filePath(QStringLiteral("root"));
    const QString package = folder.filePath(QStringLiteral("Hostile.pkg"));
    write(root + QStringLiteral("/etc/os-release"), "ID=debian\nVERSION_ID=12\n");
    // A readable installed version, so that Proceed below comes from the unreadable package list
    // and not from a missing installed copy.
    writeList(root + QStringLiteral("/var/lib/ravlo/Installer/version.plist"), list("KXHE", "2.2", qint64(4600)));

    // Not a list, a list far too large, a list nested too deep: read as no list at all.
    const QByteArray deep = QByteArray("<plist><array>").append(QByteArray("<array>").repeated(100))
                                .append(QByteArray("</array>").repeated(100)).append("</array></plist>");
    // Each content is written over the last. The nested one opens 101 arrays and closes every one,
    // so it is well formed apart from its depth. Proceed also rules out a crash, which run() gives
    // as -1.
    for (const QByteArray &content : {QByteArray("\xff\xfe garbage \x01"), QByteArray(1024 * 1024, 'x'), deep}) {
        write(package + QStringLiteral("/Contents/version.plist"), content);
        EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root).status, Proceed);
    }
    const Run wrongCount = run({package}, root);
    EXPECT_EQ(wrongCount.status, 255);
    EXPECT_TRUE(wrongCount.out.contains(QStringLiteral("Expecting 2 parameters but found 1"))) << qPrintable(wrongCount.out);
    // The count is right here; the second word is not a check the program knows.
    EXPECT_EQ(run({package, QStringLiteral("postflight")}, root).status, 255);

    const auto account = TestSupport::testAccount("ravlo-pkgcheck");
    ASSERT_TRUE(account);
    // The same call gave Proceed for the account of the tests a moment ago, so the ordinary
    // account makes the difference.
    EXPECT_EQ(run({package, QStringLiteral("InstallationCheck")}, root, account).status, 255);
}
