/*
 * Supplies the shared volume set-up views with the values that make them serve a network share,
 * with texts taken from this bundle's own table.
 */
#include "RVNetworkShareSetupUI.h"

#include "uikit/NSCatImage.h"
#include "uikit/RVSetupUIPlugin.h"

RVNetworkShareSetupUI::RVNetworkShareSetupUI()
    : RVVolumeSetupUI({&RVVolumeKind::networkShare(), 2, "Network Folder Plugin Name", "Network Folder Plugin Description", &NSCatImage::appleGenericFileServerIcon},
                      RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVNetworkShareSetupUI)
