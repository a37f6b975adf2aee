/*
 * Follows plug-in bundles from a folder on disk to working device objects. A manager walks the
 * folder and keeps bundles by their identifier, and the factory finds device classes by class id
 * and makes instances from an id or from a settings dictionary. Most of these tests run on a copy
 * of the fixture folder, because some of them change modes and owners in place. The rest cover
 * what failures write to the log, the ownership rules that hold for root, the loading of a
 * device's UI bundle, and a single plug-in file made from a path or from its own dictionary.
 */
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVPluginFile.h"
#include "kit/devices/RVPluginManager.h"
#include "platform/logging/RVLogger.h"
#include "tests/kit/devices/DevicesTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using TestSupport::TemporaryFolder;

namespace {

// These must agree with the ids inside the fixture bundles. kNested, kNoIdentifier and kDupA
// belong to bundles that must not turn up, so the tests use them to check for absence.
const QString kValid = QStringLiteral("0000000A-0000-0000-0000-000000000001");
const QString kNested = QStringLiteral("0000000A-0000-0000-0000-000000000002");
const QString kNoIdentifier = QStringLiteral("0000000A-0000-0000-0000-000000000003");
const QString kSub = QStringLiteral("0000000A-0000-0000-0000-000000000004");
const QString kDupA = QStringLiteral("0000000A-0000-0000-0000-00000000000A");
const QString kDupB = QStringLiteral("0000000A-0000-0000-0000-00000000000B");

// A private copy of the fixture plug-in folder.
class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugins = temp.filePath(QStringLiteral("Plugins"));
        // A fatal failure in SetUp keeps the test body from running on half a tree.
        ASSERT_TRUE(DevicesTest::copyTree(DevicesTest::fixtureRoot() + QStringLiteral("/Plugins"), plugins));
    }
    TemporaryFolder temp;
    QString plugins;
};

} // namespace

TEST_F(PluginFolder, WalkKeepsTopAndSubFolderBundlesOnly)
{
    auto manager = RVPluginManager::pluginManagerWithPluginsPath(plugins, QStringLiteral("bundle"));
    QStringList names = manager->allKnownPluginNames();
    // Sorted because the order of the walk is no part of what is tested.
    names.sort();
    // No nested bundle, no bundle without identifier; the later duplicate replaces the earlier.
    EXPECT_EQ(names, QStringList({QStringLiteral("com.ravlo.test.dup"), QStringLiteral("com.ravlo.test.noclassid"),
                                  QStringLiteral("com.ravlo.test.sub"), QStringLiteral("com.ravlo.test.valid")}));
    EXPECT_TRUE(manager->bundleForPluginNamed(QStringLiteral("com.ravlo.test.dup"))->bundlePath().endsWith(QStringLiteral("/DupB.bundle")));
    EXPECT_EQ(manager->bundleForPluginNamed(QStringLiteral("missing")), nullptr);
    // The class name is passed as text beside the template type; an unknown plug-in gives null
    // before any class matters.
    EXPECT_EQ(manager->instanceOfPluginNamed<RVGenericDevice>(QStringLiteral("missing"), "RVGenericDevice"), nullptr);
    auto device = manager->instanceOfPluginNamed<RVGenericDevice>(QStringLiteral("com.ravlo.test.sub"), "RVGenericDevice");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->classId(), kSub);
}

TEST_F(PluginFolder, FactoryKnowsDeviceClassesWithIdentifiers)
{
    RVDevicesFactory factory(plugins);
    // The manager knows four names but three ids are expected here: the noclassid bundle is found
    // by the walk and has no id under which the factory could list it.
    QStringList ids = factory.knownDeviceClassIds();
    ids.sort();
    QStringList expected{kValid, kSub, kDupB};
    expected.sort();
    EXPECT_EQ(ids, expected);
    for (const QString &absent : {kNested, kNoIdentifier, kDupA})
        EXPECT_FALSE(ids.contains(absent)) << absent.toStdString();

    // The principal class's own code finds its bundle.
    const RVDeviceClass *cls = factory.classForDeviceClassId(kValid);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->bundle()->bundleIdentifier(), QStringLiteral("com.ravlo.test.valid"));
    EXPECT_EQ(factory.classForDeviceClassId(QStringLiteral("nope")), nullptr);

    // Versions come from the plug-in's own Info.plist ("1.2", build "3").
    EXPECT_EQ(cls->version(), (1u << 20) + (2u << 16) + 3u);
    auto device = factory.instanceForDeviceClassId(kValid);
    ASSERT_NE(device, nullptr);
    // The version packs 1.2 build 3 into one number, 1048576 + 131072 + 3 = 1179651, and an
    // instance must report the same number as its class.
    EXPECT_EQ(device->version(), cls->version());
    EXPECT_EQ(device->versionString(), QStringLiteral("Version 1.2 (3)"));
}

TEST_F(PluginFolder, FactoryMakesDevicesInTwoSteps)
{
    RVDevicesFactory factory(plugins);

    auto plain = factory.instanceForDeviceClassId(kValid);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->className(), QStringLiteral("FixtureDevice"));
    // A device made from an id alone already names its class in its settings, so those settings
    // hold the key that instanceFromDictionary looks for.
    EXPECT_EQ(plain->querySettings().value(QStringLiteral("classId")).toString(), kValid);
    EXPECT_EQ(factory.instanceForDeviceClassId(kNested), nullptr);

    // The subclass's attachSettings runs inside the base initializer.
    auto device = factory.instanceFromDictionary({{QStringLiteral("classId"), kSub},
                                                  {QStringLiteral("instanceId"), QStringLiteral("I-7")},
                                                  {QStringLiteral("fixtureValue"), QStringLiteral("seen")}});
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->instanceId(), QStringLiteral("I-7"));
    // fixtureValue is a key of the subclass, so seeing it again shows that the dictionary reached
    // the subclass and came back through querySettings.
    EXPECT_EQ(device->querySettings().value(QStringLiteral("fixtureValue")).toString(), QStringLiteral("seen"));

    // A dictionary with no class id and one with an id that is not known both give null and no
    // exception.
    EXPECT_EQ(factory.instanceFromDictionary({{QStringLiteral("instanceId"), QStringLiteral("x")}}), nullptr);
    EXPECT_EQ(factory.instanceFromDictionary({{QStringLiteral("classId"), kNoIdentifier}}), nullptr);
}

TEST(RVDevicesFactory, EmptyOrMissingFolderHasNoClasses)
{
    TemporaryFolder temp;
    // An empty folder, a path that does not exist and a null string must all give a factory that
    // can be used and simply knows nothing.
    for (const QString &folder : {temp.path(), temp.filePath(QStringLiteral("missing")), QString()}) {
        RVDevicesFactory factory(folder);
        EXPECT_TRUE(factory.knownDeviceClasses().empty());
        EXPECT_EQ(factory.instanceForDeviceClassId(kValid), nullptr);
        EXPECT_EQ(factory.instanceFromDictionary({{QStringLiteral("classId"), kValid}}), nullptr);
    }
}

TEST(RVDevicesFactory, FailureLogsMaskSecrets)
{
    TemporaryFolder temp;
    // The logger is set up before the factory so that the messages of both failures below go to a
    // file in this folder.
    RVLoggerCfg::initLogger(QStringLiteral("devices-test"), temp.path(), true);
    RVDevicesFactory factory(temp.path());
    // No class id here and an unknown one in the next call, so each of the two failure messages is
    // provoked once.
    factory.instanceFromDictionary({{QStringLiteral("password"), QStringLiteral("hunter2")},
                                    {QStringLiteral("flickrToken"), QStringLiteral("tok-77")}});
    factory.instanceFromDictionary({{QStringLiteral("classId"), QStringLiteral("unknown")},
                                    {QStringLiteral("userName"), QStringLiteral("alice")},
                                    {QStringLiteral("ticket"), QStringLiteral("tick-1")}});
    QFile log(RVLoggerCfg::getLogger().logFilePath());
    // The path is taken first and the logger closed before the file is read, so that what it wrote
    // is on disk.
    RVLoggerCfg::getLogger().close();
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The messages have to be found first; in an empty log the absence of the secrets would prove
    // nothing.
    EXPECT_TRUE(text.contains("Dictionary doesn't contains classId key"));
    EXPECT_TRUE(text.contains("Unable to create an instance for dictionary"));
    for (const char *secret : {"hunter2", "tok-77", "alice", "tick-1"})
        EXPECT_FALSE(text.contains(secret)) << secret;
}

TEST_F(PluginFolder, UnsafeBundlesAreRefusedWhenRoot)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "ownership rules apply to root only";
    // Each bundle that would offer an id is spoilt in its own way: Valid through its own mode, the
    // one in More through its parent folder, DupB through the owner of its code.
    const QString valid = plugins + QStringLiteral("/Valid.bundle");
    const QString sub = plugins + QStringLiteral("/More");
    ASSERT_EQ(chmod(QFile::encodeName(valid).constData(), 0775), 0);           // group-writable bundle
    ASSERT_EQ(chmod(QFile::encodeName(sub).constData(), 0757), 0);             // others-writable folder
    ASSERT_EQ(chown(QFile::encodeName(plugins + QStringLiteral("/DupB.bundle/DupB.so")).constData(), 1234, 0), 0);
    // The list must be quite empty, so refusing DupB at load time does not bring back DupA, which
    // the walk had already replaced.
    RVDevicesFactory factory(plugins);
    // DupB's code is not root's: it is refused at load time.
    EXPECT_TRUE(factory.knownDeviceClassIds().isEmpty()) << factory.knownDeviceClassIds().join(QLatin1Char(' ')).toStdString();

    // The whole folder is refused when it is writable by others.
    ASSERT_EQ(chmod(QFile::encodeName(plugins).constData(), 0777), 0);
    // The noclassid bundle was left alone by the changes above, so its absence from the names
    // shows that the mode of the folder itself decides.
    EXPECT_TRUE(RVPluginManager::pluginManagerWithPluginsPath(plugins, QStringLiteral("bundle"))->allKnownPluginNames().isEmpty());
}

namespace {
// A device whose UI path can be changed between two calls, which lets one object go through a
// failure and then a success.
class UIDevice : public RVGenericDevice {
public:
    QString path;
    QString UIPluginPath() override { return path; }
};
} // namespace

TEST(RVGenericDeviceUI, LoadsOnceAndRetriesAfterFailure)
{
    TemporaryFolder temp;
    const QString ui = temp.filePath(QStringLiteral("FixtureUI.bundle"));
    ASSERT_TRUE(DevicesTest::copyTree(DevicesTest::fixtureRoot() + QStringLiteral("/UI/FixtureUI.bundle"), ui));
    UIDevice device;
    // Called by hand because this device does not come from a factory.
    device.init();
    device.path = temp.filePath(QStringLiteral("Missing.bundle"));
    // This null must not be remembered as the answer, or the good path set next would never be
    // tried.
    EXPECT_EQ(device.deviceUI(), nullptr);
    device.path = ui;
    auto first = device.deviceUI();
    ASSERT_NE(first, nullptr);
    // Comparing pointers shows that the loaded UI object is kept and handed out again.
    EXPECT_EQ(device.deviceUI(), first);
}

TEST_F(PluginFolder, PluginFileDigestAndDictionary)
{
    const QString valid = plugins + QStringLiteral("/Valid.bundle");
    auto file = RVPluginFile::pluginFileWithPath(valid, QStringLiteral("Valid"), QStringLiteral("FixtureDevice"), false, true, true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->hash().size(), 16);
    // A round trip: the dictionary written by the first object has to be enough to rebuild one
    // with the same digest. The prefix is empty because the stored path is absolute.
    auto again = RVPluginFile::pluginFileWithDictionary(file->hashtable(), QString());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->hash(), file->hash());
    // The code has to be loaded before the class inside it can be instantiated.
    EXPECT_TRUE(again->load());
    auto device = again->instanceOfPluginClass<RVGenericDevice>("RVGenericDevice");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->classId(), kValid);

    // Relative path with a prefix; a hash check without a bundle fails.
    auto relative = RVPluginFile::pluginFileWithDictionary(
        {{QLatin1String(PF_PATH), QStringLiteral("/Valid.bundle")}, {QLatin1String(PF_IS_RELATIVE_PATH), true}}, plugins);
    ASSERT_NE(relative, nullptr);
    // Prefix and path are simply joined; the slash comes from the stored path.
    EXPECT_EQ(relative->path(), valid);
    EXPECT_EQ(RVPluginFile::pluginFileWithDictionary({{QLatin1String(PF_PATH), QStringLiteral("/nowhere.bundle")},
                                                      {QLatin1String(PF_HASHCHECK), true}}, QString()),
              nullptr);
    // Made from a path, an object exists even when nothing is there, and the failure appears at
    // load. This differs from the dictionary with a hash check above, which gives no object at
    // all.
    EXPECT_FALSE(RVPluginFile::pluginFileWithPath(temp.filePath(QStringLiteral("x")), {}, {}, false, false, false)->load());
}
