/*
 * Exercises how source paths become destination paths: refused characters are replaced, reserved
 * beginnings altered, long names cut and collisions numbered. A test first gives the mapping its
 * limits, by setters, by reloading stored settings or by probing a device, and then calls
 * mapFilename. With false as second argument that call may add an entry to the table and trigger
 * the store function; with true it only looks up what the table holds. The table grows from call
 * to call on the same mapping object, so the order of calls within a test matters. beginHeldStores
 * and endHeldStores bracket a batch whose entries are stored together.
 */
#include "daemon/BackupPlan/RVDestinationNameMapping.h"

#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"

#include "kit/devices/RVGenericDevice.h"
#include "kit/info/RVPersistentBackupPlanInfo.h"
#include "platform/logging/RVLogger.h"
#include "tests/daemon/BackupPlan/DestinationFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace DestinationTest;

namespace {

// A mapping whose every table change is stored as the plan settings file of `destination`.
void storeInto(RVDestinationNameMapping &mapping, RVDeviceFileManagement &manager, int *stores = nullptr)
{
    // The function keeps references to the mapping and the manager, and the raw counter pointer,
    // so all three must outlive the last store. It runs while the mapping is storing and calls
    // back into it, so putInSettings has to be callable at that moment.
    mapping.setStoreFunction([&mapping, &manager, stores]() {
        RVPersistentBackupPlanInfo settings;
        mapping.putInSettings(settings);
        settings.store(manager, QStringLiteral("/"));
        if (stores)
            ++*stores;
        return true;
    });
}

} // namespace

TEST(RVDestinationNameMapping, MapsNamesToTheDestinationsLimits)
{
    // This is 301 bytes, well over 255. The expected result also cuts the extension to a dot and
    // three characters: 217 bytes of stem plus ".jpe" make 221.
    const QString longJpeg = QString(296, QLatin1Char('p')) + QStringLiteral(".jpeg");
    struct Case {
        const char *what;
        qint32 maxLength;
        QString refused;
        QString source;
        QString expected;
        // Counts the table entries after one mapping. A changed folder and a changed file below it
        // give two, because each changed path has its own entry.
        int entries;
    };
    // Of the given limit, 34 bytes stay free for what gets appended to a stored name: 255 leaves
    // 221 bytes for the name and 44 leaves 10. A limit of 20 leaves nothing, so no cut is made.
    // Cuts fall between whole characters: five "n" and three two-byte letters are 11 bytes, and
    // dropping one letter gives 9, not 10. The marker in the refused set stands for every lone
    // surrogate, which is why 0xDCE9 is replaced although only 0xDCFF is listed.
    const Case cases[] = {
        {"refused character", 255, QStringLiteral(":"), QStringLiteral("/Users/a/b:c.txt"), QStringLiteral("/Users/a/b_c.txt"), 1},
        {"nothing to change", 255, QStringLiteral(":"), QStringLiteral("/Users/a/b.txt"), QStringLiteral("/Users/a/b.txt"), 0},
        {"FAT characters", 255, QStringLiteral("\"*:<>?\\|"), QStringLiteral("/d/what?<x>|y*.txt"), QStringLiteral("/d/what__x__y_.txt"), 1},
        {"long name, long extension", 255, QString(), QStringLiteral("/d/") + longJpeg,
         QStringLiteral("/d/") + QString(217, QLatin1Char('p')) + QStringLiteral(".jpe"), 1},
        {"short limit never shortens", 20, QString(), QStringLiteral("/d/") + longJpeg, QStringLiteral("/d/") + longJpeg, 0},
        {"undetermined limit never shortens", -2, QString(), QStringLiteral("/d/") + longJpeg, QStringLiteral("/d/") + longJpeg, 0},
        {"limit counts bytes", 44, QString(), QStringLiteral("/d/") + QString(8, QChar(0x00e9)) + QStringLiteral(".txt"),
         QStringLiteral("/d/") + QString(3, QChar(0x00e9)) + QStringLiteral(".txt"), 1},
        {"leading dot is no extension", 44, QString(), QStringLiteral("/d/.") + QString(20, QLatin1Char('h')),
         QStringLiteral("/d/.") + QString(9, QLatin1Char('h')), 1},
        {"replacement refused too", 255, QStringLiteral("_:"), QStringLiteral("/d/a:b"), QStringLiteral("/d/a-b"), 1},
        // Bytes that are not UTF-8 (held as lone surrogates) where the destination refuses them,
        // the folder's too; a character outside the basic plane is no such byte.
        {"bytes that are not UTF-8, refused", 255, QString(QChar(0xDCFF)),
         QStringLiteral("/d") + QChar(0xDCFF) + QStringLiteral("/caf") + QChar(0xDCE9) + QStringLiteral(".txt"),
         QStringLiteral("/d_/caf_.txt"), 2},
        {"bytes that are not UTF-8, accepted", 255, QStringLiteral(":"),
         QStringLiteral("/d/caf") + QChar(0xDCE9) + QStringLiteral(".txt"), QStringLiteral("/d/caf") + QChar(0xDCE9) + QStringLiteral(".txt"), 0},
        {"pair ending in the marker's unit", 255, QString(QChar(0xDCFF)), QStringLiteral("/d/") + QChar(0xD800) + QChar(0xDCFF),
         QStringLiteral("/d/") + QChar(0xD800) + QChar(0xDCFF), 0},
        {"a name at the limit", 44, QString(), QStringLiteral("/d/") + QString(10, QLatin1Char('n')),
         QStringLiteral("/d/") + QString(10, QLatin1Char('n')), 0},
        {"a name one byte over", 44, QString(), QStringLiteral("/d/") + QString(11, QLatin1Char('n')),
         QStringLiteral("/d/") + QString(10, QLatin1Char('n')), 1},
        {"a name at the limit in UTF-8", 44, QString(), QStringLiteral("/d/nnnn") + QString(3, QChar(0x00e9)),
         QStringLiteral("/d/nnnn") + QString(3, QChar(0x00e9)), 0},
        {"a name one byte over in UTF-8", 44, QString(), QStringLiteral("/d/nnnnn") + QString(3, QChar(0x00e9)),
         QStringLiteral("/d/nnnnn") + QString(2, QChar(0x00e9)), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RVDestinationNameMapping mapping;
        int stores = 0;
        // Counts the calls and reports success, since the count is above zero after the increment.
        mapping.setStoreFunction([&stores]() { return ++stores > 0; });
        mapping.setMaxFilenameLength(c.maxLength);
        mapping.setInvalidFilenameCharacters(c.refused);
        EXPECT_EQ(mapping.mapFilename(c.source, false), c.expected);
        EXPECT_EQ(mapping.renamingMappings().size(), c.entries);
        // One mapFilename call stores at most once, even when it adds two entries, and a name that
        // stays as it is causes no write at all.
        EXPECT_EQ(stores, c.entries ? 1 : 0);
        // The same source always maps to the same destination path, and restores find it.
        EXPECT_EQ(mapping.mapFilename(c.source, false), c.expected);
        EXPECT_EQ(mapping.mapFilename(c.source, true), c.expected);
    }
    // Empty names are dropped from the path the destination gets.
    RVDestinationNameMapping mapping;
    mapping.setStoreFunction([] { return true; });
    mapping.setMaxFilenameLength(255);
    // The doubled and the trailing slash disappear, yet this does not count as a renaming: the
    // table stays empty.
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users//a/b.txt/"), false), QStringLiteral("/Users/a/b.txt"));
    EXPECT_TRUE(mapping.renamingMappings().isEmpty());
}

TEST(RVDestinationNameMapping, NamesTheDestinationKeepsForItselfAreMapped)
{
    // The FTP destination keeps the metadata of "x" in "._x" beside it.
    struct Case {
        const char *what;
        QString refused;
        QString source;
        QString expected;
    };
    // Refused characters are replaced before the reserved beginning is checked. With "_" refused,
    // "._top" first becomes ".-top", which no longer starts with "._", so its dot stays. Otherwise
    // the dot itself is replaced and the result is "__top". The check applies to each name in the
    // path, so a reserved folder name changes the path of the items below it too.
    const Case cases[] = {
        {"file", QString(), QStringLiteral("/d/._top"), QStringLiteral("/d/__top")},
        {"folder and what is below it", QString(), QStringLiteral("/d/._dir/x"), QStringLiteral("/d/__dir/x")},
        {"\"_\" refused as well", QStringLiteral("_"), QStringLiteral("/d/._top"), QStringLiteral("/d/.-top")},
        {"only at the beginning", QString(), QStringLiteral("/d/a._b"), QStringLiteral("/d/a._b")},
        {"a single dot", QString(), QStringLiteral("/d/.profile"), QStringLiteral("/d/.profile")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RVDestinationNameMapping mapping;
        mapping.setStoreFunction([] { return true; });
        mapping.setMaxFilenameLength(255);
        mapping.setInvalidFilenameCharacters(c.refused);
        mapping.setReservedNamePrefixes({QStringLiteral("._")});
        EXPECT_EQ(mapping.mapFilename(c.source, false), c.expected);
        EXPECT_EQ(mapping.mapFilename(c.source, true), c.expected);
    }
}

// Storing a file also needs room for longer names derived from its own, so a name the destination
// could hold by itself may still have to be shortened. The limit to keep is in bytes, and the
// cases therefore reach 255 bytes with 255, 130 and 85 characters.
TEST(RVDestinationNameMapping, EveryNameLinuxAllowsKeepsItsVersionListWithinTheLimit)
{
    // Names of 255 bytes and just above the margin, in one-, two- and three-byte characters:
    // the stored name, its version list and the list's temporary name all fit in 255 bytes.
    const struct {
        const char *what;
        QString name;
        // Tells whether the name must differ from the source. The edge is between 221 bytes, which
        // are kept, and 222, which are cut.
        bool changed;
    } cases[] = {
        {"255 ASCII bytes", QString(251, QLatin1Char('a')) + QStringLiteral(".txt"), true},
        {"255 bytes accented", QString(125, QChar(0x00e9)) + QStringLiteral("a.txt"), true},
        {"255 bytes CJK", QString(85, QChar(0x6f22)), true},
        {"222 bytes", QString(218, QLatin1Char('b')) + QStringLiteral(".txt"), true},
        {"221 bytes", QString(217, QLatin1Char('c')) + QStringLiteral(".txt"), false},
        {"control characters", QStringLiteral("tab\tline\nbell\x07.txt"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RVDestinationNameMapping mapping;
        // No refused characters are set here, so length alone decides, and tabs, line breaks and
        // the bell character pass unchanged.
        mapping.setMaxFilenameLength(255);
        const QString source = QStringLiteral("/home/a/") + c.name;
        const QString mapped = mapping.mapFilename(source, false);
        const QString name = mapped.mid(mapped.lastIndexOf(QLatin1Char('/')) + 1);
        EXPECT_EQ(mapped != source, c.changed);
        // The temporary ending takes 21 bytes. With a name of 221 bytes that leaves 13 of the 255
        // for what metaContentPathFromFilePath adds, so a longer ending there would need a larger
        // margin in the mapping.
        const QString listTemporary = RVFileMetaContent::metaContentPathFromFilePath(name) + QStringLiteral(".0123456789abcdef.tmp");
        EXPECT_LE(listTemporary.toUtf8().size(), 255) << name.toUtf8().size();
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(mapping.mapFilename(source, true), mapped);
    }
}

TEST(RVDestinationNameMapping, ItemsBelowAChangedFolderGetEntriesWhenMapped)
{
    RVDestinationNameMapping mapping;
    mapping.setMaxFilenameLength(255);
    mapping.setInvalidFilenameCharacters(QStringLiteral(":"));
    // Maps the folder alone, which makes its entry. Nothing is recorded for the items below it
    // until they are mapped themselves.
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users/a/x:y"), false), QStringLiteral("/Users/a/x_y"));

    // The lookup form never adds entries: an unmapped path below the folder stays as it is.
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users/a/x:y/f.txt"), true), QStringLiteral("/Users/a/x:y/f.txt"));
    EXPECT_EQ(mapping.renamingMappings().size(), 1);

    // The file's own name is acceptable, but its path changes with the folder, so it gets an entry
    // too. Callers have to map an item this way before they can rely on looking it up.
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users/a/x:y/f.txt"), false), QStringLiteral("/Users/a/x_y/f.txt"));
    // Keys and values are whole paths, not single names.
    EXPECT_EQ(mapping.renamingMappings().value(QStringLiteral("/Users/a/x:y/f.txt")).toString(), QStringLiteral("/Users/a/x_y/f.txt"));
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users/a/x:y/f.txt"), true), QStringLiteral("/Users/a/x_y/f.txt"));
    // A sibling of the changed folder is untouched.
    EXPECT_EQ(mapping.mapFilename(QStringLiteral("/Users/a/z/f.txt"), false), QStringLiteral("/Users/a/z/f.txt"));
    EXPECT_EQ(mapping.renamingMappings().size(), 2);
}

TEST(RVDestinationNameMapping, ChangedNamesNeverMeetAnotherName)
{
    // All three names share their first 30 characters, so cutting them to 20 bytes gives the same
    // result each time. The first keeps it: 16 letters plus ".txt". Later ones give up two more
    // letters for a space and a number: 14 letters, " 2" and ".txt" are again 20 bytes, so
    // numbering does not break the limit.
    RVDestinationNameMapping mapping;
    mapping.setMaxFilenameLength(54); // names are cut to 20 bytes
    const QString first = QStringLiteral("/d/") + QString(30, QLatin1Char('a')) + QStringLiteral("1.txt");
    const QString second = QStringLiteral("/d/") + QString(30, QLatin1Char('a')) + QStringLiteral("2.txt");
    const QString third = QStringLiteral("/d/") + QString(30, QLatin1Char('a')) + QStringLiteral("3.txt");
    EXPECT_EQ(mapping.mapFilename(first, false), QStringLiteral("/d/") + QString(16, QLatin1Char('a')) + QStringLiteral(".txt"));
    EXPECT_EQ(mapping.mapFilename(second, false), QStringLiteral("/d/") + QString(14, QLatin1Char('a')) + QStringLiteral(" 2.txt"));
    EXPECT_EQ(mapping.mapFilename(third, false), QStringLiteral("/d/") + QString(14, QLatin1Char('a')) + QStringLiteral(" 3.txt"));

    // A changed name must not take the name of a source item that keeps its own name.
    TestSupport::TemporaryFolder source;
    // Opening for writing creates the empty file, and the temporary object closes it at the end of
    // the statement. The item then really exists in the source folder.
    QFile(source.filePath(QStringLiteral("a_b.txt"))).open(QIODevice::WriteOnly);
    RVDestinationNameMapping refusing;
    refusing.setMaxFilenameLength(255);
    refusing.setInvalidFilenameCharacters(QStringLiteral(":"));
    EXPECT_EQ(refusing.mapFilename(source.filePath(QStringLiteral("a_b.txt")), false), source.filePath(QStringLiteral("a_b.txt")));
    // Plain replacement would give "a_b.txt", which is taken, so the last two characters of "a_b"
    // make way for " 2".
    EXPECT_EQ(refusing.mapFilename(source.filePath(QStringLiteral("a:b.txt")), false), source.filePath(QStringLiteral("a 2.txt")));
    // No item is called "abcd_e.txt", so the simple replacement stands and no number is added.
    EXPECT_EQ(refusing.mapFilename(source.filePath(QStringLiteral("abcd:e.txt")), false), source.filePath(QStringLiteral("abcd_e.txt")));
}

TEST(RVDestinationNameMapping, TableRoundTripsThroughThePlanSettingsFile)
{
    Destination d;
    RVDestinationNameMapping mapping;
    int stores = 0;
    storeInto(mapping, *d.manager, &stores);
    mapping.setMaxFilenameLength(255);
    mapping.setInvalidFilenameCharacters(QStringLiteral(":?"));
    const QString mapped = mapping.mapFilename(QStringLiteral("/Users/a/q?/r:s.txt"), false);
    EXPECT_EQ(mapped, QStringLiteral("/Users/a/q_/r_s.txt"));
    // Both the folder and the file changed, but the single call wrote the settings once, with both
    // entries in place.
    EXPECT_EQ(stores, 1);

    // A fresh mapping without setters shows that limits and table come from the file alone.
    RVDestinationNameMapping reloaded;
    ASSERT_TRUE(reloaded.loadFromSettingsFile(*d.manager));
    EXPECT_EQ(reloaded.maxFileNameLength(), 255);
    EXPECT_EQ(reloaded.invalidFilenameCharacters(), QStringLiteral(":?"));
    EXPECT_EQ(reloaded.mapFilename(QStringLiteral("/Users/a/q?/r:s.txt"), true), mapped);
    EXPECT_EQ(reloaded.renamingMappings(), mapping.renamingMappings());

    // A damaged or missing file leaves what was known in place.
    d.put(QStringLiteral(".RavloBackupPlanSettings.plist"), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>"));
    // The XML breaks off inside a key. Loading must therefore replace the known values only after
    // the whole file has been read successfully; clearing them first would lose the table that
    // restores look names up in.
    EXPECT_FALSE(reloaded.loadFromSettingsFile(*d.manager));
    QFile::remove(d.planPath(QStringLiteral(".RavloBackupPlanSettings.plist")));
    EXPECT_FALSE(reloaded.loadFromSettingsFile(*d.manager));
    EXPECT_EQ(reloaded.mapFilename(QStringLiteral("/Users/a/q?/r:s.txt"), true), mapped);
    EXPECT_EQ(reloaded.maxFileNameLength(), 255);
}

// Four threads map names on one mapping at the same time. The store function must not run twice at
// once, or two writes of the same settings file could mix.
TEST(RVDestinationNameMapping, SettingsWritesAreSerialised)
{
    RVDestinationNameMapping mapping;
    mapping.setMaxFilenameLength(255);
    mapping.setInvalidFilenameCharacters(QStringLiteral(":"));
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> stores{0};
    mapping.setStoreFunction([&]() {
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is still inside. The short sleep keeps each call open long enough for an overlap to
        // show.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
        ++stores;
        return true;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&mapping, t]() {
            for (int i = 0; i < 10; ++i) {
                // Each thread uses its own number in the names, for example "/d/2:7" becoming
                // "/d/2_7", so no name repeats. Four threads with ten names give 40 entries and,
                // outside a batch, 40 separate stores.
                mapping.mapFilename(QStringLiteral("/d/%1:%2").arg(t).arg(i), false);
                mapping.mapFilename(QStringLiteral("/d/%1:%2").arg(t).arg(i), true);
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(stores, 40);
    EXPECT_EQ(mapping.renamingMappings().size(), 40);
}

TEST(RVDestinationNameMapping, ABatchsChangedNamesAreStoredOnceBeforeItsUploads)
{
    RVDestinationNameMapping mapping;
    mapping.setMaxFilenameLength(255);
    mapping.setInvalidFilenameCharacters(QStringLiteral(":"));
    int stores = 0;
    // Captured by reference, so the test can switch between failing and working writes without
    // setting a new function.
    bool storeFails = false;
    mapping.setStoreFunction([&]() {
        ++stores;
        return !storeFails;
    });

    // Three changed names and one kept, worked out together: one write at the end.
    mapping.beginHeldStores();
    for (const char *name : {"/d/a:1", "/d/a:2", "/d/plain", "/d/c:3"})
        mapping.mapFilename(QString::fromLatin1(name), false);
    EXPECT_EQ(stores, 0);
    EXPECT_TRUE(mapping.endHeldStores());
    EXPECT_EQ(stores, 1);
    // "/d/plain" keeps its name and gets no entry, so four mapped names leave three entries.
    EXPECT_EQ(mapping.renamingMappings().size(), 3);

    // A batch with no new name writes nothing.
    mapping.beginHeldStores();
    // This name already has its entry from the first batch, so finding it again leaves nothing to
    // store.
    mapping.mapFilename(QStringLiteral("/d/a:1"), false);
    mapping.mapFilename(QStringLiteral("/d/other"), false);
    EXPECT_TRUE(mapping.endHeldStores());
    EXPECT_EQ(stores, 1);

    // Another thread's change is written at once, with what the batch held so far: the batch's
    // end has nothing left to write.
    mapping.beginHeldStores();
    mapping.mapFilename(QStringLiteral("/d/b:3"), false);
    // Holding applies to the thread that began the batch. This thread is joined while the batch is
    // still open, so its store must not wait for endHeldStores, or the test would hang.
    std::thread([&mapping] { mapping.mapFilename(QStringLiteral("/e/x:y"), false); }).join();
    EXPECT_EQ(stores, 2);
    EXPECT_TRUE(mapping.endHeldStores());
    EXPECT_EQ(stores, 2);

    // A write that failed is made again by the next batch, which changed nothing itself.
    mapping.beginHeldStores();
    mapping.mapFilename(QStringLiteral("/d/d:4"), false);
    storeFails = true;
    // The failed attempt counts as the third call. The entry stays in memory and the mapping
    // remembers that it is unsaved.
    EXPECT_FALSE(mapping.endHeldStores());
    storeFails = false;
    mapping.beginHeldStores();
    EXPECT_TRUE(mapping.endHeldStores());
    // The third call failed and the fourth repeated it. After that success nothing is pending, so
    // the next empty batch leaves the count at 4.
    EXPECT_EQ(stores, 4);
    mapping.beginHeldStores();
    EXPECT_TRUE(mapping.endHeldStores());
    EXPECT_EQ(stores, 4);

    // Outside a batch each change is written at once again.
    mapping.mapFilename(QStringLiteral("/d/e:5"), false);
    EXPECT_EQ(stores, 5);
}

TEST(RVDestinationNameMapping, ProbesTheDestinationsLimits)
{
    RVGenericDevice device;
    {
        Destination plain;
        RVDestinationNameMapping mapping;
        EXPECT_TRUE(mapping.needsLimitsProbe());
        // A probe asks questions whose "no" is expected: it logs no error.
        TestSupport::TemporaryFolder logs;
        // The logger writes to "probe.log" in its own temporary folder, apart from the
        // destination, so the check for leftovers below sees only what the probe made. It is
        // closed before the file is read.
        RVLoggerCfg::getLogger().open(QStringLiteral("probe"), logs.path(), false);
        mapping.retrievesDeviceFilenameLimitations(device, *plain.manager);
        RVLoggerCfg::getLogger().close();
        QFile log(logs.filePath(QStringLiteral("probe.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        EXPECT_FALSE(lines.contains("ERROR")) << lines.toStdString();
        EXPECT_EQ(mapping.maxFileNameLength(), 255);
        EXPECT_EQ(mapping.invalidFilenameCharacters(), QStringLiteral("/"));
        // Once the limits are known the mapping no longer asks for a probe.
        EXPECT_FALSE(mapping.needsLimitsProbe());
        // Hidden entries are listed as well, so a probe file left behind under a dotted name would
        // also be noticed.
        EXPECT_TRUE(QDir(plain.planPath(QString())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }
    {
        TestSupport::TemporaryFolder folder;
        FatLikeManager fat(folder.path());
        RVDestinationNameMapping mapping;
        mapping.retrievesDeviceFilenameLimitations(device, fat);
        EXPECT_EQ(mapping.maxFileNameLength(), 255);
        // Every refused character once, the brackets are accepted; bytes that are not UTF-8
        // are refused too.
        QString refused = mapping.invalidFilenameCharacters();
        // The order in which the probe collects characters does not matter. Sorting both strings
        // still catches a character that is missing or listed twice.
        std::sort(refused.begin(), refused.end());
        QString expected = QStringLiteral("\"*/:<>?\\|") + RVDestinationNameMapping::kRawByteMarker;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(refused, expected);
        // What was learned is applied.
        EXPECT_EQ(mapping.mapFilename(QStringLiteral("/d/a<b>.txt"), false), QStringLiteral("/d/a_b_.txt"));
        EXPECT_EQ(mapping.mapFilename(QStringLiteral("/d/caf") + QChar(0xDCE9) + QStringLiteral(".txt"), false),
                  QStringLiteral("/d/caf_.txt"));
    }
}

// The plan name becomes a folder on the destination, so it must not lead elsewhere or be read as
// several components. Empty names, names starting with a dot (which covers "." and ".."), slashes,
// null characters and 256 characters are refused.
TEST(RVDestinationNameMapping, PlanFolderNameIsOneSafeComponent)
{
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".hidden"),
                               QStringLiteral("a/b"), QStringLiteral("/"), QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                               QString(256, QLatin1Char('n'))})
        EXPECT_FALSE(RVDestinationNameMapping::isSafePlanFolderName(bad)) << bad.toStdString();
    // A dot inside the name, spaces and letters outside ASCII are all acceptable.
    for (const QString &good : {QStringLiteral("My Plan"), QStringLiteral("plan.2"), QStringLiteral("ü plan")})
        EXPECT_TRUE(RVDestinationNameMapping::isSafePlanFolderName(good)) << good.toStdString();
}
