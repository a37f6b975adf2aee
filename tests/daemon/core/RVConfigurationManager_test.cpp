/*
 * Writes small property lists to a temporary folder, loads each into a fresh configuration and
 * compares every setting, so that one bad value is seen to cost its own key and no other. A second
 * test checks that the per-user settings registry keeps one entry per uid, the last one set.
 */
#include "daemon/RVConfigurationManager.h"
#include "daemon/RVGlobalSettings.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(RVConfigurationManager, FileValuesOverrideDefaultsKeyByKey)
{
    struct Case {
        const char *name;
        QByteArray content; // empty: no file
        quint32 transfer, scan;
        QString root, host;
        // Cases that leave this out expect the default limit of 32, so a row names a number here
        // only when the file is meant to change it.
        quint32 plans = 32;
    };
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
    // A value of the wrong kind counts as missing: "many" or 0 for maxPlansPerUser gives 32, an
    // integer for rootPath gives "/". A readable value wins over its default even when other keys
    // are absent, and the blanks around the host name are trimmed.
    const QList<Case> cases = {
        {"no file", {}, 1, 2, "/", ""},
        {"transfer period only", head + "<key>transferNotificationPeriod</key><integer>5</integer></dict></plist>", 5, 2, "/", ""},
        {"every key", head + "<key>transferNotificationPeriod</key><integer>3</integer><key>scanNotificationMinPeriod</key>"
                             "<integer>7</integer><key>rootPath</key><string>/srv</string><key>usageReportHost</key>"
                             "<string> metrics.example:8080 </string><key>maxPlansPerUser</key><integer>5</integer></dict></plist>",
         3, 7, "/srv", "metrics.example:8080", 5},
        {"wrong kinds keep defaults", head + "<key>transferNotificationPeriod</key><array/><key>rootPath</key><integer>1</integer>"
                                             "<key>maxPlansPerUser</key><string>many</string></dict></plist>", 1, 2, "/", ""},
        {"words and nothing are no numbers", head + "<key>transferNotificationPeriod</key><string>often</string>"
                                                    "<key>maxPlansPerUser</key><integer>0</integer></dict></plist>", 1, 2, "/", ""},
        {"not a property list", "garbage", 1, 2, "/", ""},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", 1, 2, "/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder folder;
        const QString path = folder.filePath("RavlodConfig.plist");
        if (!c.content.isEmpty()) {
            // Declared inside the block so that it is closed, and its buffer written out, before
            // loadConfiguration() reads the same path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        RVConfigurationManager config;
        config.loadConfiguration(path);
        EXPECT_EQ(config.transferNotificationPeriod(), c.transfer);
        EXPECT_EQ(config.scanNotificationMinPeriod(), c.scan);
        EXPECT_EQ(config.rootPath(), c.root);
        EXPECT_EQ(config.usageReportHost(), c.host);
        EXPECT_EQ(config.maxPlansPerUser(), c.plans);
    }
}

TEST(RVGlobalSettings, OneEntryPerUserKeyedBySignedText)
{
    RVGlobalSettings registry;
    EXPECT_EQ(registry.userSettings(501), nullptr);
    auto first = RVGlobalSettingsInfo::globalSettingsInfo();
    first->setUid(501);
    auto second = RVGlobalSettingsInfo::globalSettingsInfo();
    second->setUid(501);
    second->setAutodelete(true);
    registry.setUserSettings(first);
    registry.setUserSettings(second);
    auto high = RVGlobalSettingsInfo::globalSettingsInfo();
    // The key is the uid read as a signed 32-bit number: 4294967294 is 2^32 - 2, so its text is
    // "-2". Looking the user up still takes the unsigned value.
    high->setUid(4294967294u);
    registry.setUserSettings(high);

    const auto all = registry.allSettings();
    EXPECT_EQ(all.size(), 2);
    EXPECT_TRUE(registry.userSettings(501)->autodelete());
    EXPECT_TRUE(all.contains(QStringLiteral("-2")));
    EXPECT_EQ(registry.userSettings(4294967294u), high);
    registry.clear();
    EXPECT_TRUE(registry.allSettings().isEmpty());
}
