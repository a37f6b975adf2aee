/*
 * Supplies the default Continue title, which a page may override.
 */
#include "app/Views/Setup/RVSetupAssistantPage.h"

#include "app/Core/RVAppStrings.h"

QString RVSetupAssistantPage::continueTitle() const
{
    return RVAppStrings::text("Continue");
}
