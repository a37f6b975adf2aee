// Pictures of the photo sites' set-up views, saved as PNG files into the folder named by
// RAVLO_SHOTS_DIR (tests/screenshots/photos.sh); skipped when it is not set.
#include "PhotoSetupFixture.h"

#include "RVFlickrAccountsFile.h"
#include "RVFlickrAddController.h"
#include "RVFlickrAdvancedOptionsController.h"
#include "RVFlickrBackgroundCalls.h"
#include "RVFlickrChangeController.h"
#include "RVShutterflySettingsController.h"

#include "tests/support/ScreenShots.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace PhotoSetupTest;

namespace {

// The gtest ASSERT macros return from the function they stand in, so a failed picture ends this
// helper and not the test that called it: the later pictures are still taken. That macro is also
// why the helper returns void.
void save(QWidget *window, const QString &name)
{
    ASSERT_TRUE(ScreenShots::saveWindow(window, QStringLiteral("photos-") + name)) << qPrintable(name);
}

class Screenshots : public PhotoSetupFixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so without a folder for the pictures no photo
        // peer is started and no link handler is installed.
        if (qEnvironmentVariableIsEmpty("RAVLO_SHOTS_DIR"))
            GTEST_SKIP() << "RAVLO_SHOTS_DIR is not set";
        PhotoSetupFixture::SetUp();
    }

    // The layout makes the view a child of the new window, and closing the window deletes it with
    // its children. A caller must therefore take the view out with setParent(nullptr) before it
    // calls close(), or the controller's view goes with the window.
    QWidget *frame(QWidget *view, const QString &title)
    {
        auto *window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(title);
        window->resize(560, 380);
        (new QVBoxLayout(window))->addWidget(view);
        window->show();
        return window;
    }
};

TEST_F(Screenshots, AccountsAuthorizationAndSettings)
{
    RVFlickrAddController add(flickrStrings());
    add.setAccountsFilePath(accountsFile());
    add.loadExistingUsers();
    QWidget *window = frame(add.settingsView(), QStringLiteral("Flickr account"));
    save(window, QStringLiteral("account-authentication"));
    add.onAuthorize();
    ASSERT_TRUE(waitFor([&] { return add.completeAuthorizationTabSelected(); }));
    save(window, QStringLiteral("account-complete-authentication"));
    // Plays the user's part: the recorder holds the link that onAuthorize opened, and fetching it
    // approves the sign-in, after which the controller may ask for its token.
    ASSERT_TRUE(approveInBrowser(m_browser.opened.last()));
    ASSERT_TRUE(waitFor([&] { return add.canRequestToken(); }));
    add.leaveCompleteAuthorizationTab();
    // The picture is waited for as well as the tab, so that the shot does not catch the page
    // before the icon is there.
    ASSERT_TRUE(waitFor([&] { return add.propertiesTabSelected() && !add.buddyIcon().isNull(); }));
    save(window, QStringLiteral("settings-properties"));
    add.onAdvancedOptions();
    RVFlickrAdvancedOptionsController *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = window->findChild<RVFlickrAdvancedOptionsController *>();
        return sheet && sheet->isVisible();
    }));
    save(sheet, QStringLiteral("settings-advanced-options"));
    sheet->onCancel();
    // The account has to be in the file before the next part, which reads it back and adds a
    // second one to it.
    add.saveExistingUsersList();
    add.settingsView()->setParent(nullptr);
    window->close();

    // The second account's token is one the service does not know, so the list shows both an
    // account with its own picture and one without.
    RVFlickrAccountsFile::write(accountsFile(), RVFlickrAccountsFile::merged(RVFlickrAccountsFile::read(accountsFile()),
                                                                           {QStringLiteral("family album"), QStringLiteral("77@N00"),
                                                                            QStringLiteral("token-unknown")}));
    RVFlickrAddController again(flickrStrings());
    again.setAccountsFilePath(accountsFile());
    // The spy is connected before loading starts, so an early signal is counted too.
    QSignalSpy iconsLoaded(&again, &RVFlickrAddController::userIconLoaded);
    again.loadExistingUsers();
    window = frame(again.settingsView(), QStringLiteral("Flickr account"));
    // The account known to the service shows its picture; the other one keeps the generic one.
    ASSERT_TRUE(waitFor([&] { return iconsLoaded.count() >= 1 && RVFlickrBackgroundCalls::running() == 0; }));
    save(window, QStringLiteral("account-users"));
    again.settingsView()->setParent(nullptr);
    window->close();

    RVFlickrChangeController change(flickrStrings());
    // A token the service refuses is what brings the change page to its authorization tab.
    change.setDeviceSettings({{QStringLiteral("flickrToken"), QStringLiteral("token-unknown")},
                              {QStringLiteral("flickrUserName"), QStringLiteral("tester")}});
    window = frame(change.settingsView(), QStringLiteral("Change Flickr settings"));
    ASSERT_TRUE(waitFor([&] { return change.authorizationTabSelected(); }));
    save(window, QStringLiteral("settings-change-reauthorize"));
    change.settingsView()->setParent(nullptr);
    window->close();

    RVShutterflySettingsController shutterfly(shutterflyStrings());
    shutterfly.setDeviceSettings({{QStringLiteral("email"), QStringLiteral("ann@example.com")},
                                  {QStringLiteral("password"), QStringLiteral("secret")}});
    window = frame(shutterfly.settingsView(), QStringLiteral("Shutterfly account"));
    save(window, QStringLiteral("account-second-site"));
    shutterfly.settingsView()->setParent(nullptr);
    window->close();
}

} // namespace
