/*
 * Finds the guide among the resources and shows it in the guide window; failing that, logs the
 * path and warns in a sheet on the caller's window.
 */
#include "app/Utils/RVUserGuide.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVApplicationSupport.h"
#include "app/Utils/RVUserGuideWindow.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

QString RVUserGuide::path()
{
    return RVApplicationSupport::resourceFolder() + QStringLiteral("/RavloBrevaneUserGuide.htm");
}

bool RVUserGuide::open(QWidget *window)
{
    const QString guide = path();
    // The file is tested on every call, even while the guide window is open; showGuide then
    // answers null if a new window cannot read the page.
    if (QFileInfo(guide).isFile() && RVUserGuideWindow::showGuide(guide))
        return true;
    RVLOG_ERROR(QStringLiteral("Unable to open the user guide %1").arg(guide));
    auto *box = new RVMessageBox(QMessageBox::Warning, RVAppStrings::text("The user guide cannot be opened."), QMessageBox::Ok,
                                window ? window->window() : nullptr);
    box->setObjectName(QStringLiteral("userGuideMissing"));
    box->setInformativeTextWithPath(RVAppStrings::text("The guide should be at %1. Please reinstall Ravlo Backup."),
                                    QStringLiteral("%1"), guide);
    box->button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (window)
        box->setWindowModality(Qt::WindowModal);
    // Returns at once: the caller gets false while the sheet is still up, and the box deletes
    // itself when closed.
    box->open();
    return false;
}
