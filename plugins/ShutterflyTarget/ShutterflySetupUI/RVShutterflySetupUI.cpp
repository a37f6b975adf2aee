/*
 * Joins the set-up object to this bundle's strings and exports it.
 */
#include "RVShutterflySetupUI.h"

#include "uikit/RVSetupUIPlugin.h"

RVShutterflySetupUI::RVShutterflySetupUI()
    : RVShutterflySetupUIObject(RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVShutterflySetupUI)
