/*
 * Loads this bundle's texts for the set-up object and exports it.
 */
#include "RVFlickrSetupUI.h"

#include "uikit/RVSetupUIPlugin.h"

RVFlickrSetupUI::RVFlickrSetupUI()
    : RVFlickrSetupUIObject(RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVFlickrSetupUI)
