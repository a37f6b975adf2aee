/*
 * Supplies the shared volume set-up views with the values that make them serve an internal disk,
 * with texts taken from this bundle's own table.
 */
#include "RVInternalDiskSetupUI.h"

#include "uikit/NSCatImage.h"
#include "uikit/RVSetupUIPlugin.h"

RVInternalDiskSetupUI::RVInternalDiskSetupUI()
    : RVVolumeSetupUI({&RVVolumeKind::internalDisk(), 5, "Internal Drive Plugin Name", "Interval Drive Plugin Description", &NSCatImage::appleGenericHardDiskIcon},
                      RVStringsTable::forBundle(RV_THIS_SETUP_UI_BUNDLE().get()))
{
}

RV_EXPORT_SETUP_UI_CLASS(RVInternalDiskSetupUI)
