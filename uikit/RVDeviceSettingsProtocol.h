#pragma once
// What the application knows of a settings controller of a set-up plug-in: it fills the
// controller's view from a device settings dictionary, lets the user edit it, asks the
// controller to check the entry and reads the settings back.
//
// A controller belongs to the principal object of its plug-in (RVDeviceUIProtocol) and lives
// as long as it; the application embeds settingsView() in its own windows and must take it out
// again (setParent(nullptr)) before deleting a window that holds it. A view deleted anyway is
// made again on the next call, showing the controller's current values.

#include "platform/values/PlistValue.h"

#include <QtPlugin>

class QWidget;

// The largest number of older versions a destination may keep.
inline constexpr int RVMaximumAllowedVersions = 20;

class RVDeviceSettingsProtocol {
public:
    virtual ~RVDeviceSettingsProtocol() = default;

    // The settings the view holds now, under the device settings keys.
    virtual RVDictionary deviceSettings() = 0;
    // Fills the view from the keys present in `settings`; unknown keys are ignored, absent keys
    // leave their field unchanged.
    virtual void setDeviceSettings(const RVDictionary &settings) = 0;
    // Checks the entry. On failure the controller has already put up its own alert (a sheet on
    // the window holding the view) and answers false at once.
    virtual bool validateSettings() = 0;
    // The controller's view, for the application to embed.
    virtual QWidget *settingsView() = 0;
};

#define RVDeviceSettingsProtocol_iid "com.ravlo.RVDeviceSettingsProtocol/1.0"
Q_DECLARE_INTERFACE(RVDeviceSettingsProtocol, RVDeviceSettingsProtocol_iid)
