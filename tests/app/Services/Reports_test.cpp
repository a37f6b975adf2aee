// Diagnostic reports: the text (plans masked, log tails), the form body, the endpoint rule, the
// post against a loopback HTTPS stand-in, saving without ever overwriting, and the feedback
// window keeping the user's message when nothing could be sent or saved.
#include "app/Panels/Services/RVFeedbackPanelController.h"
#include "app/Panels/Services/RVReportController.h"
#include "app/Utils/Services/RVReportGenerator.h"
#include "platform/logging/RVLogger.h"
#include "tests/support/BusTestSupport.h"
#include "tests/support/DaemonSession.h"
#include "tests/support/ReportEndpointServer.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

using BusTestSupport::waitUntil;

namespace {

// Looks through the live top-level widgets and returns the first visible message box whose object
// name matches, or null when there is none. Hidden boxes are passed over, so a box that was
// dismissed but not yet deleted does not count as open.
QMessageBox *openBox(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->objectName() == QLatin1String(name))
            return box;
    return nullptr;
}

// Ends every visible message box with result 0, as if none of its buttons had been chosen, then
// lets the event loop run so that the code that opened them can react. Tests call it before they
// look for another box or finish, since a box left open would be found by a later openBox().
void closeBoxes()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            box->done(0);
    BusTestSupport::spin(50);
}

// Creates missing parent folders first, because opening a file for writing does not make them. The
// QFile closes on return, so the data is on disk when the caller goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE in a helper returns from the helper only; the calling test is marked as failed
    // but keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A plan with secrets at two depths and in two types: Password is a byte array at the top, the
// others are strings inside DeviceInfo under keys in a different case. Masking therefore has to
// descend into nested dictionaries and cannot look at strings alone. Name is the harmless value
// that must still appear in the report.
RVDictionary planWithSecrets()
{
    return RVDictionary{
        {QStringLiteral("id"), QStringLiteral("P1")},
        {QStringLiteral("Name"), QStringLiteral("Photos")},
        {QStringLiteral("Password"), QByteArray("plan-secret-1")},
        {QStringLiteral("DeviceInfo"),
         RVDictionary{{QStringLiteral("classId"), QStringLiteral("98462C7D-6E7D-4F8A-BE00-99EA3971A980")},
                      {QStringLiteral("userName"), QStringLiteral("alice-account")},
                      {QStringLiteral("password"), QStringLiteral("share-secret-2")},
                      {QStringLiteral("email"), QStringLiteral("alice@example.org")},
                      {QStringLiteral("flickrToken"), QStringLiteral("token-secret-3")},
                      {QStringLiteral("mountPath"), QStringLiteral("/media/share")}}}};
}

TEST(Reports, TheReportTextMasksEverySecretOfThePlanAndKeepsItsLines)
{
    const RVReportGenerator withMessage(QStringLiteral("It stopped"), QStringLiteral("Nothing moves"),
                                        QStringLiteral("me@example.org"), planWithSecrets(), RVReportGenerator::Feedback);
    const QString report = withMessage.createReport();
    // The search runs over the whole report and not just the plan section, so a secret that leaks
    // through another line is caught as well.
    for (const char *secret : {"plan-secret-1", "share-secret-2", "alice-account", "alice@example.org", "token-secret-3"})
        EXPECT_FALSE(report.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(report.contains(QStringLiteral("Photos")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("Subject: It stopped\nMessage: Nothing moves\n")));
    // Gathers the text before the first ": " of each line that does not begin with a blank, so
    // "Subject: It stopped" gives "Subject". Indented lines are section headers or nested content
    // and are left out.
    QStringList names;
    for (const QString &line : report.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral(": ")) && !line.startsWith(QLatin1Char(' ')))
            names.append(line.section(QStringLiteral(": "), 0, 0));
    const QStringList expected{QStringLiteral("Subject"), QStringLiteral("Message"), QStringLiteral("Product Name"),
                               QStringLiteral("Product Version"), QStringLiteral("Build Type"), QStringLiteral("Build Version"),
                               QStringLiteral("OSVersion"), QStringLiteral("Machine Type"), QStringLiteral("Processor Type"),
                               QStringLiteral("Number Of Processors"), QStringLiteral("Mounted Volumes"),
                               QStringLiteral("Backup Plans")};
    // Checks presence only. Further lines or another order do not fail the test, but renaming or
    // dropping one of these fields does.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(names.contains(expected[i])) << qPrintable(expected[i]);
    // An empty message leaves its line out.
    const RVReportGenerator config(QString(), QString(), QString(), planWithSecrets(), RVReportGenerator::Configuration);
    // The line feed in front ties the match to the start of a line, so the same words in the
    // middle of some other line do not count.
    EXPECT_FALSE(config.createReport().contains(QStringLiteral("\nMessage: ")));
}

TEST(Reports, TheApplicationsOwnLogIsInTheReport)
{
    TestSupport::TemporaryFolder logs;
    // Points the process-wide logger at the temporary folder, so the report picks up a log that
    // belongs to this test. It has to come before getLogger() is asked for its path.
    RVLoggerCfg::initLogger(QStringLiteral("SorvaneTest"), logs.path(), false);
    const QString path = RVLoggerCfg::getLogger().logFilePath();
    ASSERT_FALSE(path.isEmpty());
    // The odd wording makes the line unique; finding it in the report proves that this very file
    // was read after the line was written.
    RVLOG_ERROR(QStringLiteral("a line only this test writes 7d1f"));
    const RVReportGenerator generator(QStringLiteral("s"), QStringLiteral("m"), QString(), planWithSecrets(),
                                      RVReportGenerator::Feedback);
    const QString report = generator.createReport();
    EXPECT_TRUE(report.contains(QStringLiteral("    Ravlo Backup log\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("a line only this test writes 7d1f")));
    // The logger outlives this test while the folder does not, so the log file is closed before
    // the folder is removed at the end of the scope.
    RVLoggerCfg::getLogger().close();
}

TEST(Reports, FileSectionsAreTailsOfAtMostOneMebibyte)
{
    TestSupport::TemporaryFolder folder;
    // 3 MB whose last mebibyte starts inside a two-byte character.
    QByteArray big(3 * 1024 * 1024, 'a');
    // Index of the first byte that belongs to the tail. With a tail of 1048576 bytes it is 3145728
    // - 1048576 = 2097152.
    const qsizetype cut = big.size() - RVReportGenerator::kTailBytes;
    // The lead byte 0xC3 lands just before the tail and the continuation byte 0xA9 is its first
    // byte. A reader that simply decodes from the cut would start with half a character.
    big[cut - 1] = char(0xC3);
    big[cut] = char(0xA9); // "é" split by the cut
    // Replaces four bytes by four, so the file keeps its size and the cut stays where it was
    // computed.
    big.replace(big.size() - 4, 4, "END\n");
    writeFile(folder.filePath(QStringLiteral("big.log")), big);
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this file has damage in its middle
    // and not just at a cut.
    writeFile(folder.filePath(QStringLiteral("bad.log")), QByteArray("ok \xff\xfe bytes\n"));

    QString report;
    RVReportGenerator::appendFile(report, folder.filePath(QStringLiteral("missing.log")), QStringLiteral("Missing"),
                                  RVReportGenerator::kTailBytes);
    EXPECT_TRUE(report.isEmpty()) << "a missing file leaves out its section, header included";
    RVReportGenerator::appendFile(report, folder.filePath(QStringLiteral("big.log")), QStringLiteral("Ravlod log"),
                                  RVReportGenerator::kTailBytes);
    ASSERT_TRUE(report.startsWith(QStringLiteral("   Ravlod log\n")));
    const QString body = report.mid(QStringLiteral("   Ravlod log\n").size());
    // The rest of the tail is ASCII, one character for each byte, so byte and character counts can
    // be compared: the tail less the skipped 0xA9 plus the added line feed gives kTailBytes again.
    EXPECT_EQ(body.size(), RVReportGenerator::kTailBytes - 1 + 1) << "one continuation byte dropped, a line feed added";
    // A replacement character here would mean that the orphaned continuation byte had been decoded
    // instead of skipped.
    EXPECT_FALSE(body.contains(QChar(0xFFFD)));
    // The file ends in a line feed of its own and appendFile() adds another, hence the two at the
    // end.
    EXPECT_TRUE(body.endsWith(QStringLiteral("END\n\n")));
    QString bad;
    RVReportGenerator::appendFile(bad, folder.filePath(QStringLiteral("bad.log")), QStringLiteral("x"), 1024);
    // Damage inside the text is replaced and not cut off: the replacement character shows up, and
    // the words after the bad bytes are still there.
    EXPECT_TRUE(bad.contains(QChar(0xFFFD)));
    EXPECT_TRUE(bad.contains(QStringLiteral(" bytes")));
}

// The application run as root for a user (sudo, pkexec) reports only what that user may read:
// the daemon's log, root's alone, holds every user's paths.
TEST(Reports, AReportMadeAsRootForAUserHoldsOnlyWhatTheUserMayRead)
{
    if (!TestSupport::runningAsRoot())
        GTEST_SKIP() << "needs root to read files a user may not";
    const auto user = TestSupport::testAccount("ravlotest");
    // The account's uid is needed below, so the test stops here when the machine has no such
    // account.
    ASSERT_TRUE(user);
    // The folder is opened to 0755 so that the modes of the two files alone decide what is
    // readable. Without search permission on the folder the user could not reach open.log either,
    // and the second expectation would fail for the wrong reason.
    TestSupport::TemporaryFolder folder;
    ::chmod(QFile::encodeName(folder.path()).constData(), 0755);
    writeFile(folder.filePath(QStringLiteral("daemon.log")), "every user's paths\n");
    writeFile(folder.filePath(QStringLiteral("open.log")), "open lines\n");
    ::chmod(QFile::encodeName(folder.filePath(QStringLiteral("daemon.log"))).constData(), 0600);
    ::chmod(QFile::encodeName(folder.filePath(QStringLiteral("open.log"))).constData(), 0644);
    // Remembered so that the variable can be put back at the end; a null value stands for a
    // variable that was not set.
    const QByteArray sudoBefore = qgetenv("SUDO_UID");
    // The process is root in both cases and only SUDO_UID differs. Unset, the 0600 file is shown.
    // Set to the account's uid, that file must vanish from the report while the 0644 one stays,
    // although root itself could open both.
    const struct {
        QByteArray sudoUid;
        bool daemonLogShown;
    } cases[] = {{QByteArray(), true}, {QByteArray::number(user->uid), false}};
    for (const auto &c : cases) {
        // The empty entry means that the variable is absent, which is not the same as present with
        // an empty value.
        if (c.sudoUid.isEmpty())
            qunsetenv("SUDO_UID");
        else
            qputenv("SUDO_UID", c.sudoUid);
        QString report;
        RVReportGenerator::appendFile(report, folder.filePath(QStringLiteral("daemon.log")), QStringLiteral("Ravlod log"), 1024);
        RVReportGenerator::appendFile(report, folder.filePath(QStringLiteral("open.log")), QStringLiteral("Open"), 1024);
        EXPECT_EQ(report.contains(QStringLiteral("every user's paths")), c.daemonLogShown) << c.sudoUid.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("open lines"))) << c.sudoUid.toStdString();
    }
    if (sudoBefore.isNull())
        qunsetenv("SUDO_UID");
    else
        qputenv("SUDO_UID", sudoBefore);
}

TEST(Reports, TheFormBodyCarriesTheFieldsInOrder)
{
    struct Case {
        int kind;
        QString message;
        bool configDescription;
    };
    // One case for each way to fill Description: a configuration report has no message and gets a
    // generated text, while feedback sends the user's own words. The message holds "&" and "=",
    // the two characters that separate fields in a form body.
    for (const Case &c : {Case{RVReportGenerator::Configuration, QString(), true},
                          Case{RVReportGenerator::Feedback, QStringLiteral("It & broke = badly"), false}}) {
        const RVReportGenerator generator(QStringLiteral("s"), c.message, QStringLiteral("me@example.org"), {}, c.kind);
        // The extra text carries a line feed and an "&" too. Left unescaped, that "&" would add
        // another pair and the list of names below would no longer match.
        const QString body = QString::fromUtf8(generator.formBody(QStringLiteral("Line: 1\nLine: 2&3")));
        QStringList names;
        for (const QString &pair : body.split(QLatin1Char('&')))
            names.append(pair.section(QLatin1Char('='), 0, 0));
        // Compares the whole list, so a missing, additional or moved field fails. Splitting at the
        // raw "&" works because one inside a value has to be written as %26.
        EXPECT_EQ(names, (QStringList{QStringLiteral("Description"), QStringLiteral("Extra"), QStringLiteral("Email"),
                                      QStringLiteral("ForceNewBugs"), QStringLiteral("ScoutUserName"),
                                      QStringLiteral("ScoutProject"), QStringLiteral("ScoutArea")}));
        // Form encoding: "+" for blanks, CR LF for line ends.
        const QUrlQuery query(QString(body).replace(QLatin1Char('+'), QStringLiteral("%20")));
        // QUrlQuery leaves "+" alone, which is why the blanks were turned into %20 first; a real
        // plus sign travels as %2B and is not touched by that. FullyDecoded is needed to get
        // characters such as "&" back.
        const QString description = query.queryItemValue(QStringLiteral("Description"), QUrl::FullyDecoded);
        // The generated text is "Config " and 36 hexadecimal digits or dashes, the length of a
        // UUID without braces: 32 digits and 4 dashes. The value differs from report to report, so
        // only its shape is checked.
        if (c.configDescription)
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Config [0-9A-Fa-f-]{36}$")).match(description).hasMatch())
                << qPrintable(description);
        else
            EXPECT_EQ(description, c.message);
        // Line ends come back as CR LF and are folded to a line feed before the comparison with
        // the text that was passed in.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("Extra"), QUrl::FullyDecoded).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                  QStringLiteral("Line: 1\nLine: 2&3"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("ForceNewBugs")), QStringLiteral("0"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("ScoutUserName")), QStringLiteral("AutoBug"));
    }
}

TEST(Reports, OnlyAnHttpsEndpointIsUsed)
{
    struct Case {
        const char *configured;
        bool used;
    };
    // The refused addresses fail for different reasons: nothing configured, the wrong scheme
    // twice, and the right scheme without a host.
    for (const Case &c : {Case{"", false}, Case{"http://reports.example.net/submit", false},
                          Case{"ftp://reports.example.net/", false}, Case{"https:///nohost", false},
                          Case{"https://reports.example.net/submit", true}}) {
        // The address changes between calls in one process, so reportEndpoint() has to read the
        // variable on each call and must not cache it.
        qputenv("RAVLO_REPORT_URL", c.configured);
        QString why;
        EXPECT_EQ(!RVReportGenerator::reportEndpoint(&why).isEmpty(), c.used) << c.configured;
        // Having no address configured is a normal state and needs no explanation; an address that
        // was given but refused must come with a reason.
        if (!c.used && *c.configured)
            EXPECT_FALSE(why.isEmpty()) << c.configured;
    }
    qunsetenv("RAVLO_REPORT_URL");
}

TEST(Reports, ASaveNeverOverwritesAndNumbersTheDaysReports)
{
    TestSupport::TemporaryFolder folder;
    // A fixed day makes the file names predictable; saveReport() takes the date as an argument, so
    // the clock plays no part here.
    const QDate day(2026, 3, 5);
    QString error;
    const QString first = RVReportGenerator::saveReport(QStringLiteral("one"), folder.path(), day, &error);
    EXPECT_EQ(first, folder.filePath(QStringLiteral("Ravlo-2026-03-05.txt")));
    // A link planted on the next name is not followed and not replaced.
    const QString target = folder.filePath(QStringLiteral("target"));
    writeFile(target, "keep");
    // The link occupies the name that the next save would take. Opening it for writing would
    // truncate the target, so the save has to treat the name as used and move on to "(2)".
    ASSERT_TRUE(QFile::link(target, folder.filePath(QStringLiteral("Ravlo-2026-03-05(1).txt"))));
    const QString third = RVReportGenerator::saveReport(QStringLiteral("three"), folder.path(), day, &error);
    EXPECT_EQ(third, folder.filePath(QStringLiteral("Ravlo-2026-03-05(2).txt")));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The unchanged content shows that nothing was written through the link.
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    QFile one(first);
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(one.readAll(), QByteArray("one"));
    // A folder that does not exist: no file, an error.
    EXPECT_TRUE(RVReportGenerator::saveReport(QStringLiteral("x"), folder.filePath(QStringLiteral("none/deeper")), day, &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// The loopback HTTPS endpoint, with the test CA trusted.
class ReportEndpoint : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the endpoint is stopped even when a test ends early.
    void TearDown() override { m_endpoint.stop(); }
    QString start(const char *mode) { return m_endpoint.start(mode); }
    // Joins the bodies received so far, so one contains() searches them all.
    QByteArray posted() const { return m_endpoint.posts().join('\n'); }

    // Has to be declared before m_endpoint, whose initializer uses its path. Destruction runs the
    // other way round, so the folder outlasts the server that works in it.
    TestSupport::TemporaryFolder m_folder;
    TestSupport::ReportEndpointServer m_endpoint{m_folder.path()};
};

TEST_F(ReportEndpoint, SuccessIsSentAndAnyOtherAnswerIsAFailure)
{
    const QString url = start("success");
    ASSERT_FALSE(url.isEmpty());
    const RVReportGenerator generator(QStringLiteral("s"), QStringLiteral("hello"), QString(), {}, RVReportGenerator::Feedback);
    const QByteArray body = generator.formBody(QStringLiteral("report"));
    EXPECT_EQ(RVReportGenerator::postSync(url, body, 20).status, RVReportGenerator::PostResult::Sent);
    // The status alone would only prove that an answer came; this shows that the body arrived at
    // the server.
    EXPECT_TRUE(posted().contains("Description=hello"));
    // The same server without the CA trusted: the certificate check refuses it.
    qunsetenv("RAVLO_TLS_CA_FILE");
    // URL, body and server are those of the post that has just succeeded, so the missing CA is the
    // only thing that can make this one fail.
    const auto untrusted = RVReportGenerator::postSync(url, body, 20);
    EXPECT_EQ(untrusted.status, RVReportGenerator::PostResult::Failed);
    m_endpoint.stop();

    const QString html = start("html");
    const auto page = RVReportGenerator::postSync(html, body, 20);
    EXPECT_EQ(page.status, RVReportGenerator::PostResult::Failed);
    // The reason has to name the kind of answer. That tells this failure from a certificate or
    // connection error, which would also give Failed.
    EXPECT_TRUE(page.reason.contains(QStringLiteral("html"))) << qPrintable(page.reason);
}

TEST_F(ReportEndpoint, AStalledServerTimesOutAndTheFeedbackIsSavedWithTheWindowNeverBlocked)
{
    const QString url = start("stall");
    ASSERT_FALSE(url.isEmpty());
    // postSync() blocks the calling thread, so the limit is kept short; the server accepts the
    // post in this mode but does not finish it.
    const auto stalled = RVReportGenerator::postSync(url, "x=1", 2);
    EXPECT_EQ(stalled.status, RVReportGenerator::PostResult::Failed);
    m_endpoint.stop();

    // The window: sending runs in the background; a failure saves the report and closes.
    qputenv("RAVLO_REPORT_URL", start("html").toUtf8());
    // This deletes the Desktop folder below the current HOME with all its content, so the test
    // must run with a home folder of its own. It starts empty so that the saved report can be
    // counted below.
    const QString desktop = QDir::homePath() + QStringLiteral("/Desktop");
    QDir(desktop).removeRecursively();
    QDir().mkpath(desktop);
    RVFeedbackPanelController *panel = RVFeedbackPanelController::displayFeedbackPanel();
    // The window may delete itself when it closes. The guard turns null then, and the wait below
    // accepts either a deleted or a hidden window.
    QPointer<RVFeedbackPanelController> guard(panel);
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Send"));
    panel->subjectTextField()->setText(QStringLiteral("Slow"));
    panel->messageTextView()->setPlainText(QStringLiteral("It takes ages"));
    panel->onSend();
    // onSend() must return while the post is still under way. The disabled button keeps a second
    // click from starting another post meanwhile.
    EXPECT_TRUE(panel->isSending());
    EXPECT_FALSE(panel->sendButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }, 30000));
    EXPECT_TRUE(waitUntil([] { return openBox("feedbackSaved") != nullptr; }));
    const QStringList saved = QDir(desktop).entryList(QDir::Files);
    // Exactly one file: the failure is saved once. The assertion also protects the call to first()
    // below, which needs a non-empty list.
    ASSERT_EQ(saved.size(), 1);
    QFile file(desktop + QLatin1Char('/') + saved.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Message: It takes ages"));
    closeBoxes();
}

TEST(FeedbackWindow, MissingFieldsAreToldAndAFailedSaveKeepsTheMessage)
{
    qunsetenv("RAVLO_REPORT_URL");
    RVFeedbackPanelController *panel = RVFeedbackPanelController::displayFeedbackPanel();
    QPointer<RVFeedbackPanelController> guard(panel);
    // With no address the window offers to save.
    EXPECT_EQ(panel->sendButton()->text(), QStringLiteral("Save Report"));
    struct Case {
        const char *subject;
        const char *message;
        const char *alert;
    };
    // A message of blanks and line ends counts as missing, so it is judged after trimming. Each
    // case leaves the other field filled, so that one alert is the only one to expect.
    for (const Case &c : {Case{"", "text", "subjectMissing"}, Case{"Subject", "  \n", "messageMissing"}}) {
        panel->subjectTextField()->setText(QString::fromLatin1(c.subject));
        panel->messageTextView()->setPlainText(QString::fromLatin1(c.message));
        panel->onSend();
        EXPECT_NE(openBox(c.alert), nullptr) << c.alert;
        closeBoxes();
        // A refused send leaves the window open, and the loop goes on to use the same panel.
        EXPECT_TRUE(panel->isVisible());
    }
    // The preview shows the report being sent, with the message.
    panel->subjectTextField()->setText(QStringLiteral("Help"));
    panel->messageTextView()->setPlainText(QStringLiteral("My words must survive"));
    panel->onConfigurationReport();
    // The preview is looked up as a child of the panel; no name is given, so the type alone
    // identifies it.
    RVReportController *preview = panel->findChild<RVReportController *>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->reportTextView()->toPlainText().contains(QStringLiteral("Message: My words must survive")));
    preview->closeWindow();

    // The desktop is a file, the home folder is gone: nothing can be saved; the window stays
    // open with everything typed.
    const QString home = QDir::homePath();
    // QDir::homePath() follows HOME, so with this value neither the home folder nor a desktop
    // below it exists. The true path is kept for the restore.
    const QString otherHome = home + QStringLiteral("-gone");
    qputenv("HOME", otherHome.toUtf8());
    panel->onSend();
    EXPECT_TRUE(waitUntil([] { return openBox("feedbackNotSaved") != nullptr; }));
    // Checked before the raw pointer is used again, since a window that had closed might already
    // be deleted.
    ASSERT_TRUE(guard);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->getMessage(), QStringLiteral("My words must survive"));
    EXPECT_TRUE(panel->savedReportPath().isEmpty());
    closeBoxes();
    // Restored before the next onSend(), which has to find a folder to write to, and for the tests
    // that run later in the same process.
    qputenv("HOME", home.toUtf8());
    // Saved now: the window closes.
    panel->onSend();
    EXPECT_TRUE(waitUntil([&] { return !guard || !guard->isVisible(); }));
    closeBoxes();
}

} // namespace
