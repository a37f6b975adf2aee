/*
 * Builds the controller with this bundle's strings and exports the class.
 */
#include "RVIDiskSetupUI.h"

#include "uikit/RVSetupUIPlugin.h"

RVIDiskSetupUI::RVIDiskSetupUI()
    : RViDiskSetupUIObject(RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVIDiskSetupUI)
