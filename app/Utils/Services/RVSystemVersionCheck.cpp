/*
 * Lets start-up continue on a supported system and otherwise logs the system's name, shows a
 * critical alert and answers false, leaving it to the caller to end the program.
 */
#include "app/Utils/Services/RVSystemVersionCheck.h"

#include "app/Core/RVAppStrings.h"
#include "platform/logging/RVLogger.h"
#include "uikit/RVMessageBox.h"

#include <QAbstractButton>

bool RVSystemVersionCheck::checkSystemVersion(const RVSystemRelease &system)
{
    if (system.isSupported())
        return true;
    RVLOG_ERROR(QStringLiteral("Not a supported system: %1").arg(system.isKnown() ? system.prettyName() : QStringLiteral("unknown")));
    // The alert has no parent and can live on the stack, because exec() runs its own event loop
    // and returns only when the box is closed.
    RVMessageBox alert(QMessageBox::Critical, RVAppStrings::text("Not supported system version"),
                       QMessageBox::Ok);
    alert.setObjectName(QStringLiteral("systemNotSupported"));
    alert.setInformativeText(RVAppStrings::text("Ravlo Backup does not run on this computer. Ravlo Backup supports %1 and above.")
                                 .arg(RVSystemRelease::oldestSupported()));
    alert.button(QMessageBox::Ok)->setText(RVAppStrings::text("OK"));
    alert.exec();
    return false;
}
