// A plan row fed the dictionaries the daemon sends: its texts, controls, link and colours.
#include "app/Views/RVBackupPlanViewController.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVBackupPlanProperties.h"
#include "kit/info/RVPlanError.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The id comes back as the argument of showLogRequested, and the class id chooses the wording of
// the states, which is why the photo test passes another one.
RVDictionary planInfo(const QString &classId = QStringLiteral("4F6FC943-1279-4D3B-A11C-846958998D0B"))
{
    return {{QStringLiteral("id"), QStringLiteral("ROW1")},
            {QString::fromLatin1(BACKUPPLANINFO_NAME), QStringLiteral("Documents")},
            {QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO), RVDictionary{{QStringLiteral("classId"), classId}}}};
}

// Builds a full set of properties with no pause state; a test that needs one inserts it. The
// stored size is one byte over 3 MB and still reads 3.0 MB, and the largest 64-bit number stands
// for a free space that is not known. The last update is 23:50 local time, passed on as UTC.
RVDictionary properties(quint32 backupState, bool connected = true, quint32 errors = 0)
{
    return {{QString::fromLatin1(BACKUPPLANPROPERTIES_CONNECTED), connected},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPPLANERRORS), QVariant::fromValue(errors)},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_BACKUPSTATE), QVariant::fromValue(backupState)},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESCOUNT), QVariant::fromValue(quint32(12))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_STOREDFILESBYTES), QVariant::fromValue(quint64(3 * 1048576 + 1))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT), QVariant::fromValue(quint32(0))},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_DEVICEFREESPACE), QVariant::fromValue(std::numeric_limits<quint64>::max())},
            {QString::fromLatin1(BACKUPPLANPROPERTIES_LASTUPDATETIME), QDateTime(QDate(2026, 3, 5), QTime(23, 50)).toUTC()}};
}

} // namespace

// One row goes through the whole sequence, so each step starts from what the step before left
// behind: the bar, the connection and the count of reported changes all carry over.
TEST(PlanRow, ShowsTheStateTransferAndConnection)
{
    RVBackupPlanViewController row;
    QSignalSpy connection(&row, &RVBackupPlanViewController::deviceConnectionStateChanged);
    QDateTime now(QDate(2026, 3, 5), QTime(23, 59, 58));
    // The clock captures the variable by reference, so moving it later moves the row's time
    // without a new clock. It starts two seconds before midnight, nine minutes and 58 seconds
    // after the last update.
    row.setClock([&now] { return now; });
    row.updateBackupPlanInfo(planInfo());
    row.updateBackupPlanProperties(properties(1));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup in progress..."));
    EXPECT_EQ(row.storedLabel()->text(), QStringLiteral("12 stored (3.0 MB)"));
    // Nothing pending gives an empty text, not a zero.
    EXPECT_EQ(row.pendingLabel()->text(), QString());
    EXPECT_EQ(row.freeLabel()->text(), QStringLiteral("Free space unknown")); // the destination could not tell
    EXPECT_TRUE(row.lastUpdateLabel()->text().startsWith(QLatin1String("Last update today at ")));
    EXPECT_FALSE(row.pictureLabel()->pixmap().isNull());

    // A transfer: the file, the bar and the time left; files mode with a negative speed.
    row.fileTransferNotification({{QString::fromLatin1(TRANSFERINFO_FILEPATH), QStringLiteral("/home/a/b.txt")},
                                  {QString::fromLatin1(TRANSFERINFO_TRANSFERSPEEDBPS), QVariant::fromValue(qint64(-2))},
                                  {QString::fromLatin1(TRANSFERINFO_TRANSFERREDFILESCOUNT), QVariant::fromValue(quint64(3))},
                                  {QString::fromLatin1(TRANSFERINFO_TRANSFERFILESCOUNT), QVariant::fromValue(quint64(7))},
                                  {QString::fromLatin1(TRANSFERINFO_PENDINGFILESCOUNT), QVariant::fromValue(quint32(4))},
                                  {QString::fromLatin1(TRANSFERINFO_PENDINGFILESBYTES), QVariant::fromValue(quint64(2048))}});
    EXPECT_EQ(row.transferringLabel()->text(), QStringLiteral("Transferring \"/home/a/b.txt\""));
    EXPECT_FALSE(row.transferringLabel()->isHidden());
    EXPECT_FALSE(row.progressBar()->isHidden());
    // Three files of seven are 0.4285, which the bar holds in thousandths, cut down to 428.
    EXPECT_EQ(row.progressBar()->value(), 428);
    // The percentage is cut down as well, from 42.8 to 42. A negative speed counts files instead
    // of bytes: four files are left at two per second, hence two seconds.
    EXPECT_EQ(row.timeSizeLabel()->text(), QStringLiteral("42% Completed (2 seconds remaining)"));
    EXPECT_EQ(row.pendingLabel()->text(), QStringLiteral("4 left (2.0 KB)"));
    // An event that counts nothing (a total of 0) neither divides by zero nor takes the pass back.
    row.fileTransferNotification({{QString::fromLatin1(TRANSFERINFO_TRANSFERSPEEDBPS), QVariant::fromValue(qint64(10))}});
    EXPECT_EQ(row.progressBar()->value(), 428);

    // Paused keeps the transfer controls; completed hides them.
    RVDictionary paused = properties(1);
    // The backup state stays 1 here, so the text below shows that a pause takes precedence over
    // the running state.
    paused.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_PAUSESTATE), 2);
    row.updateBackupPlanProperties(paused);
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Paused"));
    EXPECT_FALSE(row.progressBar()->isHidden());
    row.updateBackupPlanProperties(properties(2));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup completed"));
    EXPECT_TRUE(row.progressBar()->isHidden());
    EXPECT_TRUE(row.transferringLabel()->isHidden());

    // Disconnected: the reason, the badged picture, one report of the change each way.
    row.updateBackupPlanProperties(properties(2, false, RVPlanError::NoSpaceLeft | RVPlanError::BackupFolderMoved));
    // Both errors are set, and the text names the missing folder, not the lack of space.
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Disconnected (Backup folder can no longer be found)"));
    EXPECT_TRUE(row.showsDisconnectedPicture());
    EXPECT_FALSE(row.deviceIsConnected());
    // Its free space is unknown, whatever the disk underneath has free.
    row.deviceFreeSpace(quint64(52) * 1073741824);
    EXPECT_EQ(row.freeLabel()->text(), QStringLiteral("Free space unknown"));
    // This time the properties say connected and carry a real free space, yet the missing folder
    // alone keeps the figure hidden.
    RVDictionary folderGone = properties(2, true, RVPlanError::BackupFolderMoved);
    folderGone.insert(QString::fromLatin1(BACKUPPLANPROPERTIES_DEVICEFREESPACE), QVariant::fromValue(quint64(52) * 1073741824));
    row.updateBackupPlanProperties(folderGone);
    EXPECT_EQ(row.freeLabel()->text(), QStringLiteral("Free space unknown"));
    // Repeats the disconnected state before the recovery, so the count below also proves that a
    // repeated state is not reported again.
    row.updateBackupPlanProperties(properties(2, false, RVPlanError::NoSpaceLeft | RVPlanError::BackupFolderMoved));
    row.updateBackupPlanProperties(properties(2));
    EXPECT_TRUE(row.deviceIsConnected());
    // Two reports for the whole sequence: the first properties, already connected, gave none. The
    // update with the folder gone gave none either, although it said connected, so the row counts
    // a missing folder as disconnected; otherwise there would be four.
    ASSERT_EQ(connection.count(), 2);
    EXPECT_FALSE(connection.at(0).at(0).toBool());
    EXPECT_TRUE(connection.at(1).at(0).toBool());

    // Free space from its event; midnight moves "today" to "yesterday" without an event.
    row.deviceFreeSpace(1073741824);
    EXPECT_EQ(row.freeLabel()->text(), QStringLiteral("1.0 GB Free"));
    row.refreshLastUpdateTimer();
    // The time becomes 00:00:03 on 6 March, so an update made about ten minutes earlier now
    // belongs to the day before. The text changes through the refresh alone, with no new
    // properties.
    now = now.addSecs(5);
    row.refreshLastUpdateTimer();
    EXPECT_TRUE(row.lastUpdateLabel()->text().startsWith(QLatin1String("Last update yesterday at ")))
        << row.lastUpdateLabel()->text().toStdString();
}

TEST(PlanRow, FailedFilesLinkFollowsTheSelectionAndOpensTheLog)
{
    RVBackupPlanViewController row;
    QSignalSpy log(&row, &RVBackupPlanViewController::showLogRequested);
    row.updateBackupPlanInfo(planInfo());
    row.updateBackupPlanProperties(properties(2));
    // The failure arrives as an event of its own, after the completed state, and adds a link to
    // the status text without replacing the state.
    row.backupFailedNoRetryNotification();
    EXPECT_TRUE(row.statusLabel()->text().contains(QLatin1String("href=\"noretryLink\"")));
    EXPECT_TRUE(row.statusLabel()->text().contains(QLatin1String("#0000ff")));
    // The link's colour is written into the markup, so a new label colour would not reach it; the
    // text has to be built again when the selection changes. Blue would be hard to read on a
    // selected row.
    row.changeTextFieldColors(true);
    EXPECT_TRUE(row.statusLabel()->text().contains(QLatin1String("#ffffff")));

    // Emitting the label's signal stands in for a click.
    Q_EMIT row.statusLabel()->linkActivated(QStringLiteral("noretryLink"));
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.at(0).at(0).toString(), QStringLiteral("ROW1"));
    // Opening the log takes the link away, so activating it a second time finds nothing to report
    // and the count stays at one.
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup completed"));
    Q_EMIT row.statusLabel()->linkActivated(QStringLiteral("noretryLink"));
    EXPECT_EQ(log.count(), 1);
}

// A plan whose settings were restored from their last copy backs up as before: the row says so
// beside its state, also in the failed-files form, and never shows the plan as disconnected.
TEST(PlanRow, RestoredPlanSettingsAreNamedWithoutDisconnectingThePlan)
{
    const QString notice = QStringLiteral("Settings restored from last copy");
    RVBackupPlanViewController row;
    QSignalSpy connection(&row, &RVBackupPlanViewController::deviceConnectionStateChanged);
    QSignalSpy log(&row, &RVBackupPlanViewController::showLogRequested);
    row.updateBackupPlanInfo(planInfo());
    // The recovery notice travels in the same error flags as the faults that disconnect a plan, so
    // the row has to tell them apart. Here the plan is running, and the notice follows the state
    // in brackets.
    row.updateBackupPlanProperties(properties(1, true, RVPlanError::SettingsRecovered));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup in progress... (%1)").arg(notice));
    row.updateBackupPlanProperties(properties(2, true, RVPlanError::SettingsRecovered));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup completed (%1)").arg(notice));
    EXPECT_TRUE(row.statusLabel()->toolTip().contains(QLatin1String("restored from their last copy")));
    EXPECT_TRUE(row.deviceIsConnected());
    EXPECT_FALSE(row.showsDisconnectedPicture());
    // No signal at all, not even one that is taken back at once: a listener must not hear of a
    // lost connection because of restored settings.
    EXPECT_EQ(connection.count(), 0);

    row.backupFailedNoRetryNotification();
    // The order is state, notice, link. The notice stays between the two, so neither the notice
    // nor the link pushes the other out.
    EXPECT_TRUE(row.statusLabel()->text().startsWith(QStringLiteral("Backup completed (%1) <a ").arg(notice)))
        << row.statusLabel()->text().toStdString();
    EXPECT_TRUE(row.statusLabel()->text().contains(QLatin1String("href=\"noretryLink\"")));
    Q_EMIT row.statusLabel()->linkActivated(QStringLiteral("noretryLink"));
    EXPECT_EQ(log.count(), 1);
    // Opening the log removes the link alone; the notice remains, since it comes from the
    // properties and not from the failure event.
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup completed (%1)").arg(notice));

    // The daemon restarted with sound settings: the notice goes.
    row.updateBackupPlanProperties(properties(2));
    EXPECT_EQ(row.statusLabel()->text(), QStringLiteral("Backup completed"));
    // The tooltip goes together with the notice; left behind, it would explain something the row
    // no longer says.
    EXPECT_TRUE(row.statusLabel()->toolTip().isEmpty());
}

// In the window a row lives in a list, whose background role its labels inherit: the colour a
// label really draws with (that of its foreground role) is white while selected, dark otherwise.
TEST(PlanRow, SelectedRowTextsDrawWhiteInsideTheList)
{
    // The list is declared before the row and so destroyed after it. setItemWidget gives the view
    // to the list, which in the reverse order would delete it while the controller still existed.
    QListWidget list;
    RVBackupPlanViewController row;
    row.updateBackupPlanInfo(planInfo());
    row.updateBackupPlanProperties(properties(1));
    auto *item = new QListWidgetItem(&list);
    list.setItemWidget(item, row.backupPlanView());
    const QList<QLabel *> texts = {row.statusLabel(), row.storedLabel(), row.lastUpdateLabel(), row.transferringLabel(),
                                   row.timeSizeLabel(), row.pendingLabel(), row.freeLabel()};
    // Asks for the colour through the label's own foreground role. Inside a list that role is
    // Text, since it follows the inherited Base background, whereas a label on its own uses
    // WindowText; a check of WindowText could pass while the text on screen kept its old colour.
    auto drawn = [](const QLabel *l) { return l->palette().color(l->foregroundRole()); };
    row.changeTextFieldColors(true);
    for (const QLabel *l : texts)
        EXPECT_EQ(drawn(l), QColor(Qt::white)) << l->objectName().toStdString();
    // Going back matters too: a row that kept white after losing the selection would be unreadable
    // on a light list.
    row.changeTextFieldColors(false);
    for (const QLabel *l : texts)
        EXPECT_EQ(drawn(l), QColor(Qt::black)) << l->objectName().toStdString();
}

// The same state numbers as for a backup plan, with other words: 2 reads "All files uploaded"
// instead of "Backup completed". The states come in reverse order, so the finished text must also
// give way when a new upload starts.
TEST(PlanRow, PhotoPlansSayUploaded)
{
    RVBackupPlanViewController flickr;
    flickr.updateBackupPlanInfo(planInfo(QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711")));
    flickr.updateBackupPlanProperties(properties(2));
    EXPECT_EQ(flickr.statusLabel()->text(), QStringLiteral("All files uploaded"));
    flickr.updateBackupPlanProperties(properties(1));
    EXPECT_EQ(flickr.statusLabel()->text(), QStringLiteral("Upload in progress..."));
}
