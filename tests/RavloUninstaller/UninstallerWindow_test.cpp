/*
 * Runs the uninstaller's window through a table of outcomes, with a shell script in place of the
 * privileged program. Each row opens a new window, continues once, waits for the run to finish and
 * compares the tab, verdict, listed lines and opened page with the row. Rows that end on the
 * finish tab continue once more, which must hide the window. One URL catcher serves the whole
 * table, so it is emptied at the start of each row.
 */
#include "RavloUninstaller/RVUninstallerController.h"

#include "tests/RavloUninstaller/UrlCatcher.h"
#include "tests/support/BusTestSupport.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

struct WindowRun {
    const char *what;
    const char *script; // stands in for "pkexec SorvaneUninstaller"; gets "-uninstall" [...] as $@
    int keep;
    const char *tab;
    // Read together with tab: the two authorization rows expect true although nothing was removed,
    // because the window goes back to the introduction instead of reporting a failure.
    bool ok;
    QStringList lines;
    bool landing;
};

} // namespace

TEST(UninstallerWindow, ShowsEachStepAndTellsSuccessFromFailure)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "handle");
    const WindowRun runs[] = {
        {"every step succeeded", "printf 'ok\\tStop the background service\\nok\\tRemove the installed files\\n'; exit 0", 0,
         "finishUp", true, {QStringLiteral("Stop the background service"), QStringLiteral("Remove the installed files")}, true},
        {"a step failed", "printf 'failed\\tStop the background service: refused\\nkept\\tKeep the plans: service running\\n'; exit 1", 0,
         "finishUp", false, {QStringLiteral("Stop the background service: refused"), QStringLiteral("Keep the plans: service running")}, false},
        {"the switches reach the run", "printf 'ok\\t%s\\n' \"$*\"; exit 0", 1, "finishUp", true,
         {QStringLiteral("-uninstall -keepExistingBackupPlans")}, true},
        {"not root", "echo 'We are not running as root!'; exit 255", 0, "finishUp", false,
         {QStringLiteral("The uninstaller did not run as root.")}, false},
        {"authorization dismissed", "exit 126", 0, "introduction", true, {}, false},
        {"authorization refused", "exit 127", 0, "introduction", true, {}, false},
    };
    for (const WindowRun &run : runs) {
        SCOPED_TRACE(run.what);
        catcher.urls.clear();
        RVUninstallerController window;
        // With sh -c the word after the script becomes $0, so the arguments the window appends
        // start at $1. With keep at 1, "$*" then prints "-uninstall -keepExistingBackupPlans".
        window.setPrivilegedRunner({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(run.script), QStringLiteral("sh")});
        window.setKeepAnswer(run.keep);
        window.show();
        bool finished = false;
        // Connected before onContinue, so that the end of even a very short script is not missed.
        QObject::connect(&window, &RVUninstallerController::privilegedRunFinished, [&] { finished = true; });
        window.onContinue();
        EXPECT_EQ(window.currentTab(), QStringLiteral("uninstall"));
        ASSERT_TRUE(BusTestSupport::waitUntil([&] { return finished; }, 10000));
        EXPECT_EQ(window.currentTab(), QString::fromLatin1(run.tab));
        EXPECT_EQ(window.wasUninstallOk(), run.ok);
        EXPECT_EQ(window.resultLines(), run.lines);
        EXPECT_EQ(catcher.urls.size(), run.landing ? 1 : 0);
        if (run.landing && !catcher.urls.isEmpty()) {
            const QUrlQuery query(catcher.urls.first());
            EXPECT_EQ(query.queryItemValue(QStringLiteral("pg")), QStringLiteral("uninstall"));
            EXPECT_EQ(query.queryItemValue(QStringLiteral("os")), QStringLiteral("Linux"));
        }
        if (QString::fromLatin1(run.tab) == QLatin1String("finishUp")) {
            EXPECT_TRUE(window.finishText().contains(run.ok ? QStringLiteral("has been removed") : QStringLiteral("could not be removed")));
            window.onContinue(); // Close
            EXPECT_FALSE(window.isVisible());
        }
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}
