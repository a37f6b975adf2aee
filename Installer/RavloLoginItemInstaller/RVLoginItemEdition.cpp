/*
 * Picks the agent program and autostart identifier for an edition code; adding and removing both
 * go through this lookup, so the same code leads to the same autostart entry.
 */
#include "Installer/RavloLoginItemInstaller/RVLoginItemEdition.h"

RVLoginItemEdition RVLoginItemEdition::forVendor(const QString &code)
{
    if (code == QLatin1String("PX") || code == QLatin1String("PXSC"))
        return {QStringLiteral("Ravlo Stashwell PX"), QStringLiteral("RavloAgent"), QStringLiteral("com.Ravlo.RavloAgentPX")};
    if (code == QLatin1String("KXHE"))
        return {QStringLiteral("Sorvane"), QStringLiteral("KXRavloAgent"), QStringLiteral("com.Ravlo.SorvaneAgent")};
    if (code == QLatin1String("DVNAS"))
        return {QStringLiteral("Ravlo Brevane for Dovrelt"), QStringLiteral("com.Ravlo.RavloBrevaneDV"),
                QStringLiteral("com.Ravlo.RavloAgentDV")};
    // An empty code ends here too, so callers need no error path.
    return {QStringLiteral("Ravlo Backup"), QStringLiteral("RavloAgent"), QStringLiteral("com.Ravlo.RavloAgent")};
}
