/*
 * Checks the list of versions kept beside each backed-up file: how copies are named by date, how
 * the list is read, changed and written, and how it is sealed when a plan has keys. The newest
 * version always has the plain file name, and older ones have dated names recorded in the list. A
 * test usually fills an RVFileMetaContent, writes it, and reads the result with a fresh object, so
 * that only the stored list can supply the answer. Time zones matter throughout, because dated
 * names use local time.
 */
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/Utils/RVContentDigest.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVException.h"
#include "kit/info/RVFileItem.h"
#include "platform/plist/PlistTextEscape.h"
#include "platform/plist/PropertyList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <ctime>

namespace {

// Gives each test a temporary folder with plan/docs in it and a file manager rooted there. The
// time zone belongs to the whole process, so it is saved and put back around each test.
class VersionList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("plan/docs")));
        manager = RVMountableDeviceFileManager::fileManager();
        manager->setRootPath(folder.path());
        // Paths given to a list are relative to this root: docs/report.doc stands for
        // plan/docs/report.doc in the temporary folder.
        manager->setDeviceRootPath(QStringLiteral("plan"));
        savedTZ = qEnvironmentVariable("TZ");
    }
    void TearDown() override { setZone(savedTZ); }

    // An empty zone removes the variable, which returns to the system's setting. `tzset` is needed
    // because the C library may keep the old zone until it is told to read TZ again.
    static void setZone(const QString &zone)
    {
        if (zone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone.toUtf8());
        ::tzset();
    }
    QString local(const QString &relative) const { return folder.filePath(QStringLiteral("plan/") + relative); }
    // Replaces whatever the file held, so it serves both to create copies and to damage them.
    void put(const QString &relative, const QByteArray &bytes)
    {
        QFile f(local(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Makes a new object each time and does not read. A test has to call `read()` itself before it
    // sees what is stored.
    std::unique_ptr<RVFileMetaContent> list(const QString &path = QStringLiteral("docs/report.doc"))
    {
        auto content = RVFileMetaContent::fileMetaContent();
        content->setDeviceFileManager(manager);
        content->setPath(path);
        return content;
    }
    // A size of zero leaves the field unset; it does not store a zero. Tests can so build records
    // that lack these fields.
    static std::shared_ptr<RVVersionInfo> version(const QString &id, qint64 secs, quint64 size = 0, quint64 fork = 0)
    {
        auto v = RVVersionInfo::versionInfo();
        v->setId(id);
        v->setVersionCreationDate(QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()));
        if (size)
            v->setActualSize(PlistValue::fromUInt64(size));
        if (fork)
            v->setResForkActualSize(PlistValue::fromUInt64(fork));
        return v;
    }

    TestSupport::TemporaryFolder folder;
    std::shared_ptr<RVMountableDeviceFileManager> manager;
    QString savedTZ;
};

} // namespace

TEST_F(VersionList, NamesAndPaths)
{
    setZone(QStringLiteral("UTC"));
    const QDateTime when = QDateTime(QDate(2008, 5, 4), QTime(13, 45, 12), QTimeZone::utc());
    const struct {
        const char *name;
        const char *dated;
    } cases[] = {{"report.doc", "report@2008-05-04T13;45;12.doc"},
                 {"archive.tar.gz", "archive.tar@2008-05-04T13;45;12.gz"},
                 {"README", "README@2008-05-04T13;45;12"}};
    // The date goes before the last extension only, so archive.tar.gz keeps "archive.tar"
    // together, and a name without a dot gets it at the end. Semicolons stand where a time would
    // have colons.
    for (const auto &c : cases)
        EXPECT_EQ(RVFileMetaContent::fileNameWithDate(when, QLatin1String(c.name)), QLatin1String(c.dated));
    EXPECT_EQ(RVFileMetaContent::metaContentPathFromFilePath(QStringLiteral("/a/report.doc")), QStringLiteral("/a/.Ravlo report.doc.plist"));
    EXPECT_EQ(RVFileMetaContent::filePathFromMetaContentPath(QStringLiteral("/a/.Ravlo report.doc.plist")), QStringLiteral("/a/report.doc"));
    EXPECT_TRUE(RVFileMetaContent::isMetaContentFile(QStringLiteral("x/.Ravlo a.plist")));
    // A half-written temporary file must not be taken for a list. The next case lacks the leading
    // dot and is an ordinary user file.
    EXPECT_FALSE(RVFileMetaContent::isMetaContentFile(QStringLiteral("x/.Ravlo a.plist.1.tmp")));
    EXPECT_FALSE(RVFileMetaContent::isMetaContentFile(QStringLiteral("x/Ravlo a.plist")));
}

// Copies are named by the local time of their version; the names must not move with how the
// time is converted (a different name loses the copy for lists that do not record it).
TEST_F(VersionList, DatedNamesTakeTheLocalTimeOfTheZoneInForce)
{
    // The zones include offsets that are not whole hours, such as Kolkata at 5:30, and Lord Howe,
    // where summer time shifts the clock by half an hour.
    const char *zones[] = {"UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham"};
    // The pairs sit on either side of a clock change: New York in March and Berlin in October. The
    // others test a time before 1970, zero itself, and 2038-01-19T03:14:08Z, the first second that
    // no longer fits a signed 32-bit number.
    const char *instants[] = {"2024-03-10T06:59:59Z", "2024-03-10T07:00:00Z", "2024-10-27T00:59:59Z", "2024-10-27T01:00:00Z",
                              "1969-07-20T20:17:40Z", "1970-01-01T00:00:00Z", "2038-01-19T03:14:08Z", "2099-12-31T23:59:59Z"};
    for (const char *zone : zones) {
        // Set without telling the C library: the next name still follows it.
        qputenv("TZ", zone);
        for (const char *instant : instants) {
            const QDateTime when = QDateTime::fromString(QLatin1String(instant), Qt::ISODate);
            // Named first: Qt's own conversion below tells the C library of the zone.
            const QString named = RVFileMetaContent::fileNameWithDate(when, QStringLiteral("a.txt"));
            const QString expected = QStringLiteral("a@") + when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH;mm;ss")) + QStringLiteral(".txt");
            EXPECT_EQ(named, expected) << zone << ' ' << instant;
        }
    }
    // An invalid date leaves the date part empty but keeps the @, so the name still differs from
    // the plain one.
    EXPECT_EQ(RVFileMetaContent::fileNameWithDate(QDateTime(), QStringLiteral("a.txt")), QStringLiteral("a@.txt"));
}

TEST_F(VersionList, MissingListIsEmptyDamagedListChangesNothing)
{
    auto content = list();
    // A missing list is the normal state of a file that was never backed up, so reading it gives
    // no versions and no exception.
    content->read();
    EXPECT_FALSE(content->hasVersions());
    EXPECT_EQ(content->lastVersion(), nullptr);
    EXPECT_FALSE(content->isLastVersion(QStringLiteral("v1")));
    // With no versions at all, an unknown id is answered with the plain file name.
    EXPECT_EQ(content->fileNameForVersionId(QString()), QStringLiteral("report.doc"));
    // Metadata hangs on the last version. Without one there is nothing to attach it to, and the
    // call throws.
    EXPECT_THROW(content->addMetadata(RVFileMetadataInfo::fileMetadataInfo()), RVException);

    content->addVersion(version(QStringLiteral("v1"), 1000));
    content->write();
    // The listing includes hidden files, so it also shows that writing leaves no temporary file
    // behind.
    EXPECT_EQ(QDir(local(QStringLiteral("docs"))).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral(".Ravlo report.doc.plist")});

    // Three kinds of damage: XML that breaks off, sound XML with a dictionary where an array is
    // expected, and a file one byte over the size limit.
    for (const QByteArray &damage : {QByteArray("<?xml version=\"1.0\"?><plist><array><dict>"), QByteArray("<plist><dict/></plist>"),
                                     QByteArray(RVFileMetaContent::MaxListBytes + 1, ' ')}) {
        put(QStringLiteral("docs/.Ravlo report.doc.plist"), damage);
        try {
            content->read();
            ADD_FAILURE() << "a damaged list was read";
        } catch (const RVException &e) {
            EXPECT_EQ(e.name(), QLatin1String(kRVMetadataFileUpdateException));
            ASSERT_TRUE(e.errorInfo());
            // The error names the backed-up file and not the hidden list, since that is the path a
            // user can recognise.
            EXPECT_EQ(e.errorInfo()->path(), QStringLiteral("docs/report.doc"));
        }
        // The failed read must not have emptied the object: v1 from before is still its last
        // version.
        EXPECT_TRUE(content->isLastVersion(QStringLiteral("v1")));
    }
}

TEST_F(VersionList, OlderCopiesAreFoundAfterATimeZoneChange)
{
    setZone(QStringLiteral("UTC"));
    put(QStringLiteral("docs/report.doc"), "first");
    {
        auto content = list();
        // The lock is held from before the read until after the write, so no other writer can
        // change the list between the two.
        auto guard = content->lockList();
        content->read();
        content->addVersion(version(QStringLiteral("v1"), 1210000000, 5), QByteArray(16, 'i'));
        // The digest goes to whichever version is last at that moment, so it has to be set after
        // `addVersion`.
        content->setLastVersionDigest(RVContentDigest::of("first"));
        content->write();
    }
    setZone(QStringLiteral("Asia/Tokyo"));
    {
        // The next upload: the current copy takes its dated name, the new one the plain name.
        auto content = list();
        auto guard = content->lockList();
        content->read();
        // This must come before the new data is put in place. The current copy still has the plain
        // name, and writing first would overwrite the only copy of v1.
        content->setLastVersionFileName();
        put(QStringLiteral("docs/report.doc"), "second");
        content->addVersion(version(QStringLiteral("v2"), 1220000000, 6));
        content->write();
    }
    // 1210000000 is 15:06:40 UTC on 5 May 2008. The rename took place under Tokyo time, yet the
    // name is the UTC one, so it was fixed when v1 was added and then taken from the list.
    const QString utcName = QStringLiteral("report@2008-05-05T15;06;40.doc");
    EXPECT_TRUE(QFile::exists(local(QStringLiteral("docs/") + utcName)));
    setZone(QStringLiteral("America/New_York"));
    // Computed now, the name would differ: the zone change is real.
    EXPECT_NE(RVFileMetaContent::fileNameWithDate(QDateTime::fromSecsSinceEpoch(1210000000, QTimeZone::utc()),
                                                  QStringLiteral("report.doc")),
              utcName);
    auto content = list();
    content->read();
    EXPECT_EQ(content->fileNameForVersionId(QStringLiteral("v1")), utcName);
    EXPECT_EQ(content->ivForVersionId(QStringLiteral("v1")), QByteArray(16, 'i'));
    EXPECT_TRUE(content->ivForVersionId(QStringLiteral("v2")).isEmpty());
    // The digest of a copy's data is kept beside it; a version stored without one has none.
    EXPECT_EQ(content->digestForVersionId(QStringLiteral("v1")), RVContentDigest::of("first"));
    EXPECT_TRUE(content->digestForVersionId(QStringLiteral("v2")).isEmpty());
    EXPECT_TRUE(content->storedCopyIsGood(QStringLiteral("v1")));
    // Five zero bytes have the right length, so a check by size alone would accept them. Only the
    // digest shows that the contents are wrong.
    put(QStringLiteral("docs/") + utcName, QByteArray(5, '\0'));
    EXPECT_FALSE(content->storedCopyIsGood(QStringLiteral("v1")));
    // One byte short, as after an interrupted copy.
    put(QStringLiteral("docs/") + utcName, "firs");
    EXPECT_FALSE(content->storedCopyIsGood(QStringLiteral("v1")));
    // Puts the good contents back, so that the removal below starts from an undamaged copy.
    put(QStringLiteral("docs/") + utcName, "first");
    EXPECT_EQ(content->fileNameForVersionId(QStringLiteral("v2")), QStringLiteral("report.doc"));
    // Zero allows no older versions, but the current one is not counted. v1 goes with its 5 bytes
    // and v2 stays.
    content->setMaxVersions(0);
    uint64_t bytes = 0;
    EXPECT_TRUE(content->removeRedundantVersions(bytes));
    EXPECT_EQ(bytes, 5u);
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("docs/") + utcName)));
}

TEST_F(VersionList, DatedNamesAreNeverOverwrittenAndBadNamesIgnored)
{
    setZone(QStringLiteral("UTC"));
    put(QStringLiteral("docs/report.doc"), "current");
    auto content = list();
    content->addVersion(version(QStringLiteral("v1"), 1210000000));
    const QString dated = RVFileMetaContent::fileNameWithDate(QDateTime::fromSecsSinceEpoch(1210000000, QTimeZone::utc()),
                                                              QStringLiteral("report.doc"));
    // Occupies the name v1 would take. A plain rename on Linux would silently replace this file.
    put(QStringLiteral("docs/") + dated, "a file the list does not know");
    // The current copy moves to the next free dated name, which the list keeps; the file that
    // held the name stays as it is.
    content->setLastVersionFileName();
    QFile older(local(QStringLiteral("docs/") + dated));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("a file the list does not know"));
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("docs/report.doc"))));
    // The name really used is kept in the list. Computing it again from the date would lead to the
    // other file.
    const QString moved = content->lastVersionDatedFileName();
    EXPECT_NE(moved, dated);
    QFile movedCopy(local(QStringLiteral("docs/") + moved));
    ASSERT_TRUE(movedCopy.open(QIODevice::ReadOnly));
    EXPECT_EQ(movedCopy.readAll(), QByteArray("current"));
    // Nothing free to move to (no known creation date to count from): it raises, nothing moved.
    put(QStringLiteral("docs/report.doc"), "current again");
    auto undated = list();
    auto noDate = version(QStringLiteral("v0"), 1210000000);
    // Without a date the name has no time in it that could be moved on to find a free one.
    noDate->setVersionCreationDate(QDateTime());
    undated->addVersion(noDate);
    // Blocks the only name this version could take.
    put(QStringLiteral("docs/") + undated->lastVersionDatedFileName(), "taken");
    EXPECT_THROW(undated->setLastVersionFileName(), RVException);
    EXPECT_TRUE(QFile::exists(local(QStringLiteral("docs/report.doc"))));

    // A recorded name that is not one plain component is ignored for the computed one.
    RVDictionary bad = version(QStringLiteral("v8"), 1210000000)->toDictionary(false);
    // Joined to the folder, this name would lead out of it. A name from a list is only used when
    // it has no path in it.
    bad.insert(QLatin1String(RVFileMetaContentDatedFileNameKey), QStringLiteral("../../etc/passwd"));
    RVDictionary current = version(QStringLiteral("v9"), 1220000000)->toDictionary(false);
    // The list is written directly, past the class, because the class itself would not store such
    // a name.
    ASSERT_TRUE(PropertyList::writeFileAtomically(local(QStringLiteral("docs/.Ravlo report.doc.plist")), RVArray{bad, current}));
    content->read();
    EXPECT_EQ(content->versions().size(), 2u);
    // An unknown id changes nothing. v8 is still the older version, which is why it is given its
    // dated name; as the last version it would have the plain one.
    content->makeLastVersion(QStringLiteral("none"));
    EXPECT_EQ(content->fileNameForVersionId(QStringLiteral("v8")), dated);
    content->makeLastVersion(QStringLiteral("v8"));
    EXPECT_TRUE(content->isLastVersion(QStringLiteral("v8")));
}

TEST_F(VersionList, SurplusVersionsAndMetadataRecordsAreDropped)
{
    setZone(QStringLiteral("UTC"));
    auto content = list();
    for (int i = 0; i < 5; ++i) {
        // Sizes run from 10 to 14, each with a fork of 1, so the bytes reported later tell which
        // versions went.
        content->addVersion(version(QStringLiteral("v%1").arg(i), 1210000000 + i * 100, 10 + i, 1));
        // At this point the new version is the last one, so each round writes to the same plain
        // file. The dated copies never exist on disk.
        put(QStringLiteral("docs/") + content->fileNameForVersionId(QStringLiteral("v%1").arg(i)), "x");
    }
    content->setMaxVersions(2);
    uint64_t bytes = 0;
    EXPECT_TRUE(content->removeRedundantVersions(bytes));
    // v0 gives 10 + 1 and v1 gives 11 + 1, in all 23. The figures come from the records, as the
    // copies themselves are not there.
    EXPECT_EQ(bytes, 10u + 1 + 11 + 1);
    // The limit of 2 applies to older versions; the current one comes on top, so three remain.
    EXPECT_EQ(content->versions().size(), 3u);
    EXPECT_EQ(content->versions().front()->id(), QStringLiteral("v2"));
    // Nothing is over the limit any more, and the call says so by returning false.
    EXPECT_FALSE(content->removeRedundantVersions(bytes));

    // One record more than allowed. The first in is the first out, so the list then begins with
    // "1".
    for (int i = 0; i < RVFileMetaContent::MaxMetadataRecords + 1; ++i) {
        auto record = RVFileMetadataInfo::fileMetadataInfo();
        record->setId(QString::number(i));
        content->addMetadata(record);
    }
    const auto &records = *content->lastVersion()->metadata();
    EXPECT_EQ(records.size(), RVFileMetaContent::MaxMetadataRecords);
    EXPECT_EQ(records.front()->id(), QStringLiteral("1"));

    content->write();
    content->deleteVersionFiles();
    // The list itself is hidden, so the filter must ask for hidden files to prove that it went
    // too.
    EXPECT_TRUE(QDir(local(QStringLiteral("docs"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(VersionList, NamesWithControlCharactersAndLoneSurrogatesRoundTrip)
{
    // An XML list cannot carry these as they are; they come back exactly as written.
    const QString names[] = {QStringLiteral("bell\x07name.txt"), QStringLiteral("tab\tnew\nline\rreturn"),
                             QStringLiteral("escape\x1b[1m.txt"), QString(QChar(0xDC80)) + QStringLiteral("lone.txt"),
                             QStringLiteral("plain.txt")};
    for (const QString &name : names) {
        // The name is shown in hex, since control characters would garble the test's output.
        SCOPED_TRACE(name.toUtf8().toHex().toStdString());
        // The odd name is tested twice: as part of the list's own file name, and as text inside it
        // through the original path.
        const QString path = QStringLiteral("docs/") + name;
        auto content = list(path);
        content->read();
        auto v = version(QStringLiteral("v1"), 1000, 3);
        v->setOriginalPath(QStringLiteral("/home/a/") + name);
        content->addVersion(v);
        ASSERT_NO_THROW(content->write());
        auto again = list(path);
        ASSERT_NO_THROW(again->read());
        ASSERT_TRUE(again->lastVersion());
        EXPECT_EQ(again->lastVersion()->originalPath(), QStringLiteral("/home/a/") + name);
        EXPECT_EQ(again->lastVersion()->id(), QStringLiteral("v1"));
    }
}

TEST_F(VersionList, ListsWrittenFromTheRecordsMatchTheGeneralFormByteForByte)
{
    // The list is written straight from the records; a list read by an older or other writer
    // may hold any value in the loosely typed fields. Every case must give the bytes of the
    // general way (the records' dictionaries, escaped, then written), the stored format.
    setZone(QStringLiteral("UTC"));
    const auto when = [](qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()); };
    // Builds a version with the fields a normal upload fills, including one metadata record. The
    // cases below then change only what they are about.
    const auto upload = [&](const QString &id, const QString &original) {
        auto v = version(id, 1797000000, 573);
        v->setOriginalPath(original);
        v->setOriginalSize(PlistValue::fromUInt64(573));
        v->setLastModifiedDate(when(1796999000));
        v->setCreateDate(when(1796998000));
        v->setAttributeModDate(when(1796998000));
        v->setAccessDate(when(1796999999));
        v->setVersionType(PlistValue::fromInt32(0));
        v->setEncrypted(PlistValue::fromBool(false));
        auto record = RVFileMetadataInfo::fileMetadataInfo();
        record->setId(id + QStringLiteral("-m"));
        RVFileItem item;
        // The number is octal: an ordinary file that its owner may write and everyone may read.
        item.setPOSIXPermissions(0100644);
        record->setupWithFileItem(item);
        v->setMetadata(RVFileMetadataList{record});
        return v;
    };
    // `fill` changes an empty list and has to be run once, since the same object is then turned
    // into XML in both ways and written.
    struct Case {
        const char *name;
        std::function<void(RVFileMetaContent &)> fill;
        bool straight; // written from the records (else escaped the general way)
    };
    // The bytes have no meaning; only their lengths have to be right.
    const QByteArray iv(RVFileMetaContent::IVLength, '\x5a');
    const QByteArray code(RVFileMetaContent::AuthenticationCodeLength, '\xa5');
    const Case cases[] = {
        {"no version", [](RVFileMetaContent &) {}, true},
        {"a first upload", [&](RVFileMetaContent &c) { c.addVersion(upload(QStringLiteral("A"), QStringLiteral("/home/a/f1.bin"))); }, true},
        {"with its digest",
         [&](RVFileMetaContent &c) {
             c.addVersion(upload(QStringLiteral("A"), QStringLiteral("/home/a/f1.bin")));
             c.setLastVersionDigest(QByteArray(RVContentDigest::Length, '\x11'));
         },
         true},
        {"a secure copy with its vector and code",
         [&](RVFileMetaContent &c) {
             auto v = upload(QStringLiteral("S"), QStringLiteral("/home/a/secret.txt"));
             v->setEncrypted(PlistValue::fromBool(true));
             c.addVersion(v, iv, code);
             c.setLastVersionDigest(QByteArray(RVContentDigest::Length, '\x22'));
         },
         true},
        {"several versions, bare records and missing metadata",
         [&](RVFileMetaContent &c) {
             c.addVersion(version(QStringLiteral("v1"), 1000, 3, 7));
             // A record with nothing in it makes sure that missing fields are left out in the same
             // way by both routes.
             auto bare = RVVersionInfo::versionInfo(); // no id, no date, no dated name
             c.addVersion(bare);
             auto none = upload(QStringLiteral("v3"), QStringLiteral("/x"));
             none->setMetadata(std::nullopt);
             c.addVersion(none);
             // The last version has no metadata list at all here, so this checks that a null
             // record and a first real record are both handled.
             c.addMetadata(nullptr);
             c.addMetadata(RVFileMetadataInfo::fileMetadataInfo());
         },
         true},
        {"texts to escape in XML and beyond ASCII, empty texts",
         [&](RVFileMetaContent &c) {
             // The last character lies outside the basic plane and takes two UTF-16 units. As a
             // complete pair it is valid in XML and needs no escaping, unlike the lone half in the
             // last case.
             auto v = upload(QStringLiteral("<&>"), QStringLiteral("/home/a/Tom & Jerry <1>é ") + QString::fromUtf16(u"\U0001F600.txt"));
             // An empty string, which differs from a null one: the first is present in the list
             // with no text.
             v->setChecksum(QString(""));
             v->setResForkChecksum(QStringLiteral("tab\there\nnew line\rreturn"));
             c.addVersion(v);
         },
         true},
        {"loosely typed fields as other writers leave them",
         [&](RVFileMetaContent &c) {
             auto v = upload(QStringLiteral("L"), QStringLiteral("/l"));
             // Nested values of mixed types. QVariantMap sorts its keys, so "a" comes before "b"
             // whatever the order here.
             v->setVersionType(QVariant(QVariantMap{{QStringLiteral("b"), 1.5}, {QStringLiteral("a"), QVariantList{-7, QString()}}}));
             // Too large for 32 bits and negative, while the next line uses the largest unsigned
             // 64-bit number. Treating either as the other kind would change its text.
             v->setEncrypted(QVariant(qint64(-9000000000)));
             v->setOriginalSize(QVariant(std::numeric_limits<quint64>::max()));
             v->setActualSize(QVariant(QByteArray(100, '\x01'))); // data over several lines
             v->setResForkActualSize(QVariant(QVariantList{}));
             v->setResForkOriginalSize(QVariant(QVariantMap{}));
             v->setBackupDate(when(-62135596800)); // year 1
             c.addVersion(v);
         },
         true},
        {"a name XML cannot carry", [&](RVFileMetaContent &c) { c.addVersion(upload(QStringLiteral("E"), QStringLiteral("/bell\x07.txt"))); }, false},
        {"a lone surrogate in a record",
         [&](RVFileMetaContent &c) {
             c.addVersion(upload(QStringLiteral("A"), QStringLiteral("/a")));
             auto v = upload(QStringLiteral("B"), QStringLiteral("/b"));
             // Only the second version needs escaping, and the first is ordinary. One such text is
             // enough to send the list through the general way.
             v->setChecksum(QString(QChar(0xDC80)));
             c.addVersion(v);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file of its own, named after it. The read that follows so finds no list
        // from an earlier case.
        auto content = list(QStringLiteral("docs/") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        content->read();
        c.fill(*content);
        const QByteArray general = content->listXmlFromValues();
        ASSERT_FALSE(general.isEmpty());
        // Compared as std::string so that a failure prints readable XML.
        EXPECT_EQ(content->listXml().toStdString(), general.toStdString());
        // Where the records hold nothing to escape, no text goes through the escaping.
        EXPECT_EQ(general.contains(PlistTextEscape::kEscapedTextKey), !c.straight);
        // Writing must store exactly these bytes, so the XML checked above is also what ends up on
        // disk.
        ASSERT_NO_THROW(content->write());
        QFile stored(local(content->metaContentFilePath()));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll().toStdString(), general.toStdString());
    }
}

// A secure plan's list is sealed as a whole: read under the plan's keys, a list that was
// reordered, changed in any byte, moved to another file, stripped of its code or sealed under
// other keys fails; a list of the last format (codes over vector and bytes, no seal) still
// reads and is sealed when next written; without keys a sealed list reads but is never written.
TEST_F(VersionList, ASecurePlansListIsSealedAsAWhole)
{
    // A file that cannot be opened gives empty bytes, which fail the comparisons below.
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The lowest cost keeps the key derivation quick; these tests are not about its strength.
    const RVPlanKeys::Cost cheap{uint64_t(1) << 10, 1, 1};
    const auto keys = RVPlanKeys::create(QByteArray(32, 'P'), cheap);
    const auto others = RVPlanKeys::create(QByteArray(32, 'P'), cheap); // the same password, another plan
    ASSERT_TRUE(keys && others);
    const QByteArray iv(RVFileMetaContent::IVLength, '\x5a');
    const QByteArray code(RVFileMetaContent::AuthenticationCodeLength, '\xa5');
    // Written by the plan: two versions, the second from a name the general writer escapes.
    auto writeList = [&](const QString &path) {
        // The keys are set before reading, so that an existing list would be checked and the later
        // writes are sealed.
        auto content = list(path);
        content->setKeys(keys);
        content->read();
        content->addVersion(version(QStringLiteral("v1"), 1797000000, 5), iv, code);
        content->write();
        // Each write must raise the generation. The list is written twice so that the second
        // number can be compared with the first.
        const uint64_t first = content->generation();
        EXPECT_GT(first, 0u);
        auto bell = version(QStringLiteral("v2"), 1797000100, 6);
        bell->setOriginalPath(QStringLiteral("/home/a/bell\x07.txt"));
        content->addVersion(bell, iv, code);
        content->write();
        EXPECT_GT(content->generation(), first);
        return content->generation();
    };
    const uint64_t generation = writeList(QStringLiteral("docs/a.txt"));
    // A second list, correctly sealed under the same keys. It is needed below to show that the
    // seal is tied to one file.
    writeList(QStringLiteral("docs/b.txt"));
    const QString aList = local(QStringLiteral("docs/.Ravlo a.txt.plist"));
    const QByteArray sealed = bytesOf(aList);
    ASSERT_TRUE(sealed.contains("listAuthenticationCode")) << sealed.toStdString();

    auto readAs = [&](std::shared_ptr<const RVPlanKeys> with, const QString &path = QStringLiteral("docs/a.txt")) {
        auto content = list(path);
        content->setKeys(std::move(with));
        content->read();
        return content;
    };
    {
        // The untouched list is read first. If this failed, the exceptions expected below would
        // prove nothing.
        const auto read = readAs(keys);
        EXPECT_TRUE(read->isAuthenticated());
        EXPECT_EQ(read->generation(), generation);
        ASSERT_EQ(read->versions().size(), 2u);
        EXPECT_EQ(read->boundCodeForVersionId(QStringLiteral("v2")), code);
    }

    struct Case {
        const char *what;
        std::function<QByteArray(const QByteArray &)> tamper;
        std::shared_ptr<const RVPlanKeys> readWith;
    };
    // Changes only the order: every record is kept whole, with its own codes, and is written out
    // through the same escaping.
    const auto reordered = [](const QByteArray &xml) {
        QVariantList versions = PropertyList::readData(xml).toList();
        std::swap(versions[0], versions[1]);
        return PropertyList::toXml(PlistTextEscape::escaped(QVariant(versions)));
    };
    // The list's code sits in the last record, so that is where it is taken out. The list may not
    // then pass as one from before lists were sealed.
    const auto stripped = [](const QByteArray &xml) {
        QVariantList versions = PropertyList::readData(xml).toList();
        QVariantMap last = versions.last().toMap();
        last.remove(QStringLiteral("listAuthenticationCode"));
        versions.last() = last;
        return PropertyList::toXml(PlistTextEscape::escaped(QVariant(versions)));
    };
    const Case cases[] = {
        {"reordered", reordered, keys},
        {"a field changed", [](const QByteArray &xml) { return QByteArray(xml).replace("<integer>5</integer>", "<integer>6</integer>"); }, keys},
        {"a generation changed", [](const QByteArray &xml) { return QByteArray(xml).replace("<key>listGeneration</key>", "<key>listGeneration</key>\n\t\t<integer>9</integer><key>x</key>"); }, keys},
        {"moved from another file", [&](const QByteArray &) { return bytesOf(local(QStringLiteral("docs/.Ravlo b.txt.plist"))); }, keys},
        {"stripped of its code", stripped, keys},
        {"read under another plan's keys", [](const QByteArray &xml) { return xml; }, others},
        {"its code's text holding more than base64",
         [](const QByteArray &xml) {
             // Finds the data element that follows the code's key and steps over the six
             // characters of "<data>". A parser that ignores comments would still see the same
             // code, so the strictness about the text is what gets tested.
             const qsizetype at = xml.indexOf("<data>", xml.lastIndexOf("listAuthenticationCode"));
             return QByteArray(xml).insert(at + 6, "<!-- -->");
         },
         keys},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the original sealed bytes, so the changes do not add up.
        put(QStringLiteral("docs/.Ravlo a.txt.plist"), c.tamper(sealed));
        EXPECT_THROW(readAs(c.readWith), RVException);
    }

    // Put back as it was: it reads again, and without keys too, but without keys it is never
    // written (its codes would go).
    put(QStringLiteral("docs/.Ravlo a.txt.plist"), sealed);
    EXPECT_NO_THROW(readAs(keys));
    auto keyless = readAs(nullptr);
    EXPECT_FALSE(keyless->isAuthenticated());
    EXPECT_TRUE(keyless->carriesCodes());
    // A real change is made first, so the refusal to write cannot be explained by there being
    // nothing to save.
    keyless->addMetadata(RVFileMetadataInfo::fileMetadataInfo());
    EXPECT_THROW(keyless->write(), RVException);
    // The refused write must leave the stored bytes as they were.
    EXPECT_EQ(bytesOf(aList), sealed);

    // A list of the last format: codes over vector and bytes alone, no seal. It reads, is not
    // taken for authenticated, and is sealed when next written.
    QVariantList lastFormat = PropertyList::readData(sealed).toList();
    for (QVariant &element : lastFormat) {
        QVariantMap record = element.toMap();
        // Moves the code to the key the last format used. `take` removes the newer key in the same
        // step, so the record does not hold both.
        record.insert(QStringLiteral("authenticationCode"), record.take(QStringLiteral("boundAuthenticationCode")));
        record.remove(QStringLiteral("listAuthenticationCode"));
        record.remove(QStringLiteral("listGeneration"));
        element = record;
    }
    put(QStringLiteral("docs/.Ravlo a.txt.plist"), PropertyList::toXml(PlistTextEscape::escaped(QVariant(lastFormat))));
    auto older = readAs(keys);
    EXPECT_FALSE(older->isAuthenticated());
    EXPECT_FALSE(older->carriesCodes());
    EXPECT_EQ(older->authenticationCodeForVersionId(QStringLiteral("v1")), code);
    // The older code is offered only under its own name. It must not pass for a bound one, which
    // promises more.
    EXPECT_TRUE(older->boundCodeForVersionId(QStringLiteral("v1")).isEmpty());
    older->write();
    const auto resealed = readAs(keys);
    EXPECT_TRUE(resealed->isAuthenticated());
    // Sealing the list keeps the older code as it was, so the copy it belongs to can still be
    // checked.
    EXPECT_EQ(resealed->authenticationCodeForVersionId(QStringLiteral("v1")), code);
}
