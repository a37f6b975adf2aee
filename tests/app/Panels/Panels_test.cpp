// The password panel, the preferences window and the alerts, as a user meets them (offscreen).
#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonEvents.h"
#include "app/Core/RVDaemonProxy.h"
#include "app/Panels/RVMainController.h"
#include "app/Panels/RVPasswordPanelController.h"
#include "app/Panels/RVPreferencesPanelController.h"
#include "kit/Utils/RVDaemonNotificationsDispatcher.h"
#include "tests/app/support/AppDaemon.h"
#include "app/Utils/RVApplicationSupport.h"
#include "tests/support/BusTestSupport.h"
#include "uikit/RVAlertSheet.h"
#include "uikit/RVStringsTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using BusTestSupport::waitUntil;

// Drives the password sheet, the preferences window and the main window's alerts through their own
// widgets, and judges them by what they show or hand back. Closed panels delete themselves, so the
// tests hold them in a QPointer and wait for it to become null. What the daemon causes comes later
// and is waited for, while callbacks and directly dispatched notices are checked at once. The
// daemon session and the installed texts are shared by the whole process, so the test that sets
// them up also ends them.
TEST(PasswordPanel, OnlyEqualPasswordsGiveTheirDigest)
{
    QWidget parent;
    parent.show();
    struct Answer { bool called = false; bool changes = false; QByteArray digest; } answer;
    QPointer<RVPasswordPanelController> panel = RVPasswordPanelController::passwordPanelOnWindow(
        &parent, [&](bool changes, const QByteArray &digest) { answer = {true, changes, digest}; });
    EXPECT_TRUE(panel->isSheet());

    // Two empty fields are equal, so comparing them is not enough: they get an alert of their own.
    // The other rows show that the comparison is exact, as neither a trailing space nor a
    // different case is forgiven.
    const struct { const char *enter; const char *confirm; const char *alert; } refused[] = {
        {"", "", "You must type a password"},
        {"secret", "", "Password mismatch"},
        {"secret", "secret ", "Password mismatch"},
        {"secret", "Secret", "Password mismatch"},
    };
    for (const auto &r : refused) {
        panel->enterPasswordField()->setText(QString::fromUtf8(r.enter));
        panel->confirmPasswordField()->setText(QString::fromUtf8(r.confirm));
        panel->onOk();
        QMessageBox *alert = panel->alert();
        ASSERT_NE(alert, nullptr) << r.confirm;
        EXPECT_EQ(alert->text(), QString::fromLatin1(r.alert));
        // The alert is dismissed and its events run before the next pair is typed. A refusal
        // neither calls the callback nor closes the panel, so the same panel serves all four rows.
        alert->button(QMessageBox::Ok)->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(answer.called);
        EXPECT_FALSE(panel.isNull());
    }

    // The spy has to exist before onOk(), which emits the signal before it returns: the count is
    // read with no wait in between. Only the deletion of the panel comes later.
    QSignalSpy closed(panel.data(), &RVPasswordPanelController::passwordPanelDidClose);
    // The accented letter fixes the encoding that is hashed: these six characters are seven bytes
    // in UTF-8, so a digest of their Latin-1 form would differ.
    panel->enterPasswordField()->setText(QStringLiteral("s\u00e9cret"));
    panel->confirmPasswordField()->setText(QStringLiteral("s\u00e9cret"));
    panel->onOk();
    ASSERT_TRUE(answer.called);
    EXPECT_TRUE(answer.changes);
    EXPECT_EQ(answer.digest, QCryptographicHash::hash(QStringLiteral("s\u00e9cret").toUtf8(), QCryptographicHash::Sha256));
    EXPECT_EQ(closed.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return panel.isNull(); }));

    // Cancel: no digest, no did-close.
    answer = {};
    // The panel also works without a parent window. Cancel still calls the callback, with changes
    // false, so a caller gets an answer either way; the cleared answer above keeps the first half
    // from passing for this one.
    panel = RVPasswordPanelController::passwordPanelOnWindow(nullptr, [&](bool c, const QByteArray &d) { answer = {true, c, d}; });
    panel->enterPasswordField()->setText(QStringLiteral("abc"));
    QSignalSpy closed2(panel.data(), &RVPasswordPanelController::passwordPanelDidClose);
    panel->onCancel();
    EXPECT_TRUE(answer.called);
    EXPECT_FALSE(answer.changes);
    EXPECT_TRUE(answer.digest.isEmpty());
    EXPECT_EQ(closed2.count(), 0);
}

TEST(Preferences, TheAutoDeleteSwitchShowsWhatTheDaemonConfirmed)
{
    RVDaemonProxy::sharedInstance().setReconnectInterval(200);
    ASSERT_EQ(AppTest::session().startDaemon(), QString());
    RVDaemonProxy::sharedInstance().tryConnect();
    ASSERT_TRUE(waitUntil([] { return RVDaemonProxy::sharedInstance().isConnected(); }, 10000));

    QPointer<RVPreferencesPanelController> prefs = RVPreferencesPanelController::preferencesPanelController();
    // While the panel is open, asking for it again gives the same object, not a second window.
    EXPECT_EQ(RVPreferencesPanelController::preferencesPanelController(), prefs.data());
    QCheckBox *autoDelete = prefs->autoDeleteSwitch();
    ASSERT_TRUE(waitUntil([&] { return autoDelete->isEnabled(); }, 10000));
    // Read only once the switch is enabled, which needs the daemon's settings. The test takes
    // whichever value it finds and later compares with its opposite, so it does not depend on the
    // stored setting.
    const bool before = autoDelete->isChecked();
    EXPECT_TRUE(prefs->ravlodLogLevelButton()->isEnabled());
    EXPECT_EQ(prefs->startStopRavlodButton()->text(), QStringLiteral("Stop Background Service"));

    // A click: the switch stays as it was until the daemon confirms, then shows the new value,
    // read back from the daemon.
    autoDelete->click();
    // No events have run since the click, so no answer can have been handled yet.
    EXPECT_EQ(autoDelete->isChecked(), before);
    ASSERT_TRUE(waitUntil([&] { return autoDelete->isChecked() != before && autoDelete->isEnabled(); }, 10000));
    // Asks the daemon itself, so the new value is proved apart from what the switch shows.
    const RVDictionary settings = RVDaemonProxy::sharedInstance().queryGlobalSettings();
    EXPECT_EQ(PlistValue::toBool(settings.value(QStringLiteral("Autodelete"))), !before);

    // The daemon's notice sets the switch; another user's notice does not.
    auto notice = [](quint32 uid, bool on) {
        // Goes straight into this process's dispatcher, not over the bus, so the switch can be
        // checked right after the call.
        RVDaemonNotificationsDispatcher::sharedInstance().dispatchNotification(
            {{QStringLiteral("selector"), QStringLiteral("globalSettingsUpdatedNotification:")},
             {QStringLiteral("param1"), RVDictionary{{QStringLiteral("Uid"), QVariant::fromValue(uid)},
                                                     {QStringLiteral("Autodelete"), on}}}});
    };
    // The foreign notice carries the value the switch does not show, or ignoring it would prove
    // nothing. With before false, the click made it true, this false is ignored, and the same
    // false under the user's own id then clears it.
    notice(::getuid() + 1, before);
    EXPECT_EQ(autoDelete->isChecked(), !before);
    notice(::getuid(), before);
    EXPECT_EQ(autoDelete->isChecked(), before);

    // The daemon leaves: nothing can be changed until it is back.
    AppTest::session().killDaemon();
    ASSERT_TRUE(waitUntil([&] { return !autoDelete->isEnabled(); }, 10000));
    EXPECT_FALSE(prefs->ravlodLogLevelButton()->isEnabled());
    EXPECT_EQ(prefs->startStopRavlodButton()->text(), QStringLiteral("Restart Background Service"));
    prefs->close();
}

TEST(Preferences, LevelTexts)
{
    // Numbers outside the table are not rounded to a neighbour: 7 does not become Debug, it reads
    // Error like 45. Unknown words fall back the same way, "Loud" giving 40.
    const struct { int level; const char *text; } levels[] = {
        {10, "Debug"}, {20, "Info"}, {30, "Warning"}, {40, "Error"}, {50, "Fatal"}, {7, "Error"}, {45, "Error"}};
    for (const auto &l : levels)
        EXPECT_EQ(RVPreferencesPanelController::levelToString(l.level), QString::fromLatin1(l.text));
    EXPECT_EQ(RVPreferencesPanelController::stringToLevel(QStringLiteral("Warning")), 30);
    EXPECT_EQ(RVPreferencesPanelController::stringToLevel(QStringLiteral("Loud")), 40);
}

// One name for the user, in the words of this desktop: with the application's own texts, as the
// program installs them, the alerts carry "Ravlo Backup" as their title and none names another
// product; the preferences speak of the panel's tray, not of a menu bar.
TEST(OneName, AlertsAndPreferencesSpeakAsTheApplication)
{
    RVStringsTable::setMainResourceFolder(RVApplicationSupport::resourceFolder());
    RVAppStrings::setLookup([](const QString &key) { return RVLocalizedString(key); });

    // A panel made before the texts were installed goes first.
    QPointer<RVPreferencesPanelController> earlier = RVPreferencesPanelController::preferencesPanelController();
    earlier->close();
    // deleteLater() takes effect only when its event is delivered, so it is sent here by hand.
    // Were the old panel still alive, the next call could return it with its old texts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntil([&] { return earlier.isNull(); }, 5000));
    QPointer<RVPreferencesPanelController> prefs = RVPreferencesPanelController::preferencesPanelController();
    const QString hide = prefs->hideStatusItemSwitch()->text();
    EXPECT_FALSE(hide.contains(QLatin1String("menu bar"))) << hide.toStdString();
    EXPECT_TRUE(hide.contains(QLatin1String("tray"))) << hide.toStdString();
    prefs->close();

    RVMainController window;
    window.show();
    auto alert = [](const char *name) -> QMessageBox * {
        QMessageBox *box = nullptr;
        // Looks again until a visible box of that name turns up; after the time limit the result
        // is null, and the caller's assertion names the missing box.
        waitUntil([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->objectName() == QLatin1String(name))
                    box = b;
            return box != nullptr;
        }, 5000);
        return box;
    };
    // The window must exist by now, as a signal is not kept for later receivers. None of the three
    // calls waits for a click, so all boxes are open together and are told apart by object name. A
    // plan id the window does not know still gets its result alert.
    Q_EMIT RVDaemonEvents::sharedInstance().incompatibleBackupPlansNotification();
    window.showVerificationResult(QStringLiteral("no-such-plan"), 3);
    RVAlertSheet::show(&window, QStringLiteral("Something happened."), QStringLiteral("Details."), QStringLiteral("OK"));
    for (const char *name : {"incompatiblePlans", "verificationResult", "RVAlertSheet"}) {
        QMessageBox *box = alert(name);
        ASSERT_TRUE(box) << name;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Ravlo Backup")) << name;
        for (const QString &said : {box->text(), box->informativeText()})
            for (const char *other : {"Stashwell", "Sorvane", "Mac"})
                EXPECT_FALSE(said.contains(QLatin1String(other))) << name << ": " << said.toStdString();
        box->done(0);
    }

    // Both settings outlive this test, so they are emptied again for whatever runs next in the
    // process.
    RVAppStrings::setLookup({});
    RVStringsTable::setMainResourceFolder(QString());
}
