/*
 * Checks how a generic device fills, changes and reports its settings, and how credentials are
 * kept out of its printed form. Settings travel as a dictionary: init() supplies defaults,
 * initWithDictionary() and attachSettings() take values over, and querySettings() hands them back
 * for comparison. maskedSettings() works on such a dictionary without a device, and the last test
 * expects the same "****" from description() of a subclass that reports a password.
 */
#include "kit/devices/RVGenericDevice.h"
#include "platform/notifications/RVNotificationCenter.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

RVDictionary settings(std::initializer_list<std::pair<QString, QVariant>> items)
{
    RVDictionary d;
    for (const auto &item : items)
        d.insert(item.first, item.second);
    return d;
}

} // namespace

TEST(RVGenericDevice, NewDeviceSettings)
{
    RVGenericDevice device;
    device.init();
    const RVDictionary q = device.querySettings();
    EXPECT_FALSE(q.contains(QStringLiteral("classId")));
    EXPECT_FALSE(q.contains(QStringLiteral("destinationDirectorySuffix")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(q.value(QStringLiteral("instanceId")).toString()).hasMatch());
    // toInt() would also turn a boolean or a string into 1, so the stored kind is checked apart
    // from the value.
    EXPECT_EQ(PlistValue::kindOf(q.value(QStringLiteral("keepUpVersions"))), PlistValue::Kind::Int32);
    EXPECT_EQ(q.value(QStringLiteral("keepUpVersions")).toInt(), 1);
    EXPECT_EQ(q.value(QStringLiteral("numberOfVersions")).toInt(), 2);
    EXPECT_EQ(PlistValue::kindOf(q.value(QStringLiteral("isSecure"))), PlistValue::Kind::Bool);
    EXPECT_FALSE(q.value(QStringLiteral("isSecure")).toBool());
    EXPECT_FALSE(q.value(QStringLiteral("doNotUseRavloPathComponent")).toBool());
    EXPECT_EQ(device.version(), 0xFFFFFFFFu);
    EXPECT_EQ(device.retrieveMaxFilePathLength(), 0xFFFFFFFFu);
    EXPECT_EQ(device.creatorPermissionsOnDestination(), 7);

    // A second device shows that init() makes an id per device rather than handing out a fixed
    // one.
    RVGenericDevice other;
    other.init();
    EXPECT_NE(other.instanceId(), device.instanceId());
}

TEST(RVGenericDevice, AttachAndModifySettings)
{
    // These values differ from the defaults, such as 0 for 1 in keepUpVersions and 5 for 2 in
    // numberOfVersions, so a key that was ignored breaks the comparison below.
    const RVDictionary full = settings({{"instanceId", "ID-1"},
                                        {"keepUpVersions", 0},
                                        {"numberOfVersions", 5},
                                        {"isSecure", true},
                                        {"destinationDirectorySuffix", "Plan"},
                                        {"doNotUseRavloPathComponent", true}});
    RVGenericDevice device;
    device.initWithDictionary(full);
    EXPECT_TRUE(PlistValue::equals(device.querySettings(), full)) << PlistValue::describe(device.querySettings()).toStdString();

    // An empty dictionary changes nothing.
    device.attachSettings({});
    EXPECT_TRUE(PlistValue::equals(device.querySettings(), full));

    // modifySettings never changes the instance id; attachSettings does.
    device.modifySettings(settings({{"instanceId", "ID-2"}, {"numberOfVersions", 9}}));
    // One call carried both keys: the versions go from 5 to 9 while the id stays ID-1, so the id
    // is left out and the rest still applies.
    EXPECT_EQ(device.instanceId(), QStringLiteral("ID-1"));
    EXPECT_EQ(device.numberOfVersions(), 9);
    device.attachSettings(settings({{"instanceId", "ID-2"}}));
    EXPECT_EQ(device.instanceId(), QStringLiteral("ID-2"));
}

TEST(RVGenericDevice, MaskedSettingsHideEveryCredential)
{
    const RVDictionary d = settings({{"userName", "alice"},
                                     {"password", "hunter2"},
                                     {"email", "alice@home.test"},
                                     {"flickrToken", "tok-123"},
                                     {"flickrUserName", "alice-f"},
                                     {"ticket", "tick-9"},
                                     {"host", "nas.local"},
                                     {"nested", RVDictionary{{"proxyPassword", "pw-nested"}}},
                                     {"list", RVArray{RVDictionary{{"token", "tok-in-list"}}}}});
    const RVDictionary m = RVGenericDevice::maskedSettings(d);
    EXPECT_EQ(m.value("userName").toString(), QStringLiteral("user"));
    EXPECT_EQ(m.value("password").toString(), QStringLiteral("****"));
    EXPECT_EQ(m.value("host").toString(), QStringLiteral("nas.local"));
    // The whole text is searched rather than single keys, so a secret left in the nested
    // dictionary or the list counts too. "alice" also covers the mail address and the Flickr user
    // name.
    const QString text = PlistValue::describe(m);
    for (const char *secret : {"alice", "hunter2", "tok-123", "tick-9", "pw-nested", "tok-in-list", "home.test"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret << " in " << text.toStdString();
    // Absent keys stay absent.
    const RVDictionary none = RVGenericDevice::maskedSettings(settings({{"host", "x"}}));
    // Masking rewrites entries that are present and adds none, so the single host entry is all
    // that comes back.
    EXPECT_EQ(none.size(), 1);
}

namespace {
// Supplies credentials through the virtual querySettings(), which is how description() gets to see
// them.
class CredentialDevice : public RVGenericDevice {
public:
    RVDictionary querySettings() const override
    {
        RVDictionary d = RVGenericDevice::querySettings();
        d.insert(QStringLiteral("userName"), QStringLiteral("bob"));
        d.insert(QStringLiteral("password"), QStringLiteral("s3cret"));
        return d;
    }
};
} // namespace

TEST(RVGenericDevice, DescriptionMasksAndStateFlags)
{
    CredentialDevice device;
    device.init();
    const QString text = device.description();
    // Without this check an empty description would satisfy the two absence checks that follow.
    EXPECT_TRUE(text.contains(QStringLiteral("****")));
    EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(text.contains(QStringLiteral("bob")));
    EXPECT_TRUE(device.querySettings().contains(QStringLiteral("password"))); // the real settings keep it

    // Pausing must leave the device not resumed, and connecting must still set its flag after an
    // abort.
    device.pause();
    EXPECT_TRUE(device.isPaused());
    EXPECT_FALSE(device.isResumed());
    device.resume();
    EXPECT_TRUE(device.isResumed());
    device.abort();
    EXPECT_TRUE(device.isAborted());
    device.connect();
    EXPECT_TRUE(device.isConnected());
}
