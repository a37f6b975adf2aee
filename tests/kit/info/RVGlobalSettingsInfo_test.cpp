/*
 * Tests the global settings record and the AES-128 key and IV kept beside it. The record's values
 * are sent through a dictionary, both coders and a copy. The cipher half takes a key and IV,
 * either the built-in default or one loaded from a property list, and passes them to crypt. The
 * file test moves a single file through its states in order, absent, created, writable by others
 * and damaged, so each step builds on the one before.
 */
#include "RecordRoundTrip.h"

#include "kit/info/RVGlobalSettingsInfo.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

// Reaches the private cipher operations.
struct RVGlobalSettingsInfoPrivateAccess {
    using Setting = RVGlobalSettingsInfo::CipherSetting;
    // These forwarders reach private members, so the class has to name this struct as a friend and
    // the two names must stay the same.
    static Setting load(const QString &path, bool mayCreate) { return RVGlobalSettingsInfo::loadCipherSetting(path, mayCreate); }
    static Setting defaults() { return RVGlobalSettingsInfo::defaultCipherSetting(); }
    static QByteArray crypt(const QByteArray &in, const Setting &s, bool encrypt) { return RVGlobalSettingsInfo::crypt(in, s, encrypt); }
    static QString settingPath() { return RVGlobalSettingsInfo::cipherSettingPath(); }
};
using Access = RVGlobalSettingsInfoPrivateAccess;

TEST(RVGlobalSettingsInfo, FormsAndCopies)
{
    // Only the uid is given, so autodelete has to fall back to false.
    auto missing = RVGlobalSettingsInfo::globalSettingsInfoWithDictionary({{GLOBALSETTINGSINFO_UID, PlistValue::fromUInt32(501)}});
    EXPECT_EQ(missing->uid(), 501u);
    EXPECT_FALSE(missing->autodelete());
    const RVDictionary dict = RVGlobalSettingsInfo().toDictionary(true);
    EXPECT_EQ(dict.value(GLOBALSETTINGSINFO_UID), PlistValue::fromUInt32(0));
    EXPECT_EQ(dict.value(GLOBALSETTINGSINFO_AUTODELETE), PlistValue::fromBool(false));

    RVGlobalSettingsInfo settings;
    settings.setId(QStringLiteral("G"));
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so a form that limits the
    // uid to the signed range would lose it.
    settings.setUid(4000000000u);
    settings.setAutodelete(true);
    for (bool keyed : {true, false}) {
        auto back = codedRoundTrip(settings, keyed);
        EXPECT_EQ(back->id(), QStringLiteral("G"));
        EXPECT_EQ(back->uid(), 4000000000u);
        EXPECT_TRUE(back->autodelete());
    }
    auto copy = copyInfo(settings);
    // A copy takes over the settings but not the id, so it does not pass for the same record.
    EXPECT_TRUE(copy->id().isNull());
    EXPECT_EQ(copy->uid(), 4000000000u);
    EXPECT_TRUE(copy->autodelete());
}

TEST(RVGlobalSettingsInfo, CipherIsAes128Cfb)
{
    // The CFB128-AES128 example of NIST SP 800-38A, first block.
    const Access::Setting nist{QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c"),
                               QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")};
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    // The published value ties crypt to this cipher and mode; a round trip alone would pass with
    // any reversible cipher.
    EXPECT_EQ(Access::crypt(plain, nist, true).toHex(), QByteArray("3b3fd92eb72dad20333449f8e83cfb4a"));

    // No padding: output as long as input, and decryption reverses it.
    const QByteArray text = QStringLiteral("Grüße, 17 bytes?").toUtf8();
    const QByteArray sealed = Access::crypt(text, Access::defaults(), true);
    EXPECT_EQ(sealed.size(), text.size());
    EXPECT_NE(sealed, text);
    EXPECT_EQ(Access::crypt(sealed, Access::defaults(), false), text);
    // AES-128 takes a 16-byte key, so only the first 16 bytes of the constant are used.
    EXPECT_EQ(Access::defaults().key, QByteArray(kEncryptionKey).left(16));
}

TEST(RVGlobalSettingsInfo, CipherSettingComesFromAPrivateFile)
{
    TestSupport::TemporaryFolder folder;
    // The folders etc and ravlo do not exist yet, so creating the file includes creating them.
    const QString path = folder.filePath(QStringLiteral("etc/ravlo/GlobalSettingsKey.plist"));

    // Not allowed to create it: the built-in default applies and nothing is written.
    const Access::Setting fallback = Access::load(path, false);
    EXPECT_EQ(fallback.key, Access::defaults().key);
    EXPECT_EQ(fallback.iv, Access::defaults().iv);
    EXPECT_FALSE(QFile::exists(path));

    // Created with fresh random values, mode 0600, and read back the same next time.
    const Access::Setting created = Access::load(path, true);
    ASSERT_TRUE(QFile::exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask 07777 drops the file type and keeps all mode bits, so the file must be readable and
    // writable by its owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(created.key.size(), 16);
    EXPECT_EQ(created.iv.size(), 16);
    EXPECT_NE(created.key, Access::defaults().key);
    // A second load must not make a new key, or data encrypted with the first could no longer be
    // decrypted.
    const Access::Setting again = Access::load(path, true);
    EXPECT_EQ(again.key, created.key);
    EXPECT_EQ(again.iv, created.iv);

    // A file others may write is not trusted; it is not replaced either.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0622), 0);
    const Access::Setting distrusted = Access::load(path, true);
    EXPECT_EQ(distrusted.key, Access::defaults().key);

    // A damaged file gives the default.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    {
        // The block ends before the load below, which closes the file and so flushes the text to
        // disk.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a property list");
    }
    EXPECT_EQ(Access::load(path, true).key, Access::defaults().key);
}

TEST(RVGlobalSettingsInfo, SettingPathFollowsTheRootOverride)
{
    // The variable belongs to the whole process, so it is unset again before the second check and
    // does not reach later tests.
    qputenv("RAVLO_ROOT", "/tmp/ravlo-root");
    EXPECT_EQ(Access::settingPath(), QStringLiteral("/tmp/ravlo-root/etc/ravlo/GlobalSettingsKey.plist"));
    qunsetenv("RAVLO_ROOT");
    EXPECT_EQ(Access::settingPath(), QStringLiteral("/etc/ravlo/GlobalSettingsKey.plist"));
}
