/*
 * Tests the plan settings kept as a property list in the plan folder of a backup destination.
 * Tests that touch the disk make their own Destination, where store writes a record and load reads
 * the file into an existing one. The file has rules of its own: a new record writes just two keys,
 * a length of -2 is stored as an unsigned number, account credentials are left out, and some keys
 * are ignored on load. Coders and copies are instead compared with the record's full dictionary.
 */
#include "kit/info/RVPersistentBackupPlanInfo.h"

#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "platform/coding/RVKeyedCoder.h"
#include "platform/coding/RVSequentialCoder.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const char kFileName[] = ".RavloBackupPlanSettings.plist";

// A mounted-volume destination whose plan folder is "Plan".
struct Destination {
    Destination()
    {
        QDir().mkpath(folder.filePath(QStringLiteral("Plan")));
        manager.setRootPath(folder.path());
        manager.setMountPath(QStringLiteral("/"));
    }
    QString file() const { return folder.filePath(QStringLiteral("Plan/") + QLatin1String(kFileName)); }
    // Reads the file directly and not through load, so a test also sees the keys that load
    // ignores.
    RVDictionary stored() const { return PropertyList::readFile(file()).toMap(); }
    // ASSERT_TRUE works only in a function that returns void, and a failure leaves put but not the
    // test that called it.
    void put(const QByteArray &content) { ASSERT_TRUE(manager.createFile(QStringLiteral("Plan/") + QLatin1String(kFileName), content)); }
    void put(const RVDictionary &dict) { put(PropertyList::toXml(dict)); }

    // The folder is declared before the manager, so it is created first and destroyed last, after
    // the manager that is rooted in it.
    TestSupport::TemporaryFolder folder;
    RVMountableDeviceFileManager manager;
};

} // namespace

TEST(RVPersistentBackupPlanInfo, NewRecordStoresOnlyTheAlwaysWrittenKeys)
{
    Destination d;
    // Stored under "/Plan" and loaded under "Plan": both mean the folder below the manager's root.
    RVPersistentBackupPlanInfo().store(d.manager, QStringLiteral("/Plan"));
    const RVDictionary stored = d.stored();
    // Comparing the whole key list also proves that unset fields, such as the name and the id, are
    // not written.
    EXPECT_EQ(stored.keys(), (QStringList{QStringLiteral("MaxFilenameLength"), QStringLiteral("ProductCompatibilityVersion")}));
    // The length -2 is written as its unsigned 32-bit reading, 4294967296 - 2 = 4294967294, and
    // the load below has to turn it back into -2.
    EXPECT_EQ(PlistValue::toUInt64(stored.value(QStringLiteral("MaxFilenameLength"))), 4294967294ull);
    EXPECT_EQ(PlistValue::toUInt64(stored.value(QStringLiteral("ProductCompatibilityVersion"))), 0u);

    RVPersistentBackupPlanInfo loaded;
    loaded.load(d.manager, QStringLiteral("Plan"));
    EXPECT_EQ(loaded.maxFileNameLength(), -2);
    EXPECT_TRUE(loaded.name().isNull());
}

TEST(RVPersistentBackupPlanInfo, LoadingFollowsTheFileRules)
{
    struct Case {
        const char *name;
        QVariant maxLength;  // absent: key left out
        qint32 expected;
    };
    // The first row is the value store writes for -2, the second an ordinary length that is kept
    // as it is, and the third shows that a missing key also gives -2.
    const Case cases[] = {
        {"unsigned reading of -2", PlistValue::fromUInt64(4294967294ull), -2},
        {"plain length", PlistValue::fromInt64(255), 255},
        {"missing key", QVariant(), -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Destination d;
        // The version, compatibility and id given here differ from the record's own values, so
        // reading one of them by mistake would show in the checks.
        RVDictionary dict{{QStringLiteral("Name"), QStringLiteral("Photos")},
                          {QStringLiteral("ProductVersion"), QStringLiteral("9.9")},
                          {QStringLiteral("ProductCompatibilityVersion"), PlistValue::fromInt64(7)},
                          {QStringLiteral("id"), QStringLiteral("FROM-FILE")},
                          {QStringLiteral("StoredFilesCount"), PlistValue::fromInt64(12)},
                          {QStringLiteral("RenamingMappings"), RVDictionary{{QStringLiteral("a:b"), QStringLiteral("a_b")}}}};
        // An invalid value marks the row whose key must be absent from the file, so nothing is
        // inserted for it.
        if (c.maxLength.isValid())
            dict.insert(QStringLiteral("MaxFilenameLength"), c.maxLength);
        d.put(dict);

        RVPersistentBackupPlanInfo record;
        record.setId(QStringLiteral("MINE"));
        record.setProductVersion(QStringLiteral("1.0"));
        // The file has no entry for snapshots, so this one must survive the load.
        record.setSnapshots(RVArray{QDateTime::fromSecsSinceEpoch(5, Qt::UTC)});
        record.load(d.manager, QStringLiteral("Plan"));
        EXPECT_EQ(record.maxFileNameLength(), c.expected);
        EXPECT_EQ(record.name(), QStringLiteral("Photos"));
        EXPECT_EQ(record.storedFilesCount(), 12u);
        EXPECT_EQ(record.storedFilesBytes(), 0u);
        // Identifier, product version and compatibility are never read from the file; fields
        // the file does not name keep their values.
        EXPECT_EQ(record.id(), QStringLiteral("MINE"));
        EXPECT_EQ(record.productVersion(), QStringLiteral("1.0"));
        EXPECT_EQ(record.productCompatibilityVersion(), 0u);
        EXPECT_EQ(record.renamingMappings()->value(QStringLiteral("a:b")).toString(), QStringLiteral("a_b"));
        ASSERT_TRUE(record.snapshots().has_value());
        EXPECT_EQ(record.snapshots()->size(), 1);
    }
}

TEST(RVPersistentBackupPlanInfo, UnreadableOrInvalidFiles)
{
    Destination d;
    RVPersistentBackupPlanInfo record;
    record.setName(QStringLiteral("kept"));
    record.load(d.manager, QStringLiteral("Plan"));  // no file: unchanged
    EXPECT_EQ(record.name(), QStringLiteral("kept"));

    d.put(QByteArray("this is not a property list"));
    record.load(d.manager, QStringLiteral("Plan"));  // invalid: read as an empty dictionary
    // Text that cannot be parsed does not count as a missing file: the name set above is reset to
    // null because its key is absent. Snapshots in the previous test behave differently and keep
    // their value when their key is absent.
    EXPECT_TRUE(record.name().isNull());
    EXPECT_EQ(record.maxFileNameLength(), -2);
}

// The password is stored as it is; the device settings written on the destination never
// carry account passwords or tokens.
TEST(RVPersistentBackupPlanInfo, DestinationFileHoldsNoAccountSecrets)
{
    Destination d;
    RVPersistentBackupPlanInfo record;
    record.setName(QStringLiteral("Plan"));
    record.setPassword(QByteArray("plan secret"));
    // The credentials sit at three depths, at the top, in a nested dictionary and in a dictionary
    // inside an array, and their keys differ in prefix and case. The filter therefore has to walk
    // both containers and cannot rely on a few exact key names.
    record.setDeviceInfo(RVDictionary{
        {QStringLiteral("classId"), QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745")},
        {QStringLiteral("instanceId"), QStringLiteral("I-1")},
        {QStringLiteral("userName"), QStringLiteral("alice")},
        {QStringLiteral("password"), QStringLiteral("hunter2")},
        {QStringLiteral("flickrToken"), QStringLiteral("tok")},
        {QStringLiteral("account"), RVDictionary{{QStringLiteral("ftpPassword"), QStringLiteral("x")},
                                                 {QStringLiteral("host"), QStringLiteral("h")}}},
        {QStringLiteral("servers"), RVArray{RVDictionary{{QStringLiteral("AuthToken"), QStringLiteral("t")}}}},
    });
    record.store(d.manager, QStringLiteral("Plan"));

    // The raw bytes are searched, so a credential is found wherever it was left in the file and
    // under whatever key.
    const QByteArray raw = [&] {
        QFile file(d.file());
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // "tok<" includes the start of the closing tag, so in XML text it matches a value that ends in
    // tok and not the same letters elsewhere. The last two entries are key names, because their
    // values "x" and "t" are too short to search for.
    for (const char *secret : {"hunter2", "tok<", "ftpPassword", "AuthToken"})
        EXPECT_FALSE(raw.contains(secret)) << secret;
    // Filtering takes out single keys and not whole dictionaries: account loses its password but
    // keeps its host.
    const RVDictionary device = d.stored().value(QStringLiteral("DeviceInfo")).toMap();
    EXPECT_EQ(device.value(QStringLiteral("instanceId")).toString(), QStringLiteral("I-1"));
    EXPECT_EQ(device.value(QStringLiteral("userName")).toString(), QStringLiteral("alice"));
    EXPECT_EQ(device.value(QStringLiteral("account")).toMap().value(QStringLiteral("host")).toString(), QStringLiteral("h"));
    EXPECT_EQ(PlistValue::toData(d.stored().value(QStringLiteral("Password"))), QByteArray("plan secret"));

    const RVDictionary masked = record.toDictionary(true);
    // The argument true replaces the password with "****", so this form can be shown but cannot
    // restore the plan; the file holds the real bytes.
    EXPECT_EQ(PlistValue::toData(masked.value(QStringLiteral("Password"))), QByteArray("****"));
    EXPECT_FALSE(record.description().contains(QLatin1String("plan secret")));
    // The description also leaves out the user name, which the destination file does keep.
    EXPECT_FALSE(record.description().contains(QLatin1String("alice")));

    RVBackupPlanInfo plan;
    // The value 3 differs from the 0 of a new record, so the check on the plan shows that it was
    // really passed on.
    record.setProductCompatibilityVersion(3);
    record.setInBackupPlanInfo(plan);
    EXPECT_EQ(plan.name(), QStringLiteral("Plan"));
    EXPECT_EQ(plan.password(), QByteArray("plan secret"));
    EXPECT_EQ(plan.productCompatibilityVersion(), 3u);
}

TEST(RVPersistentBackupPlanInfo, CodersAndCopiesCarryEveryField)
{
    RVPersistentBackupPlanInfo record;
    record.generateId();
    record.setName(QStringLiteral("N"));
    record.setCreationDate(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    record.setLastUpdateTime(QDateTime::fromSecsSinceEpoch(2000, Qt::UTC));
    record.setStoredFilesCount(4);
    // 5 << 33 is 42949672960 and its lower 32 bits are all zero, so a coder that cut the number to
    // 32 bits would give back 0.
    record.setStoredFilesBytes(5ull << 33);
    record.setPassword("pw");
    record.setProductVersion(QStringLiteral("2.1"));
    record.setProductCompatibilityVersion(9);
    record.setMaxFilenameLength(-2);
    record.setInvalidFilenameCharacters(QStringLiteral(":"));
    record.setRenamingMappings(RVDictionary{{QStringLiteral("x"), QStringLiteral("y")}});
    // This one dictionary is the reference for both coders and the copy, so a field is compared
    // only if toDictionary includes it.
    const RVDictionary expected = record.toDictionary(false);

    RVKeyedCoder keyed;
    record.encodeWithCoder(keyed);
    // The coder keeps -2 as a signed number, unlike the destination file, where the same length is
    // stored as 4294967294.
    EXPECT_EQ(PlistValue::toInt64(keyed.dictionary().value(QStringLiteral("MaxFilenameLength"))), -2);
    RVSequentialCoder sequential;
    record.encodeWithCoder(sequential);
    for (RVCoder *coder : std::initializer_list<RVCoder *>{&keyed, &sequential}) {
        // The reader is made by the coder that wrote the archive, so the keyed and the sequential
        // form each get the matching kind.
        auto decoder = coder->makeDecoder(coder->archive());
        RVPersistentBackupPlanInfo decoded;
        decoded.initWithCoder(*decoder);
        EXPECT_TRUE(PlistValue::equals(decoded.toDictionary(false), expected)) << PlistValue::describe(decoded.toDictionary(false)).toStdString();
    }

    const auto copied = std::static_pointer_cast<RVPersistentBackupPlanInfo>(record.copy());
    EXPECT_TRUE(copied->id().isNull());
    // The copy has no id, so the id is taken out of the reference too; every other entry still has
    // to match.
    RVDictionary withoutId = expected;
    withoutId.remove(QStringLiteral("id"));
    EXPECT_TRUE(PlistValue::equals(copied->toDictionary(false), withoutId));
}
