/*
 * Hands the assistant the opener's checks and a guarded closing callback, and tells a new
 * assistant from one already open.
 */
#include "app/Utils/RVSetupAssistantLauncher.h"

#include "app/Views/Setup/RVBackupPlanSetupPanelController.h"

#include <QPointer>

bool RVSetupAssistantLauncher::handleCreateBackupPlan(QWidget *window, QObject *context, std::function<void()> closed,
                                                      Checks checks)
{
    // Must be read before the assistant is shown below, or a new one could not be told from an old
    // one.
    const bool opened = RVBackupPlanSetupPanelController::sharedAssistant() == nullptr;
    QPointer<QObject> guard(context);
    // A null guard can mean "no context given" or "context destroyed"; only the second may silence
    // `closed`.
    const bool hasContext = context != nullptr;
    RVBackupPlanSetupPanelController::Target target;
    target.planNames = std::move(checks.planNames);
    target.destinationOverlaps = std::move(checks.destinationOverlaps);
    target.willClose = [guard, hasContext, closed](bool) {
        if (closed && (!hasContext || guard))
            closed();
    };
    RVBackupPlanSetupPanelController::showBackupPlanSetupCascadingRelativeTo(window, std::move(target));
    return opened;
}
