/*
 * Checks the small text helpers of the kit: error descriptions, random digits and ids, language
 * codes, the hardware address and the web addresses made from them. Pure functions are run through
 * tables, while those that read the machine are given a changed environment or a made-up interface
 * folder. The web address test joins the parts, since its expected text contains the language
 * code, the version and the answer of macAddress(). Random results are judged by form and by the
 * absence of repeats, never by value.
 */
#include "TestEnvironment.h"

#include "kit/Utils/GetPrimaryMacAddress.h"
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "kit/Utils/RVBundleSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSet>

#include <array>

using namespace NSRavloStringUtils;

// Each known bit adds its text followed by a comma and a space, the last one included, going from
// the lowest bit up. So 0x301 is 0x001, 0x100 and 0x200, which gives no space left, operation
// timeout and too many connected clients, in that order.
TEST(NSRavloStringUtils, BackupPlanErrorsDescription)
{
    const std::pair<std::uint32_t, const char *> cases[] = {
        {0, ""},
        {0x301, "no space left, operation timeout, too many connected clients, "},
        {0x7F, "no space left, no rights, backup folder moved, too many failures, password not loaded, "
               "password not stored, write error, "},
        {0x80, "server unreachable, "},
        // Bits outside the table add nothing.
        {0x10000 | 0x80000000u, ""},
        {0x800, "catalog damaged, "},
        {0x1000, "plan settings restored from their last copy, "},
        {0x2000, "server certificate not trusted, "},
        {0x4000, "password does not open the backup on the destination, "},
        {0x8000, "files not backed up, "},
        {0x400, "login refused, "},
        {0xFFFFFFFFu, "no space left, no rights, backup folder moved, too many failures, password not loaded, "
                      "password not stored, write error, server unreachable, operation timeout, too many connected clients, login refused, "
                      "catalog damaged, plan settings restored from their last copy, server certificate not trusted, "
                      "password does not open the backup on the destination, files not backed up, "},
    };
    for (const auto &[bits, text] : cases)
        EXPECT_EQ(backupPlanErrorsDescription(bits), QString::fromLatin1(text)) << std::hex << bits;
}

// Two hundred draws make a false alarm very unlikely. With even digits, no value starting with 0
// has a chance of 0.9 to the power 200, about 7 in 10 billion, and a repeat among 10 to the power
// 16 values is rarer still.
TEST(NSRavloStringUtils, GenerateRandGivesSixteenDigits)
{
    const QRegularExpression digits(QStringLiteral("^[0-9]{16}$"));
    QSet<QString> seen;
    QSet<QChar> leading;
    for (int i = 0; i < 200; ++i) {
        const QString value = generateRand();
        EXPECT_TRUE(digits.match(value).hasMatch()) << value.toStdString();
        seen.insert(value);
        leading.insert(value.at(0));
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_TRUE(leading.contains(QLatin1Char('0'))) << "leading zeros are kept";
}

// The encoding after the dot and the modifier after the at sign are dropped before the lookup, so
// "de_AT@euro" is looked up as de_AT. Regions fold into one code per language, except that en_GB
// stays apart from en-US and Chinese splits in two, with zh_SG going to zh-CN and zh_HK to zh-TW.
// A name without an entry gives en-US.
TEST(NSRavloStringUtils, LanguageCodes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"en_GB.UTF-8", "en-GB"}, {"en_US.UTF-8", "en-US"}, {"en", "en-US"},       {"en_AU", "en-US"},
        {"de_DE.UTF-8", "de-DE"}, {"de_AT@euro", "de-DE"},  {"fr_CA", "fr-FR"},    {"es_MX", "es-ES"},
        {"it_IT", "it-IT"},       {"ja_JP.UTF-8", "ja-JA"}, {"pt_PT", "pt-BR"},    {"pt_BR", "pt-BR"},
        {"zh_CN.UTF-8", "zh-CN"}, {"zh_SG", "zh-CN"},       {"zh_TW.Big5", "zh-TW"}, {"zh_HK", "zh-TW"},
        {"nl_NL", "en-US"},       {"C", "en-US"},           {"POSIX", "en-US"},    {"", "en-US"},
        // Names are compared whole and case-sensitively.
        {"EN_GB", "en-US"},       {"en-GB", "en-US"},
    };
    for (const auto &[locale, code] : cases)
        EXPECT_EQ(langCodeForLocale(QString::fromLatin1(locale)), QString::fromLatin1(code)) << locale;

    // The first preferred language: LANGUAGE's first entry, else LC_ALL, LC_MESSAGES, LANG.
    ScopedEnvironment language("LANGUAGE", "fr_FR:de_DE");
    // Each variable names a different language, so the code that comes back tells which variable
    // was used.
    ScopedEnvironment all("LC_ALL", "ja_JP.UTF-8");
    ScopedEnvironment messages("LC_MESSAGES", "it_IT.UTF-8");
    ScopedEnvironment lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(langCode(), QStringLiteral("fr-FR"));
    // The variables are removed from the strongest to the weakest, so each step uncovers the next
    // one. The German second entry of LANGUAGE never shows up.
    qunsetenv("LANGUAGE");
    EXPECT_EQ(langCode(), QStringLiteral("ja-JA"));
    qunsetenv("LC_ALL");
    EXPECT_EQ(langCode(), QStringLiteral("it-IT"));
    qunsetenv("LC_MESSAGES");
    EXPECT_EQ(langCode(), QStringLiteral("en-GB"));
    qunsetenv("LANG");
    EXPECT_EQ(langCode(), QStringLiteral("en-US"));
}

namespace {

// One interface folder of a fake /sys/class/net.
void addInterface(const QString &root, const QString &name, const char *type, const char *address, bool device)
{
    const QString folder = root + QLatin1Char('/') + name;
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto &[file, text] : {std::pair{"type", type}, std::pair{"address", address}}) {
        QFile out(folder + QLatin1Char('/') + QLatin1String(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The kernel ends these one-line files with a newline, so the reader must cope with it
        // here too.
        out.write(QByteArray(text) + '\n');
    }
    if (device) {
        // What the link points to does not matter to these tests. Real interfaces backed by
        // hardware have such an entry and purely virtual ones do not.
        ASSERT_TRUE(QFile::link(root, folder + QStringLiteral("/device")));
    }
}

} // namespace

// The candidates fall away one by one: lo and b0 by type, a0 by its all-zero address, docker0 for
// want of a device. Of the two left, enp3s0 wins although it was created after wlp2s0, so the
// choice goes by name and not by the order of creation.
TEST(GetPrimaryMacAddress, PicksTheFirstEthernetInterfaceWithADevice)
{
    TestSupport::TemporaryFolder sys;
    addInterface(sys.path(), QStringLiteral("lo"), "772", "00:00:00:00:00:00", false);
    addInterface(sys.path(), QStringLiteral("a0"), "1", "00:00:00:00:00:00", true);   // no address
    addInterface(sys.path(), QStringLiteral("b0"), "776", "0a:0b:0c:0d:0e:0f", true); // not Ethernet
    addInterface(sys.path(), QStringLiteral("docker0"), "1", "02:42:ac:11:00:02", false);
    addInterface(sys.path(), QStringLiteral("wlp2s0"), "1", "11:22:33:44:55:66", true);
    addInterface(sys.path(), QStringLiteral("enp3s0"), "1", "00:1a:2b:3c:4d:5e", true);

    std::array<unsigned char, 6> buffer{};
    // The answer is 1 on success and 0 on failure, and the caller supplies room for six bytes.
    ASSERT_EQ(GetPrimaryMacAddressIn(sys.path(), buffer.data()), 1);
    EXPECT_EQ(buffer, (std::array<unsigned char, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));

    // Without a device-backed interface, the first virtual one serves.
    TestSupport::TemporaryFolder onlyVirtual;
    addInterface(onlyVirtual.path(), QStringLiteral("lo"), "772", "00:00:00:00:00:00", false);
    addInterface(onlyVirtual.path(), QStringLiteral("veth1"), "1", "02:00:00:00:00:01", false);
    ASSERT_EQ(GetPrimaryMacAddressIn(onlyVirtual.path(), buffer.data()), 1);
    EXPECT_EQ(buffer, (std::array<unsigned char, 6>{0x02, 0, 0, 0, 0, 0x01}));

    // Loopback only, or no folder at all: failure, buffer untouched.
    TestSupport::TemporaryFolder loopbackOnly;
    addInterface(loopbackOnly.path(), QStringLiteral("lo"), "772", "00:00:00:00:00:00", false);
    // The buffer still holds the address of veth1 from the call before. A new fill value makes a
    // write by a failing call visible.
    buffer.fill(0xEE);
    EXPECT_EQ(GetPrimaryMacAddressIn(loopbackOnly.path(), buffer.data()), 0);
    EXPECT_EQ(GetPrimaryMacAddressIn(QStringLiteral("/nonexistent"), buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0xEE);

    // The machine's own answer has the documented form either way.
    const QString own = macAddress();
    EXPECT_TRUE(own == QLatin1String("%20")
                || QRegularExpression(QStringLiteral("^([0-9A-F]{2}:){5}[0-9A-F]{2}$")).match(own).hasMatch())
        << own.toStdString();
}

TEST(NSCommonRavloLocations, WebAddresses)
{
    ScopedEnvironment host("RAVLO_WEB_HOST", "www.ravlo.test");
    ScopedEnvironment language("LANGUAGE", "ja_JP");
    // Version and build type are taken from the library at run time, so the expected text stays
    // right when the build's numbers change.
    const QString version = RVBundleSettings::version();
    const QString buildType = RVBundleSettings::buildType();
    EXPECT_EQ(NSCommonRavloLocations::ravloBrevaneLandingURL(QStringLiteral("multiplepc")),
              QStringLiteral("http://www.ravlo.test/landing.php?pg=multiplepc&lang=ja-JA&vers=%1&os=Mac&buildtype=%2"
                             "&prod=brevane-mac")
                  .arg(version, buildType));
    // The count is the largest 32-bit unsigned value, which would come out as -1 if it were
    // treated as signed. Both texts go into one arg() call, which does not search inserted text
    // for place markers. With chained calls, a macAddress() of "%20" would itself look like a
    // marker.
    EXPECT_EQ(NSCommonRavloLocations::ravloBrevaneUpdateMetricURLForBackupPlansCount(4294967295u),
              QStringLiteral("http://www.ravlo.test/updatemetric.php?locale=ja-JA&num_jobs=4294967295&unique_id=%1"
                             "&vers=%2")
                  .arg(macAddress(), version));
}

// The pattern is that of a random UUID: the third group starts with the version digit 4, and the
// fourth with 8, 9, A or B, which marks the variant.
TEST(NSRavloStringUtils, GUIDsAreUppercaseRandomIdsNeverRepeated)
{
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    // Secret ids and the ids of records take the same form.
    for (QString (*generate)() : {&NSRavloStringUtils::generateGUID, &NSRavloStringUtils::generateRecordId}) {
        // The set is new for each generator, so repeats are looked for within one generator's ids
        // and not between the two.
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString id = generate();
            EXPECT_TRUE(form.match(id).hasMatch()) << qPrintable(id);
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), 2000);
    }
}
