// The first photo service's set-up controllers against its stand-in: the web authorization as a
// user goes through it, known accounts, the change sheet's token check with masked, refused and
// unreachable tokens, and the upload properties.
#include "PhotoSetupFixture.h"

#include "RVFlickrAccountsFile.h"
#include "RVFlickrAddController.h"
#include "RVFlickrAdvancedOptionsController.h"
#include "RVFlickrChangeController.h"

#include "kit/devices/RVDeviceSettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QListWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace PhotoSetupTest;

namespace {

const QString kToken = QLatin1String(RVDeviceFlickrToken);

class FlickrSetup : public PhotoSetupFixture {
protected:
    // The path is set before the users are loaded, because loading reads that file and decides the
    // opening page: the users page if it holds accounts, otherwise the authorization page.
    std::unique_ptr<RVFlickrAddController> makeAdd()
    {
        auto controller = std::make_unique<RVFlickrAddController>(flickrStrings());
        controller->setAccountsFilePath(accountsFile());
        controller->loadExistingUsers();
        controller->settingsView()->setParent(&m_window);
        m_window.show();
        return controller;
    }

    // Authorize, approve in the "browser", poll as the assistant does, and finish.
    void authorize(RVFlickrAddController &controller, const char *expectedPath)
    {
        // The browser's list grows over the whole test, so the new link is checked against the
        // count from before. A failed ASSERT in this helper leaves only the helper; the calling
        // test carries on.
        const int before = m_browser.opened.size();
        controller.onAuthorize();
        ASSERT_TRUE(waitFor([&] { return controller.completeAuthorizationTabSelected(); }));
        ASSERT_EQ(m_browser.opened.size(), before + 1);
        const QUrl link = m_browser.opened.last();
        EXPECT_EQ(link.path(), QLatin1String(expectedPath));
        EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("perms")), QStringLiteral("delete"));
        // Before the user approved, the poll says no (and never blocks).
        EXPECT_FALSE(controller.canRequestToken());
        // Runs the event loop long enough for an answer to a poll started by the call above to
        // arrive, so the second "no" is checked after the service has had time to reply.
        QTest::qWait(300);
        EXPECT_FALSE(controller.canRequestToken());
        ASSERT_TRUE(approveInBrowser(link));
        // Each round of the wait calls canRequestToken() again, which is the repeated polling the
        // assistant does.
        ASSERT_TRUE(waitFor([&] { return controller.canRequestToken(); }));
        controller.leaveCompleteAuthorizationTab();
        ASSERT_TRUE(waitFor([&] { return controller.propertiesTabSelected(); }));
    }
};

TEST_F(FlickrSetup, AUserAuthorizesThroughTheSignInPageAndTheAccountIsRemembered)
{
    auto add = makeAdd();
    EXPECT_TRUE(add->authorizationTabSelected());
    // With no stored account there is no users page, so the authorization page is also the first
    // one.
    EXPECT_TRUE(add->firstTabSelected());
    // Not authorized yet: the settings are refused with an alert instead of a plan that uploads nothing.
    EXPECT_FALSE(add->validateSettings());
    EXPECT_FALSE(takeAlert(add->settingsView()).isEmpty());

    authorize(*add, "/services/auth/");   // no known account: the plain sign-in page
    EXPECT_TRUE(add->validateSettings());
    const RVDictionary settings = add->deviceSettings();
    EXPECT_TRUE(settings.value(kToken).toString().startsWith(QLatin1String("token-")));
    EXPECT_EQ(settings.value(QLatin1String(RVDeviceFlickrUserName)).toString(), QStringLiteral("tester"));
    EXPECT_TRUE(settings.value(QLatin1String(RVDeviceFlickrCreatePhotoset)).toBool());
    // The account's defaults came from its preferences (privacy "2": friends only).
    EXPECT_EQ(settings.value(QStringLiteral("IsPublic")).toString(), QStringLiteral("0"));
    EXPECT_EQ(settings.value(QStringLiteral("IsFriend")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value(QStringLiteral("ContentType")).toString(), QStringLiteral("1"));
    EXPECT_EQ(settings.value(QStringLiteral("SafetyLevel")).toString(), QStringLiteral("1"));
    // The picture may arrive after the properties page is already showing, so it gets a wait of
    // its own.
    ASSERT_TRUE(waitFor([&] { return !add->buddyIcon().isNull(); }));

    add->saveExistingUsersList();
    const auto stored = RVFlickrAccountsFile::read(accountsFile());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].userName, QStringLiteral("tester"));
    EXPECT_EQ(stored[0].token, settings.value(kToken).toString());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(accountsFile()).constData(), &info), 0);
    // The mask drops the file type bits. The file holds tokens, so only its owner may read or
    // write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Next time the account is offered; "Other..." signs in afresh, and the same screen name
    // replaces its element with the new token instead of adding a second one.
    auto again = makeAdd();
    EXPECT_TRUE(again->usersTabSelected());
    // One stored account plus the "Other…" entry, which comes last.
    EXPECT_EQ(again->existingUsersIcons().size(), 2);
    auto *grid = again->settingsView()->findChild<QListWidget *>(QStringLiteral("usersView"));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->count(), 2);
    EXPECT_EQ(grid->item(0)->text(), QStringLiteral("tester"));
    EXPECT_EQ(grid->item(1)->text(), QStringLiteral("Other…"));
    // Selecting only marks the entry; leaving the page acts on it. Row 1 is "Other…", which leads
    // to the authorization page.
    again->selectUser(1);
    again->leaveUsersTab();
    EXPECT_TRUE(again->authorizationTabSelected());
    // With a known account the link goes to the fresh sign-in page instead of the plain one used
    // the first time.
    authorize(*again, "/services/auth/fresh/");
    again->saveExistingUsersList();
    const auto replaced = RVFlickrAccountsFile::read(accountsFile());
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_NE(replaced[0].token, stored[0].token);
    // Back to the first page drops the token: a new authorization starts from a new frob.
    again->selectFirstTab();
    // An account is stored by now, so the first page is the users page, not the authorization page
    // this test began on.
    EXPECT_TRUE(again->usersTabSelected());
    EXPECT_TRUE(again->deviceSettings().value(kToken).isNull());
}

TEST_F(FlickrSetup, AKnownAccountIsUsedWithoutSigningInAndARefusedOneAsksForANewAuthorization)
{
    ASSERT_TRUE(RVFlickrAccountsFile::write(accountsFile(), {{QStringLiteral("tester"), QStringLiteral("12345678@N00"),
                                                              QLatin1String(PhotoPeer::kToken)},
                                                             {QStringLiteral("gone"), QStringLiteral("99@N00"),
                                                              QStringLiteral("token-revoked")}}));
    auto add = makeAdd();
    ASSERT_TRUE(add->usersTabSelected());
    // Pictures are fetched in the background; a width of 16 tells the fetched one from whatever
    // the entry shows until then.
    ASSERT_TRUE(waitFor([&] { return add->existingUsersIcons()[0].width() == 16; }))   // the stand-in's picture
        << "the known account's picture was not fetched";
    add->selectUser(-1);
    add->leaveUsersTab();   // no selection: nothing
    EXPECT_TRUE(add->usersTabSelected());

    add->selectUser(0);
    add->leaveUsersTab();
    ASSERT_TRUE(waitFor([&] { return add->propertiesTabSelected(); }));
    EXPECT_EQ(add->deviceSettings().value(kToken).toString(), QLatin1String(PhotoPeer::kToken));
    EXPECT_EQ(add->userName(), QStringLiteral("tester"));
    const QJsonArray calls = m_peer->state().value(QStringLiteral("calls")).toArray();
    // A web sign-in begins by asking for a frob, so the absence of that call proves the stored
    // token was used directly.
    EXPECT_FALSE(calls.contains(QStringLiteral("flickr.auth.getFrob")));

    add->selectFirstTab();
    add->selectUser(1);
    add->leaveUsersTab();
    // A refusal leads to no properties page to wait for, so the end of the busy state is awaited.
    // This relies on leaveUsersTab() being busy by the time it returns.
    ASSERT_TRUE(waitFor([&] { return !add->isBusy(); }));
    EXPECT_TRUE(add->authorizationTabSelected());
    // The refused token is dropped, so it cannot end up in the plan's settings.
    EXPECT_TRUE(add->deviceSettings().value(kToken).isNull());
}

TEST_F(FlickrSetup, TheChangeSheetKeepsATokenUnlessTheServiceItselfRefusesIt)
{
    const QString masked = QStringLiteral("****");
    // tokenChecked() reports 1 for a valid token, 0 for a refused one and -1 when the service gave
    // no usable answer. Only 0 costs the plan its token: an error page or an unreachable service
    // leaves it in place and the properties page open. A masked token cannot be checked and is
    // handed back as it came.
    struct Case {
        const char *name;
        QString token;
        std::function<void()> before;
        int validity;          // tokenChecked(), or 2 for no check at all
        bool onProperties;
        QString tokenAfter;
    } cases[] = {
        {"masked by the daemon", masked, [] {}, 2, true, masked},
        {"valid", QLatin1String(PhotoPeer::kToken), [] {}, 1, true, QLatin1String(PhotoPeer::kToken)},
        {"refused", QStringLiteral("token-unknown"), [] {}, 0, false, QString()},
        {"service answers an error page", QLatin1String(PhotoPeer::kToken),
         [this] { m_peer->fault(QStringLiteral("flickr.auth.checkToken"), QStringLiteral("http500")); }, -1, true,
         QLatin1String(PhotoPeer::kToken)},
        {"service unreachable", QLatin1String(PhotoPeer::kToken), [this] { m_peer->stop(); }, -1, true,
         QLatin1String(PhotoPeer::kToken)},
        {"no token", QString(), [] {}, 2, false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        RVFlickrChangeController change(flickrStrings());
        change.setAccountsFilePath(accountsFile());
        QList<int> checks;
        // Connected before the settings are given, since those start the check.
        QObject::connect(&change, &RVFlickrChangeController::tokenChecked, [&](int v) { checks.append(v); });
        RVDictionary settings{{QStringLiteral("IsPublic"), QStringLiteral("1")},
                              {QLatin1String(RVDeviceFlickrUserName), QStringLiteral("tester")}};
        // A null token leaves the key out altogether instead of storing an empty value.
        if (!c.token.isNull())
            settings.insert(kToken, c.token);
        change.setDeviceSettings(settings);
        // An expected check is awaited; where none is expected, a short pause gives a stray one
        // the chance to show up.
        if (c.validity != 2)
            ASSERT_TRUE(waitFor([&] { return !checks.isEmpty(); }));
        else
            QTest::qWait(100);
        // The whole list is compared, so a check reported twice fails as well.
        EXPECT_EQ(checks, c.validity == 2 ? QList<int>{} : QList<int>{c.validity});
        EXPECT_EQ(change.propertiesTabSelected(), c.onProperties);
        EXPECT_EQ(change.authorizationTabSelected(), !c.onProperties);
        EXPECT_EQ(change.deviceSettings().value(kToken).toString(), c.tokenAfter);
        // Confirming without a re-authorization leaves the accounts file alone.
        change.refreshExistingUsersList();
        // No case re-authorizes, so the file stays missing through the whole loop.
        EXPECT_FALSE(QFileInfo::exists(accountsFile()));
    }
}

TEST_F(FlickrSetup, TheChangeSheetReauthorizesAndKeepsThePlansUploadProperties)
{
    RVFlickrChangeController change(flickrStrings());
    change.setAccountsFilePath(accountsFile());
    change.settingsView()->setParent(&m_window);
    // The unknown token forces a new authorization. The two properties differ from the account's
    // defaults seen in the first test (IsPublic "0", SafetyLevel "1"), so overwriting them would
    // show.
    change.setDeviceSettings({{kToken, QStringLiteral("token-unknown")}, {QStringLiteral("IsPublic"), QStringLiteral("1")},
                              {QStringLiteral("SafetyLevel"), QStringLiteral("3")}});
    ASSERT_TRUE(waitFor([&] { return change.authorizationTabSelected(); }));
    change.onAuthorize();
    ASSERT_TRUE(waitFor([&] { return change.completeAuthorizationTabSelected(); }));
    // The change sheet uses the fresh sign-in page even though no accounts file exists; the add
    // controller would take the plain page here.
    EXPECT_EQ(m_browser.opened.last().path(), QStringLiteral("/services/auth/fresh/"));
    ASSERT_TRUE(approveInBrowser(m_browser.opened.last()));
    change.leaveCompleteAuthorizationTab();   // exchanges the frob itself
    ASSERT_TRUE(waitFor([&] { return change.propertiesTabSelected(); }));
    const RVDictionary settings = change.deviceSettings();
    EXPECT_TRUE(settings.value(kToken).toString().startsWith(QLatin1String("token-")));
    EXPECT_EQ(settings.value(QStringLiteral("IsPublic")).toString(), QStringLiteral("1"));   // not the account's "2"
    EXPECT_EQ(settings.value(QStringLiteral("SafetyLevel")).toString(), QStringLiteral("3"));
    // After a real re-authorization the same call does write the account, unlike in the token
    // checks above.
    change.refreshExistingUsersList();
    ASSERT_EQ(RVFlickrAccountsFile::read(accountsFile()).size(), 1);
}

TEST_F(FlickrSetup, AnAuthorizationThatTheServiceCannotStartSaysSoAndTheUserStays)
{
    auto add = makeAdd();
    // The fault is not cleared before the second attempt, which has to succeed, so the test relies
    // on the first request using it up.
    m_peer->fault(QStringLiteral("flickr.auth.getFrob"), QStringLiteral("failother"));
    add->onAuthorize();
    ASSERT_TRUE(waitFor([&] { return !add->isBusy(); }));
    EXPECT_TRUE(add->authorizationTabSelected());
    // No frob means no link, so no browser page opens and there is nothing to poll for.
    EXPECT_TRUE(m_browser.opened.isEmpty());
    EXPECT_FALSE(add->canRequestToken());
    // Continue before the browser approved: stays, with a status line.
    add->onAuthorize();
    ASSERT_TRUE(waitFor([&] { return add->completeAuthorizationTabSelected(); }));
    add->leaveCompleteAuthorizationTab();
    // The page does not change on this path, so the wait is for the exchange to end. The user can
    // then approve and continue from the same page.
    ASSERT_TRUE(waitFor([&] { return !add->isBusy(); }));
    EXPECT_TRUE(add->completeAuthorizationTabSelected());
}

TEST(FlickrAccountsFile, IncompleteElementsAreDroppedAndOneElementIsKeptPerScreenName)
{
    TestSupport::TemporaryFolder folder;
    const QString path = folder.filePath(QStringLiteral("FlickrTokens/FlickrTokens.plist"));
    // A missing file is an empty list, not an error, as on a first run.
    EXPECT_TRUE(RVFlickrAccountsFile::read(path).isEmpty());   // missing file
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("FlickrTokens"))));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><array>"
                   "<dict><key>UserName</key><string>ann</string><key>UserID</key><string>1@N0</string>"
                   "<key>flickrToken</key><string>t1</string></dict>"
                   "<dict><key>UserName</key><string>no id</string><key>flickrToken</key><string>t2</string></dict>"
                   "<dict><key>UserID</key><string>3@N0</string></dict>"
                   "<string>not a dictionary</string>"
                   "<dict><key>UserName</key><string>bob</string><key>UserID</key><string>4@N0</string></dict>"
                   "</array></plist>");
    }
    auto accounts = RVFlickrAccountsFile::read(path);
    // A name and an ID are required, a token is not. "ann" has all three and "bob" lacks only the
    // token, so both stay; the element without an ID, the one without a name and the plain string
    // are dropped.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0].userName, QStringLiteral("ann"));
    EXPECT_EQ(accounts[1].userName, QStringLiteral("bob"));
    // merged() returns a new list and matches by screen name. "ann" keeps her place and goes from
    // "t1" to "t9"; "cy" is unknown and is appended, giving ann, bob, cy.
    accounts = RVFlickrAccountsFile::merged(accounts, {QStringLiteral("ann"), QStringLiteral("1@N0"), QStringLiteral("t9")});
    accounts = RVFlickrAccountsFile::merged(accounts, {QStringLiteral("cy"), QStringLiteral("5@N0"), QStringLiteral("t5")});
    ASSERT_TRUE(RVFlickrAccountsFile::write(path, accounts));
    const auto back = RVFlickrAccountsFile::read(path);
    // "bob" is still counted, so an account without a token survives being written and read again.
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].token, QStringLiteral("t9"));
    EXPECT_EQ(back[2].userName, QStringLiteral("cy"));
    // A garbage file reads as no accounts.
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("\x01\x02 not a list");
    // Closing flushes the bytes; read() opens the file by path and would otherwise not see them.
    garbage.close();
    EXPECT_TRUE(RVFlickrAccountsFile::read(path).isEmpty());
}

TEST(FlickrProperties, PrivacyCodesDriveTheButtonsAndTheButtonsDriveTheSettings)
{
    // When the photos are not public, a friend or family code of "1" turns its box on, while "0"
    // leaves the box as it was. When they are public, neither code is applied: the third row gives
    // family "1" and gets "0" back because the box was off before, and the fourth gets "1" only
    // because it was already on.
    struct Case {
        const char *isPublic, *isFriend, *isFamily;
        bool familyBefore;
        bool publicOn, boxesEnabled;
        const char *friendOut, *familyOut;
    } cases[] = {
        {"0", "1", "0", false, false, true, "1", "0"},
        {"0", "1", "0", true, false, true, "1", "1"},   // boxes are only turned on, never off
        {"1", "0", "1", false, true, false, "0", "0"},  // public: boxes disabled, states still sent
        {"1", "1", "1", true, true, false, "0", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.isPublic) + c.isFriend + c.isFamily);
        RVFlickrChangeController controller(flickrStrings());
        // Has to come before the settings, since their effect depends on the state the box is
        // already in.
        controller.setFamilyBoxOn(c.familyBefore);
        controller.setDeviceSettings({{QStringLiteral("IsPublic"), QLatin1String(c.isPublic)},
                                      {QStringLiteral("IsFriend"), QLatin1String(c.isFriend)},
                                      {QStringLiteral("IsFamily"), QLatin1String(c.isFamily)},
                                      {QStringLiteral("flickrPhotosetName"), QStringLiteral("Trip")}});
        auto *friends = controller.settingsView()->findChild<QCheckBox *>(QStringLiteral("privacyFriends"));
        ASSERT_NE(friends, nullptr);
        EXPECT_EQ(friends->isEnabled(), c.boxesEnabled);
        const RVDictionary out = controller.deviceSettings();
        EXPECT_EQ(out.value(QStringLiteral("IsPublic")).toString(), QLatin1String(c.publicOn ? "1" : "0"));
        EXPECT_EQ(out.value(QStringLiteral("IsFriend")).toString(), QLatin1String(c.friendOut));
        EXPECT_EQ(out.value(QStringLiteral("IsFamily")).toString(), QLatin1String(c.familyOut));
        EXPECT_EQ(out.value(QStringLiteral("flickrPhotosetName")).toString(), QStringLiteral("Trip"));
        EXPECT_FALSE(out.contains(QStringLiteral("SafetyLevel")));   // none given, none sent
    }
}

TEST(FlickrProperties, TheAdvancedSheetShowsAndHandsBackTheCodes)
{
    struct Answer {
        int calls = 0;
        bool changes = false;
        QString safety, content, hidden;
        bool photoset = false;
    } answer;
    const auto target = [&answer](bool changes, const QString &s, const QString &c, const QString &h, bool p) {
        ++answer.calls;
        // The assignment replaces the whole struct, so the count just raised is carried over by
        // hand; otherwise it would fall back to zero.
        answer = {answer.calls, changes, s, c, h, p};
    };
    // The codes select the entries: safety "2" shows Moderate, content "3" shows Other and hidden
    // "2" ticks the box. OK without any edit must hand the same codes back.
    auto *sheet = new RVFlickrAdvancedOptionsController(nullptr, QStringLiteral("2"), QStringLiteral("3"),
                                                        QStringLiteral("2"), true, target);
    EXPECT_EQ(sheet->safetyPopupButton()->currentText(), QStringLiteral("Moderate"));
    EXPECT_EQ(sheet->contentPopupButton()->currentText(), QStringLiteral("Other"));
    EXPECT_TRUE(sheet->hideCheckbox()->isChecked());
    sheet->onOK();
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.changes);
    EXPECT_EQ(answer.safety, QStringLiteral("2"));
    EXPECT_EQ(answer.content, QStringLiteral("3"));
    EXPECT_EQ(answer.hidden, QStringLiteral("2"));
    EXPECT_TRUE(answer.photoset);
    // The sheet has no parent and closing it does not delete it, so the test does.
    delete sheet;

    // Cancel (or Escape) tells the target once, without changes; the controller keeps its codes.
    RVFlickrChangeController controller(flickrStrings());
    controller.setDeviceSettings({{QStringLiteral("SafetyLevel"), QStringLiteral("1")}});
    sheet = new RVFlickrAdvancedOptionsController(nullptr, QStringLiteral("9"), QString(), QString(), false, target);
    sheet->hideCheckbox()->setChecked(false);
    sheet->reject();
    // One call from OK and one from the cancel. The flag below was true after OK, so finding it
    // false shows that this call set it.
    EXPECT_EQ(answer.calls, 2);
    EXPECT_FALSE(answer.changes);
    delete sheet;
    // Calls the controller directly, as a closing sheet would. With false the "3" is ignored and
    // "1" stays; with true, below, the same "3" is taken over.
    controller.flickrAdvancedOptionsWillCloseWithChanges(false, QStringLiteral("3"), QString(), QString(), true);
    EXPECT_EQ(controller.safetyLevel(), QStringLiteral("1"));
    controller.flickrAdvancedOptionsWillCloseWithChanges(true, QStringLiteral("3"), QString(), QStringLiteral("2"), true);
    EXPECT_EQ(controller.safetyLevel(), QStringLiteral("3"));
    EXPECT_EQ(controller.isHidden(), QStringLiteral("2"));
    EXPECT_TRUE(controller.createPhotoset());
}

} // namespace
