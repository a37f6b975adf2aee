#include "app/Utils/RVSetupAssistantLauncher.h"

#include "app/Core/RVAppStrings.h"
#include "app/Utils/RVUnavailableWindow.h"

#include <QPointer>

bool RVSetupAssistantLauncher::handleCreateBackupPlan(QWidget *window, QObject *context, std::function<void()> closed)
{
    RVUnavailableWindow::show(window, RVAppStrings::text("The backup plan assistant is not available."),
                              context, std::move(closed));
    return false;
}
