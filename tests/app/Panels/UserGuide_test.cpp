// Every Help button and the Help menu open the application's own user guide in the browser;
// the guide lies among the program's resources (found from the build tree as when installed)
// and covers what a new user needs.
#include "app/Panels/RVMainController.h"
#include "app/Panels/RVPasswordPanelController.h"
#include "app/Utils/RVUserGuide.h"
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
#include <QPushButton>
#include <QTest>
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

TEST(UserGuide, EveryHelpOpensTheGuideInTheBrowser)
{
    BrowserStandIn browser;
    const QUrl guide = QUrl::fromLocalFile(RVUserGuide::path());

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
        ASSERT_EQ(browser.opened.size(), 1);
        EXPECT_EQ(browser.opened.last(), guide);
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
        ASSERT_EQ(browser.opened.size(), 2);
        EXPECT_EQ(browser.opened.last(), guide);
        panel->onCancel();
    }

    // The Help button of the plan assistant, clicked.
    {
        RVBackupPlanSetupPanelController::Target target;
        auto *assistant = new RVBackupPlanSetupPanelController(target);
        assistant->setAttribute(Qt::WA_DeleteOnClose);
        assistant->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(assistant));
        QTest::mouseClick(assistant->helpButton(), Qt::LeftButton);
        ASSERT_EQ(browser.opened.size(), 3);
        EXPECT_EQ(browser.opened.last(), guide);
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
