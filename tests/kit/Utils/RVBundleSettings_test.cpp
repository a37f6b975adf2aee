/*
 * Checks that the build's settings are read from the right Info.plist and reach the classes that
 * pass them on. The path comes from RAVLO_KIT_INFO_PLIST or, without it, from the build's own
 * folder. RVBundleSettings reads the file at each call and so follows a changed variable at once,
 * while RVVersioningUtils keeps one shared object for the process. That object makes the order of
 * calls matter, so its failure case runs in a process of its own.
 */
#include "TestEnvironment.h"

#include "kit/RavloKitBuildSettings.h"
#include "kit/Utils/NSVendorSettings.h"
#include "kit/Utils/NSVersioning.h"
#include "kit/Utils/RVBundleSettings.h"
#include "kit/Utils/RVVersioningUtils.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(RVBundleSettings, TheBuildsOwnSettings)
{
    // The library finds the Info.plist the build put beside it.
    ScopedEnvironment env("RAVLO_KIT_INFO_PLIST", QByteArray());
    EXPECT_EQ(RVBundleSettings::infoPlistPath(), QStringLiteral(RAVLO_BINARY_DIR "/lib/ravlo/RavloKit.Info.plist"));
    QString error;
    EXPECT_FALSE(RVBundleSettings::infoDictionary(&error).isEmpty()) << error.toStdString();
    // The full version is the short version plus the build number, as 2.0.1180 ends in build 1180
    // in the fixture used below.
    EXPECT_EQ(NSVersioning::version(), QStringLiteral(RAVLO_BUNDLE_SHORT_VERSION "." RAVLO_BUNDLE_VERSION));
    EXPECT_EQ(NSVersioning::build(), QStringLiteral(RAVLO_BUNDLE_VERSION));
    EXPECT_EQ(NSVendorSettings::buildType(), QStringLiteral(RAVLO_BUNDLE_BUILD_TYPE));
    EXPECT_EQ(NSVendorSettings::vendorAutoDetectNASDrives(), RAVLO_AUTO_DETECT_NAS_DRIVES);

    // The versioning holder keeps the short version alone.
    RVVersioningUtils *versioning = RVVersioningUtils::sharedInstance();
    // A null answer is possible when the Info.plist cannot be read, so this is asserted before the
    // object is used.
    ASSERT_NE(versioning, nullptr);
    EXPECT_EQ(versioning, RVVersioningUtils::sharedInstance());
    EXPECT_EQ(versioning->version(), QStringLiteral(RAVLO_BUNDLE_SHORT_VERSION));
    EXPECT_EQ(versioning->buildNumber(), QStringLiteral(RAVLO_BUNDLE_VERSION));
}

TEST(RVBundleSettings, ReadsTheFileAtEveryCall)
{
    // None of these values come from the build, so a setting kept from an earlier read would show
    // up here.
    ScopedEnvironment env("RAVLO_KIT_INFO_PLIST", TestSupport::fixturePath("kit/Info-2.0.plist").toUtf8());
    EXPECT_EQ(RVBundleSettings::version(), QStringLiteral("2.0.1180"));
    EXPECT_EQ(RVBundleSettings::build(), QStringLiteral("1180"));
    EXPECT_EQ(RVBundleSettings::buildType(), QStringLiteral("beta"));
    EXPECT_EQ(NSVendorSettings::internetDiskHost(), QStringLiteral("idisk.test.example"));
    // Missing keys: absent values, and no network-drive discovery.
    EXPECT_TRUE(RVBundleSettings::scoutProjectFeedback().isNull());
    EXPECT_FALSE(RVBundleSettings::vendorAutoDetectNASDrives());

    // Covers the fixture's path within the same scope, so the next calls meet an unreadable file
    // without any reset in between.
    ScopedEnvironment missing("RAVLO_KIT_INFO_PLIST", "/nonexistent/Info.plist");
    QString error;
    EXPECT_TRUE(RVBundleSettings::infoDictionary(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(RVBundleSettings::version().isNull());
}

TEST(RVVersioningUtilsDeathTest, RetriesAfterAnUnreadableInfoPlist)
{
    // Runs in a fresh process, where the holder has not been made yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first call must give null and the second a working object, so a failure is not
    // remembered. The exit code carries both results, because a death test sees only how the child
    // ended and what it wrote to stderr. The changes to the environment stay in the child.
    EXPECT_EXIT(
        {
            qputenv("RAVLO_KIT_INFO_PLIST", "/nonexistent/Info.plist");
            const bool failed = RVVersioningUtils::sharedInstance() == nullptr;
            qunsetenv("RAVLO_KIT_INFO_PLIST");
            RVVersioningUtils *later = RVVersioningUtils::sharedInstance();
            std::exit(failed && later && later->version() == QStringLiteral(RAVLO_BUNDLE_SHORT_VERSION) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Cannot retrieve versioning information");
}
