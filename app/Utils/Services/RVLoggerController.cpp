/*
 * Translates between the loggers' level numbers and the texts shown for them, and opens log files
 * in the desktop's viewer. One table serves both directions, so the text levelToString() gives for
 * a listed level is the text stringToLevel() takes back. The two log openers only look up a path
 * and leave the checks, the alert and the answer to viewLogFile().
 */
#include "app/Utils/Services/RVLoggerController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVDaemonProxy.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

struct Level {
    int number;
    const char *text;
};
constexpr Level kLevels[] = {{10, "Debug"}, {20, "Info"}, {30, "Warning"}, {40, "Error"}, {50, "Fatal"}};

// open() returns at once, so the caller goes on while the alert is still on screen; the box lives
// on the heap and deletes itself when closed. Without a window it blocks the whole application
// instead of one window.
void alert(QWidget *window, const QString &message, const QString &informative)
{
    auto *box = new RVMessageBox(QMessageBox::Warning, message, QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("logFileAlert"));
    box->setInformativeText(informative);
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace

QString RVLoggerController::levelToString(int level)
{
    for (const Level &l : kLevels)
        if (l.number == level)
            return RVAppStrings::text(l.text);
    return RVAppStrings::text("Error");
}

int RVLoggerController::stringToLevel(const QString &text)
{
    // Compared with what RVAppStrings returns, not with the table's own words, since the former is
    // what the user picked from.
    for (const Level &l : kLevels)
        if (RVAppStrings::text(l.text) == text)
            return l.number;
    return 40;
}

QString RVLoggerController::ravloBrevaneLogLevel()
{
    return levelToString(RVLoggerCfg::getLogger().getLevel());
}

void RVLoggerController::setRavloBrevaneLogLevel(const QString &text)
{
    RVLoggerCfg::getLogger().setLevel(stringToLevel(text));
}

QString RVLoggerController::ravlodLogLevel()
{
    RVDaemonProxy &proxy = RVDaemonProxy::sharedInstance();
    if (!proxy.isConnected())
        return levelToString(40);
    return levelToString(proxy.logLevel());
}

RVLoggerController::Opened RVLoggerController::viewRavloBrevaneLog(QWidget *window)
{
    return viewLogFile(window, RVLoggerCfg::getLogger().logFilePath());
}

RVLoggerController::Opened RVLoggerController::viewRavlodLog(QWidget *window)
{
    return viewLogFile(window, RVDaemonProxy::sharedInstance().logFilePath());
}

RVLoggerController::Opened RVLoggerController::viewLogFile(QWidget *window, const QString &path)
{
    const QFileInfo file(path);
    // Existence is tested before readability: QFileInfo calls a missing file unreadable too, and
    // the alert would then blame permissions. A directory also counts as missing.
    if (path.isEmpty() || !file.isFile()) {
        alert(window, RVAppStrings::text("The log file could not be found."), RVAppStrings::text("No information is logged."));
        return Opened::Missing;
    }
    // The system service's log belongs to root: say so instead of handing the viewer a file it
    // cannot open.
    if (!file.isReadable()) {
        alert(window, RVAppStrings::text("The log file cannot be read."),
              RVAppStrings::text("Only an administrator can read %1.").arg(path));
        return Opened::Unreadable;
    }
    // A true answer means that the desktop took the request, not that a program has shown the
    // file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) {
        alert(window, RVAppStrings::text("The log file could not be opened."),
              RVAppStrings::text("No program to show %1 was found.").arg(path));
        return Opened::NoViewer;
    }
    return Opened::Opened;
}
