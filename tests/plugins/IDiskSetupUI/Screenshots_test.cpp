// Pictures of the online-disk add view and of its folder browser, saved as PNG files into the
// folder named by RAVLO_SHOTS_DIR (tests/screenshots/webdav.sh); skipped when it is not set.
#include "IDiskSetupFixture.h"

#include "RViDiskSetupUIObject.h"
#include "tests/support/ScreenShots.h"

#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>

using namespace IDiskSetupTest;

namespace {

// A failed assertion leaves only this helper, so the test goes on and still tries the next
// picture.
void save(QWidget *window, const QString &name)
{
    ASSERT_TRUE(ScreenShots::saveWindow(window, name, 50)) << qPrintable(name);
}

} // namespace

TEST_F(IDiskSetupFixture, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("RAVLO_SHOTS_DIR"))
        GTEST_SKIP() << "RAVLO_SHOTS_DIR is not set";
    // The set-up object hands out its controller as a base type, hence the cast. The controller is
    // not the test's to delete, and the object has to outlive its use.
    RViDiskSetupUIObject ui(strings());
    auto *add = static_cast<RViDiskAddController *>(ui.newDeviceController());
    QWidget window;
    window.setWindowTitle(ui.name());
    auto *layout = new QVBoxLayout(&window);
    auto *head = new QHBoxLayout;
    auto *picture = new QLabel(&window);
    picture->setPixmap(ui.deviceImage().pixmap(64, 64));
    // The label shows rich text, so name and description are escaped to keep their characters from
    // being read as markup.
    auto *text = new QLabel(QStringLiteral("<b>%1</b><br>%2").arg(ui.name().toHtmlEscaped(), ui.deviceDescription().toHtmlEscaped()), &window);
    text->setWordWrap(true);
    head->addWidget(picture);
    head->addWidget(text, 1);
    layout->addLayout(head);
    layout->addWidget(add->settingsView());
    window.resize(640, 400);
    window.show();
    // The account is the server's real one, so the check succeeds and a browser opens. Five
    // versions lie within the accepted range.
    add->setDeviceSettings({{QStringLiteral("host"), m_server.address()}, {QStringLiteral("userName"), m_server.user()},
                            {QStringLiteral("password"), m_server.password()}, {QStringLiteral("keepUpVersions"), 1},
                            {QStringLiteral("numberOfVersions"), 5}});
    QSignalSpy finished(add, &RViDiskBaseController::accountCheckFinished);
    add->onBackupFilesTo();
    ASSERT_TRUE(finished.wait(20000));
    RViDiskBrowserController *browser = add->browser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isListed(QStringLiteral("/")); }, 20000));
    QTreeWidgetItem *backups = childNamed(browser->tree()->topLevelItem(0), QStringLiteral("Backups"));
    ASSERT_TRUE(backups);
    backups->setExpanded(true);
    // The item "Old plans" exists only once this second listing has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isListed(QStringLiteral("/Backups")); }, 20000));
    browser->tree()->setCurrentItem(childNamed(backups, QStringLiteral("Old plans")));
    // The browser is pictured before onSelect, because it is deleted after a choice. The add view
    // follows, when /Backups/Old plans has become its destination.
    save(browser, QStringLiteral("webdav-folder-browser"));
    browser->onSelect();
    save(&window, QStringLiteral("webdav-add-view"));
}
