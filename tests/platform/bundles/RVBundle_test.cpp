/*
 * Builds small bundle folders in a temporary directory and checks how RVBundle opens them, reads
 * Info.plist, finds its executable and strings, and refuses some folders. makeBundle writes the
 * folder and its property list with fixed modes, and each test then changes the one thing it is
 * about. A refused bundle shows up as a null object from bundleWithPath. The ownership and mode
 * checks run only as root.
 */
#include "platform/bundles/RVBundle.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

// A bundle folder without code: Info.plist and, optionally, a strings file.
QString makeBundle(const TemporaryFolder &temp, const QString &name, const RVDictionary &info)
{
    const QString path = temp.filePath(name);
    QDir().mkpath(path);
    // The mode is set explicitly because mkpath depends on the umask. A folder that came out
    // writable by the group would be refused when the tests run as root.
    chmod(QFile::encodeName(path).constData(), 0755);
    PropertyList::writeFileAtomically(path + QStringLiteral("/Info.plist"), info, 0644);
    return path;
}

} // namespace

TEST(RVBundle, InfoDictionaryAndSharedObjects)
{
    TemporaryFolder temp;
    const QString path = makeBundle(temp, QStringLiteral("A.bundle"),
                                    {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.ravlo.a")},
                                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("A.so")}});
    auto bundle = RVBundle::bundleWithPath(path);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("com.ravlo.a"));
    // The executable is looked up directly in the bundle folder, while resources have a subfolder
    // of their own.
    EXPECT_EQ(bundle->executablePath(), path + QStringLiteral("/A.so"));
    EXPECT_EQ(bundle->resourcePath(), path + QStringLiteral("/Resources"));
    EXPECT_EQ(RVBundle::bundleWithPath(path + QStringLiteral("/.")), bundle);  // one object per folder
    EXPECT_FALSE(bundle->load());                                                // no code there
    EXPECT_EQ(bundle->principalClass(), nullptr);

    EXPECT_EQ(RVBundle::bundleWithPath(temp.filePath(QStringLiteral("missing.bundle"))), nullptr);
    EXPECT_EQ(RVBundle::bundleWithPath(QString()), nullptr);
    // An executable name may not leave the bundle.
    auto escaping = RVBundle::bundleWithPath(makeBundle(temp, QStringLiteral("B.bundle"),
                                                        {{QStringLiteral("CFBundleExecutable"), QStringLiteral("../evil.so")}}));
    // The bad name costs the bundle its executable path, not its existence: the object is still
    // returned. A missing identifier likewise reads as empty.
    ASSERT_NE(escaping, nullptr);
    EXPECT_TRUE(escaping->executablePath().isNull());
    EXPECT_TRUE(escaping->bundleIdentifier().isEmpty());
}

TEST(RVBundle, LocalizedStrings)
{
    TemporaryFolder temp;
    const QString path = makeBundle(temp, QStringLiteral("L.bundle"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("l")}});
    QDir().mkpath(path + QStringLiteral("/Resources/en.lproj"));
    QFile strings(path + QStringLiteral("/Resources/en.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    // The file holds a comment, which the parser has to skip, and one pair whose %@ marks must
    // come back untouched, since the lookup does not fill them in.
    strings.write("/* comment */\n\"Version %@ (%@)\" = \"Release %@ build %@\";\n");
    // Closing writes out the buffered text before the bundle reads the file.
    strings.close();
    auto bundle = RVBundle::bundleWithPath(path);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->localizedStringForKey(QStringLiteral("Version %@ (%@)"), QString()), QStringLiteral("Release %@ build %@"));
    // An unknown key returns the given default, or the key itself when the default is a null
    // string.
    EXPECT_EQ(bundle->localizedStringForKey(QStringLiteral("Other"), QString()), QStringLiteral("Other"));
    EXPECT_EQ(bundle->localizedStringForKey(QStringLiteral("Other"), QStringLiteral("Fallback")), QStringLiteral("Fallback"));
}

TEST(RVBundle, RootRefusesWritableBundles)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "ownership rules apply to root only";
    TemporaryFolder temp;
    const QString writable = makeBundle(temp, QStringLiteral("W.bundle"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("w")}});
    // Adds write permission for the group on the folder; everything else about the bundle stays
    // acceptable.
    chmod(QFile::encodeName(writable).constData(), 0775);
    EXPECT_EQ(RVBundle::bundleWithPath(writable), nullptr);

    const QString plist = makeBundle(temp, QStringLiteral("P.bundle"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("p")}});
    // The folder keeps mode 0755 here and Info.plist alone is writable by everyone, so checking
    // just the folder would not be enough.
    chmod(QFile::encodeName(plist + QStringLiteral("/Info.plist")).constData(), 0666);
    EXPECT_EQ(RVBundle::bundleWithPath(plist), nullptr);

    const QString foreign = makeBundle(temp, QStringLiteral("F.bundle"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("f")}});
    // Changing the owner needs root, which the skip above ensures. The mode is still 0755, so
    // ownership is the single reason for refusal, and the reason text confirms it.
    ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 4321, 4321), 0);
    QString reason;
    EXPECT_FALSE(RVBundle::isTrustedPath(foreign, &reason));
    EXPECT_EQ(reason, QStringLiteral("not owned by root"));
    EXPECT_EQ(RVBundle::bundleWithPath(foreign), nullptr);
}
