// The main window at its own size (640 x 440) with long names and paths: nothing widens it,
// long texts end in an ellipsis, and a plan that appears is selected, ready for Restore.
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Views/RVBackupPlanViewController.h"
#include "tests/app/support/AppDaemon.h"
#include "tests/support/BusTestSupport.h"
#include "uikit/RVElidedLabel.h"

#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

TEST(MainWindowReadable, LongTextsEndInAnEllipsisAndTheNewPlanIsSelected)
{
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    QSettings().setValue(QStringLiteral("setupPanelWasSeen"), false);
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    TestSupport::TemporaryFolder folder;

    RVMainController window;
    window.show();
    window.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.size(), QSize(640, 440));
    ASSERT_TRUE(waitUntil([&] { return window.mainPage() == QLatin1String("main"); }, 20000));

    const QString longName = QStringLiteral("Photographs, letters and every spreadsheet of the family business since 1998");
    const QString source = folder.filePath(QStringLiteral("a folder with a rather long name that goes on and on/") +
                                           QStringLiteral("and another one below it with a long name too"));
    ASSERT_EQ(AppTest::addPlan(QStringLiteral("L1"), longName, source, folder.filePath(QStringLiteral("dest"))), QString());
    ASSERT_TRUE(waitUntil([&] { return window.rowForPlan(QStringLiteral("L1")) != nullptr; }, 20000));

    // Nothing was selected: the plan that appeared is, and Restore and Settings answer.
    EXPECT_TRUE(waitUntil([&] { return window.restoreButton()->isEnabled(); }));
    EXPECT_TRUE(window.settingsButton()->isEnabled());
    ASSERT_EQ(window.backupsTableView()->selectedItems().size(), 1);

    // The window keeps its size; every small text of the row fits or ends in an ellipsis.
    QApplication::processEvents();
    EXPECT_LE(window.minimumSizeHint().width(), 640);
    EXPECT_EQ(window.width(), 640);
    QWidget *row = window.rowForPlan(QStringLiteral("L1"))->backupPlanView();
    const QList<RVElidedLabel *> labels = row->findChildren<RVElidedLabel *>();
    EXPECT_FALSE(labels.isEmpty());
    const QString longText = QStringLiteral("Last backup: ") + longName + QStringLiteral(" ") + longName;
    for (RVElidedLabel *label : labels) {
        // The row keeps showing what the daemon tells (free space, state): a label it wrote again
        // meanwhile is given the long text again.
        bool held = false;
        for (int attempt = 0; attempt < 50 && !held; ++attempt) {
            label->setText(longText);
            label->show();
            QApplication::processEvents();
            held = label->text() == longText;
        }
        ASSERT_TRUE(held) << "the window kept writing over " << qPrintable(label->objectName());
        EXPECT_LE(label->geometry().right(), row->width()) << qPrintable(label->objectName());
        EXPECT_TRUE(label->displayedText().endsWith(QChar(0x2026))) << qPrintable(label->objectName());
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->displayedText()), label->contentsRect().width());
    }
    AppTest::session().killDaemon();
}
