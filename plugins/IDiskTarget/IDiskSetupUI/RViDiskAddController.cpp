/*
 * Leads from an accepted account to a chosen folder. The base controller calls openBrowser() after
 * a successful interactive check, and the browser's closing callback brings the path back into the
 * settings.
 */
#include "RViDiskAddController.h"

#include "RViDiskBrowserController.h"
#include "RViDiskSettingsView.h"

#include "kit/devices/RVDeviceSettingsKeys.h"

RVDictionary RViDiskAddController::deviceSettings()
{
    RVDictionary settings = RViDiskBaseController::deviceSettings();
    settings.insert(QLatin1String(RVDeviceDoNotUseRavloPathComponent), true);
    return settings;
}

RViDiskBrowserController *RViDiskAddController::browser() const
{
    return m_browser;
}

void RViDiskAddController::openBrowser()
{
    // The pointer clears itself when the dialog is deleted, so a second browser can open only
    // after the first is gone.
    if (m_browser || !currentSession())
        return;
    QPointer<RViDiskAddController> guard(this);
    m_browser = RViDiskBrowserController::iDiskBrowserControllerForiDiskSession(
        currentSession(), view(), strings(), [guard](const QString &path) {
            if (guard)
                guard->iDiskBrowserWillCloseWithPath(path);
        });
}

void RViDiskAddController::iDiskBrowserWillCloseWithPath(const QString &path)
{
    if (!path.isNull())
        setDestinationPath(path);
}
