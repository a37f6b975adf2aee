// The restore views' model without a daemon: check marks through a tree, stored version names
// and rows, date texts, backup days across a change of daylight saving time, the lists of
// unchecked items and chosen versions sent with a restore, and the restore destinations.
#include "app/Views/Restore/RVRestoreBrowser.h"
#include "app/Views/Restore/RVRestoreCheckRules.h"
#include "app/Views/Restore/RVRestoreDatesListController.h"
#include "app/Views/Restore/RVRestoreDestination.h"
#include "app/Views/Restore/RVRestoreFolderItem.h"
#include "app/Views/Restore/RVVersionRows.h"
#include "kit/info/RVVersionInfo.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <unistd.h>

namespace {

// A folder tree for the check-mark walks:
//   /            (root)
//   /A           a1, a2, a3 (deleted), folder /A/B with b1, folder /A/Gone (deleted)
//   /C           c1
struct Tree {
    std::unique_ptr<RVRestoreFolderItem> root{RVRestoreFolderItem::rootItemForBackupPlanWithId(QStringLiteral("P"), nullptr)};
    RVRestoreFolderItem *A, *B, *C, *gone, *a1, *a2, *a3, *b1, *c1;

    RVRestoreFolderItem *folder(RVTreeFolderItem *parent, const char *name, bool deleted = false)
    {
        auto *n = new RVRestoreFolderItem(QString::fromLatin1(name), parent, QStringLiteral("P"), false, nullptr);
        n->setIsDeleted(deleted);
        n->setEmptyChildren();
        parent->addChild(n);
        return n;
    }
    RVRestoreFolderItem *file(RVTreeFolderItem *parent, const char *name, bool deleted = false)
    {
        auto *n = new RVRestoreFolderItem(QString::fromLatin1(name), parent, QStringLiteral("P"), false, nullptr);
        n->setIsFile(true);
        n->setIsDeleted(deleted);
        parent->addFileInFolder(n);
        return n;
    }
    Tree()
    {
        root->setEmptyChildren();
        A = folder(root.get(), "A");
        C = folder(root.get(), "C");
        a1 = file(A, "a1");
        a2 = file(A, "a2");
        a3 = file(A, "a3", true);
        B = folder(A, "B");
        gone = folder(A, "Gone", true);
        b1 = file(B, "b1");
        c1 = file(C, "c1");
    }
};

TEST(RestoreTreeModel, CheckMarksSpreadDownAndUpLeavingHiddenDeletedItemsAlone)
{
    Tree t;
    t.A->checkTreeFolderItem();
    for (RVTreeFolderItem *n : QList<RVTreeFolderItem *>{t.root.get(), t.A, t.a1, t.a2, t.B, t.b1})
        EXPECT_TRUE(n->isSelected()) << n->fullPath().toStdString();
    // Hidden deleted items are neither checked nor counted; the sibling folder is untouched.
    EXPECT_FALSE(t.a3->isSelected());
    EXPECT_FALSE(t.gone->isSelected());
    EXPECT_FALSE(t.C->isSelected());
    EXPECT_EQ(t.a1->fullPath(), QStringLiteral("/A/a1"));

    // A node made under a checked folder starts checked.
    auto *late = new RVRestoreFolderItem(QStringLiteral("late"), t.A, QStringLiteral("P"), false, nullptr);
    EXPECT_TRUE(late->isSelected());
    delete late;

    // All below it checked: whole ticks.
    for (RVTreeFolderItem *n : QList<RVTreeFolderItem *>{t.A, t.B, t.a1})
        EXPECT_FALSE(n->isPartlyChecked()) << n->fullPath().toStdString();
    EXPECT_TRUE(t.root->isPartlyChecked()); // C is not checked

    // Unchecking leaves a folder checked while something visible in it is, with a partial tick
    // up to the top.
    t.a1->uncheckTreeFolderItem();
    EXPECT_TRUE(t.A->isPartlyChecked());
    EXPECT_FALSE(t.B->isPartlyChecked());
    t.B->uncheckTreeFolderItem();
    EXPECT_TRUE(t.A->isSelected());
    EXPECT_TRUE(t.A->isPartlyChecked());
    EXPECT_TRUE(t.root->isPartlyChecked());
    // One file checked deep down: every folder above it partly ticked, the file wholly.
    t.b1->checkTreeFolderItem();
    EXPECT_TRUE(t.B->isSelected());
    EXPECT_FALSE(t.B->isPartlyChecked());
    EXPECT_TRUE(t.A->isPartlyChecked());
    t.b1->uncheckTreeFolderItem();
    t.a3->setIsSelected(true); // a checked deleted file does not hold its folder while hidden
    t.a2->uncheckTreeFolderItem();
    EXPECT_FALSE(t.A->isSelected());
    EXPECT_FALSE(t.root->isSelected());

    // With deleted items shown, checking reaches them too.
    t.root->setShowDeletedFiles(true);
    t.A->checkTreeFolderItem();
    EXPECT_TRUE(t.gone->isSelected());
    EXPECT_TRUE(t.a3->isSelected());
}

TEST(RestoreTreeModel, VersionFileNames)
{
    qputenv("TZ", "UTC");
    tzset();
    const QDateTime made(QDate(2008, 3, 4), QTime(9, 15, 7), QTimeZone::utc());
    const struct {
        const char *name;
        const char *expected;
    } cases[] = {{"report.txt", "report@2008-03-04T09;15;07.txt"},
                 {"archive.tar.gz", "archive.tar@2008-03-04T09;15;07.gz"},
                 {"Makefile", "Makefile@2008-03-04T09;15;07"},
                 {".profile", ".profile@2008-03-04T09;15;07"},
                 {"ends.with.dot.", "ends.with.dot.@2008-03-04T09;15;07"}};
    for (const auto &c : cases)
        EXPECT_EQ(RVRestoreFolderItem::versionFileName(QString::fromUtf8(c.name), made), QString::fromUtf8(c.expected)) << c.name;
}

TEST(RestoreTreeModel, ModificationDateTexts)
{
    qputenv("TZ", "UTC");
    tzset();
    const QDateTime now(QDate(2027, 1, 1), QTime(10, 0), QTimeZone::utc());
    EXPECT_EQ(RVRestoreFolderItem::dateDescription({}, now), QStringLiteral("--"));
    EXPECT_TRUE(RVRestoreFolderItem::dateDescription(now.addSecs(-3600), now).startsWith(QStringLiteral("today at ")));
    // The last day of the previous year is yesterday too.
    EXPECT_TRUE(RVRestoreFolderItem::dateDescription(now.addSecs(-12 * 3600), now).startsWith(QStringLiteral("yesterday at ")));
    const QString older = RVRestoreFolderItem::dateDescription(now.addDays(-3), now);
    EXPECT_FALSE(older.startsWith(QStringLiteral("today")) || older.startsWith(QStringLiteral("yesterday"))) << older.toStdString();
    EXPECT_TRUE(older.contains(QStringLiteral("2026"))) << older.toStdString();
}

TEST(RestoreDatesList, LatestMomentOfEachLocalDayAcrossDaylightSavingTime)
{
    // Europe/Berlin leaves winter time on 2026-03-29 at 02:00 (UTC+1 -> UTC+2).
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QTimeZone berlin("Europe/Berlin");
    const auto at = [&](int day, int h, int m) { return QDateTime(QDate(2026, 3, day), QTime(h, m), berlin); };
    const struct {
        QList<QDateTime> dates;
        QList<QDateTime> expected;
    } cases[] = {
        {{at(29, 10, 0), at(29, 18, 0)}, {at(29, 18, 0)}},                                      // one day, latest kept
        {{at(29, 0, 30), at(29, 23, 30), at(28, 23, 59)}, {at(28, 23, 59), at(29, 23, 30)}}, // the short day is one day
        {{at(29, 23, 59), at(30, 0, 1)}, {at(29, 23, 59), at(30, 0, 1)}},                     // midnight splits days
        {{}, {}},
    };
    for (const auto &c : cases) {
        const QList<QDateTime> days = RVRestoreDatesListController::latestOfEachDay(c.dates);
        ASSERT_EQ(days.size(), c.expected.size());
        for (int i = 0; i < days.size(); ++i)
            EXPECT_EQ(days[i].toMSecsSinceEpoch(), c.expected[i].toMSecsSinceEpoch()) << i;
    }
    qputenv("TZ", "UTC");
    tzset();
}

RVDictionary versionRecord(const QString &id, const QDateTime &made, quint64 size, const QDateTime &created = {})
{
    auto v = RVVersionInfo::versionInfo();
    v->setId(id);
    v->setVersionCreationDate(made);
    v->setLastModifiedDate(made.addSecs(-5));
    v->setCreateDate(created.isValid() ? created : made.addSecs(-60));
    v->setOriginalSize(QVariant::fromValue<quint64>(size));
    v->setOriginalPath(QStringLiteral("/A/doc.txt"));
    return v->toDictionary(false);
}

TEST(RestoreVersionRows, FileShownInTheVersionOfTheChosenMoment)
{
    const QDateTime t1(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    const QDateTime t2 = t1.addDays(1), t3 = t1.addDays(2);
    const RVArray versions{versionRecord(QStringLiteral("v1"), t1, 1), versionRecord(QStringLiteral("v2"), t2, 2),
                           versionRecord(QStringLiteral("v3"), t3, 3)};
    const struct {
        QDateTime moment;
        const char *shown; // version id of the file row, empty: no row
        QStringList rows;  // version rows below it
    } cases[] = {
        {t3.addSecs(60), "v3", {"latest backup", "1 version ago", "2 versions ago"}},
        {t2.addSecs(60), "v2", {"latest backup", "1 version ago"}},
        {t1.addSecs(60), "v1", {}},
        {t1.addSecs(-30), "v1", {}}, // older than every version, but the file existed: its oldest version
        {t1.addSecs(-3600), "", {}}, // the file did not exist yet
        {QDateTime(), "v3", {"latest backup", "1 version ago", "2 versions ago"}},
    };
    for (const auto &c : cases) {
        Tree t;
        RVRestoreFolderItem listed(QStringLiteral("doc.txt"), t.A, QStringLiteral("P"), false, nullptr);
        std::unique_ptr<RVRestoreFolderItem> row(RVVersionRows::fileAtMoment(listed, t.A, versions, c.moment, nullptr));
        if (QString::fromLatin1(c.shown).isEmpty()) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr) << c.shown;
        EXPECT_EQ(row->versionId(), QString::fromLatin1(c.shown));
        EXPECT_EQ(row->fullPath(), QStringLiteral("/A/doc.txt"));
        QStringList names;
        for (RVTreeFolderItem *v : row->children())
            names.append(static_cast<RVRestoreFolderItem *>(v)->versionName());
        EXPECT_EQ(names, c.rows) << c.shown;
    }
}

TEST(RestoreVersionRows, VersionsBehaveAsRadioButtons)
{
    const QDateTime t1(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    const RVArray versions{versionRecord(QStringLiteral("v1"), t1, 100), versionRecord(QStringLiteral("v2"), t1.addDays(1), 200),
                           versionRecord(QStringLiteral("v3"), t1.addDays(2), 300)};
    Tree t;
    auto *result = new RVRestoreFolderItem(QStringLiteral("/A/doc.txt"), t.root.get(), QStringLiteral("P"), true, nullptr);
    result->setIsFile(true);
    t.root->addFileInFolder(result);
    RVVersionRows::addVersionRows(result, versions);
    ASSERT_EQ(result->numberOfChildren(), 3);
    auto *latest = static_cast<RVRestoreFolderItem *>(result->children()[0]);
    auto *oldest = static_cast<RVRestoreFolderItem *>(result->children()[2]);
    EXPECT_EQ(latest->versionName(), QStringLiteral("latest backup"));
    EXPECT_EQ(oldest->versionName(), QStringLiteral("2 versions ago"));

    // Checking the file checks it with its latest version only; one version chosen is the
    // whole file (its box is never partly ticked).
    RVRestoreCheckRules::userChecked(result, true);
    EXPECT_TRUE(result->isSelected());
    EXPECT_FALSE(result->isPartlyChecked());
    EXPECT_EQ(result->firstCheckedChild(), latest);
    EXPECT_FALSE(oldest->isSelected());
    EXPECT_EQ(result->versionId(), QStringLiteral("v3"));
    // Another version takes the check, and the file row shows it.
    RVRestoreCheckRules::userChecked(oldest, true);
    EXPECT_FALSE(latest->isSelected());
    EXPECT_TRUE(oldest->isSelected());
    EXPECT_EQ(result->versionId(), QStringLiteral("v1"));
    EXPECT_EQ(result->sizeInBytes(), 100u);
    // A version cannot be unchecked; clicking the checked one again changes nothing.
    RVRestoreCheckRules::userChecked(oldest, false);
    EXPECT_TRUE(oldest->isSelected());
    RVRestoreCheckRules::userChecked(oldest, true);
    EXPECT_TRUE(oldest->isSelected());
    EXPECT_EQ(result->firstCheckedChild(), oldest);
}

TEST(RestoreRequestLists, UncheckedItemsAndChosenVersions)
{
    Tree t;
    t.root->checkTreeFolderItem();
    t.B->uncheckTreeFolderItem();
    t.a2->uncheckTreeFolderItem();
    t.a1->setIsVersion(true, false);
    t.a1->setVersionId(QStringLiteral("older-id"));
    RVDictionary dontRestore, otherVersions;
    RVRestoreBrowser::populateDontRestore(t.root.get(), dontRestore, otherVersions);
    // An unchecked folder ends in "/" and its contents are not listed; an unchecked file by its path.
    EXPECT_EQ(QStringList(dontRestore.keys()), (QStringList{QStringLiteral("/A/B/"), QStringLiteral("/A/a2")}));
    EXPECT_EQ(otherVersions, (RVDictionary{{QStringLiteral("/A/a1"), QStringLiteral("older-id")}}));
}

TEST(RestoreDestinations, DesktopFolderNumbers)
{
    const QString prefix = RVRestoreDestination::desktopFolderPrefix(QDate(2008, 3, 4));
    EXPECT_EQ(prefix, QStringLiteral("Restore 080304-"));
    const struct {
        QStringList names;
        int highest;
    } cases[] = {
        {{}, 0},
        {{"Restore 080304-1", "Restore 080304-3"}, 3},
        {{"Restore 080304-2 copy", "Restore 080303-7", "Restore 080304-x"}, 0},
        {{"Restore 080304- 5", "Restore 080304-+6"}, 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RVRestoreDestination::highestDesktopFolderNumber(c.names, prefix), c.highest) << c.names.join(u',').toStdString();

    // Folders are made exclusively: the parent is made, a taken number is never reused.
    TestSupport::TemporaryFolder folder;
    const QString parent = folder.filePath(QStringLiteral("Desktop/Sorvane Restore"));
    const QDate day(2008, 3, 4);
    EXPECT_EQ(RVRestoreDestination::createDesktopRestoreFolder(parent, day), parent + QStringLiteral("/Restore 080304-1"));
    QDir().mkpath(parent + QStringLiteral("/Restore 080304-3"));
    EXPECT_EQ(RVRestoreDestination::createDesktopRestoreFolder(parent, day), parent + QStringLiteral("/Restore 080304-4"));
    EXPECT_TRUE(QFileInfo(parent + QStringLiteral("/Restore 080304-4")).isDir());
}

TEST(RestoreDestinations, WriteTestTouchesNothingThatWasThere)
{
    TestSupport::TemporaryFolder folder;
    const QString target = folder.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    // A file of the old test name, and a link of that kind pointing at a file of the user's.
    QFile keep(target + QStringLiteral("/.dummy_ravlo_file"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep me");
    keep.close();
    const QString victim = folder.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious");
    v.close();
    const QString other = folder.filePath(QStringLiteral("linked"));
    QDir().mkpath(other);
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(other + QStringLiteral("/.dummy_ravlo_file")).constData()), 0);

    EXPECT_TRUE(RVRestoreDestination::isWritableFolder(target));
    EXPECT_TRUE(RVRestoreDestination::isWritableFolder(other));
    QFile check(target + QStringLiteral("/.dummy_ravlo_file"));
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep me"));
    QFile checkVictim(victim);
    ASSERT_TRUE(checkVictim.open(QIODevice::ReadOnly));
    EXPECT_EQ(checkVictim.readAll(), QByteArray("precious"));
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    // Not a folder: refused.
    EXPECT_FALSE(RVRestoreDestination::isWritableFolder(victim));
    EXPECT_FALSE(RVRestoreDestination::isWritableFolder(folder.filePath(QStringLiteral("missing"))));
}

TEST(RestoreDestinations, HomeFoldersAmongCheckedItems)
{
    const auto node = [](const char *path, RVTreeFolderItem *parent = nullptr) {
        auto *n = new RVRestoreFolderItem(QString::fromLatin1(path), parent, QStringLiteral("P"), parent == nullptr, nullptr);
        n->setIsSelected(true);
        if (parent)
            parent->addChild(n);
        return n;
    };
    // A folder inside a home folder, and the home folder itself.
    std::unique_ptr<RVRestoreFolderItem> docs(node("/home/anna/Documents"));
    std::unique_ptr<RVRestoreFolderItem> ben(node("/home/ben"));
    bool ask = true;
    EXPECT_EQ(RVRestoreDestination::homeFolderNames({docs.get(), ben.get()}, QStringLiteral("/home"), &ask),
              (QStringList{QStringLiteral("anna"), QStringLiteral("ben")}));
    EXPECT_FALSE(ask);
    // The folder of all homes: its checked children, or the daemon when nothing is listed.
    std::unique_ptr<RVRestoreFolderItem> homes(node("/home"));
    homes->setEmptyChildren();
    EXPECT_TRUE(RVRestoreDestination::homeFolderNames({homes.get()}, QStringLiteral("/home"), &ask).isEmpty());
    EXPECT_TRUE(ask);
    node("cara", homes.get());
    node("dan", homes.get())->setIsSelected(false);
    EXPECT_EQ(RVRestoreDestination::homeFolderNames({homes.get()}, QStringLiteral("/home"), &ask), QStringList{QStringLiteral("cara")});
    EXPECT_FALSE(ask);
    // The whole tree from "/" with nothing loaded below it asks the daemon.
    std::unique_ptr<RVRestoreFolderItem> root(node("/"));
    root->setEmptyChildren();
    RVRestoreDestination::homeFolderNames({root.get()}, QStringLiteral("/home"), &ask);
    EXPECT_TRUE(ask);
}

} // namespace
