// Every Help button and the Help menu show the application's own user guide in a window of
// the application; the guide lies among the program's resources (found from the build tree as
// when installed) and covers what a new user needs.
#include "app/Panels/RVMainController.h"
#include "app/Panels/RVPasswordPanelController.h"
#include "app/Utils/RVUserGuide.h"
#include "app/Utils/RVUserGuideWindow.h"
#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"
#include "tests/support/BusTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

using BusTestSupport::waitUntil;

namespace {

// Stands in for the desktop's browser: remembers what it was asked to open.
class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

QMessageBox *visibleAlert()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

// Every Help shows the guide in a window of the application, with no web browser needed,
// also over a modal window (which must not block it); the browser is asked only on demand.
TEST(UserGuide, EveryHelpShowsTheGuideWithoutABrowser)
{
    BrowserStandIn browser;
    // The guide window, once shown: the guide's own page, read in place, and usable.
    auto guideShown = [] {
        RVUserGuideWindow *guide = nullptr;
        if (!waitUntil([&] { return (guide = RVUserGuideWindow::sharedInstance()) && guide->isVisible(); }, 5000))
            return false;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(guide));
        EXPECT_EQ(guide->windowTitle(), QStringLiteral("Ravlo Backup Help"));
        EXPECT_EQ(guide->browser()->source(), QUrl::fromLocalFile(RVUserGuide::path()));
        EXPECT_TRUE(guide->browser()->toPlainText().contains(QLatin1String("Setting up your first backup plan")));
        // Closed with a click, also while a modal window is open.
        QPointer<RVUserGuideWindow> guard(guide);
        QTest::mouseClick(guide->findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }, 5000)) << "the guide window did not take the click";
        return true;
    };

    // The Help menu of the main window.
    {
        RVMainController window;
        window.show();
        QMenu *help = window.menuBar()->findChild<QMenu *>(QStringLiteral("helpMenu"));
        ASSERT_TRUE(help);
        QAction *guideAction = nullptr;
        for (QAction *a : help->actions())
            if (a->text() == QLatin1String("Ravlo Backup Help"))
                guideAction = a;
        ASSERT_TRUE(guideAction);
        guideAction->trigger();
        ASSERT_TRUE(guideShown());
    }

    // The Help button of the password sheet, clicked.
    {
        QWidget parent;
        parent.show();
        RVPasswordPanelController *panel = RVPasswordPanelController::passwordPanelOnWindow(&parent, [](bool, const QByteArray &) {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        QAbstractButton *helpButton = panel->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Help);
        ASSERT_TRUE(helpButton);
        QTest::mouseClick(helpButton, Qt::LeftButton);
        ASSERT_TRUE(guideShown());
        panel->onCancel();
    }

    // The Help button of the plan assistant (application-modal), clicked; the guide goes to the
    // browser only when asked.
    {
        RVBackupPlanSetupPanelController::Target target;
        auto *assistant = new RVBackupPlanSetupPanelController(target);
        assistant->setAttribute(Qt::WA_DeleteOnClose);
        assistant->showWindowCascadingRelativeTo(nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(assistant));
        QTest::mouseClick(assistant->helpButton(), Qt::LeftButton);
        RVUserGuideWindow *guide = RVUserGuideWindow::sharedInstance();
        ASSERT_TRUE(guide && waitUntil([&] { return guide->isVisible(); }, 5000));
        EXPECT_TRUE(browser.opened.isEmpty());
        QTest::mouseClick(guide->openInBrowserButton(), Qt::LeftButton);
        ASSERT_EQ(browser.opened.size(), 1);
        EXPECT_EQ(browser.opened.last(), QUrl::fromLocalFile(RVUserGuide::path()));
        ASSERT_TRUE(guideShown());
        assistant->close();
    }
    EXPECT_EQ(visibleAlert(), nullptr);
}

TEST(UserGuide, CoversWhatANewUserNeeds)
{
    QFile file(RVUserGuide::path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    const QString text = QString::fromUtf8(file.readAll());
    for (const char *section : {"id=\"setup\"", "id=\"destinations\"", "id=\"versions\"", "id=\"restore\"",
                                "id=\"restore-existing\"", "id=\"encryption\"", "id=\"agent\"", "id=\"removing\""})
        EXPECT_TRUE(text.contains(QLatin1String(section))) << section;
}

#include "UserGuide_test.moc"
