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

#include <QObject>
#include <QPointer>
#include <QtPlugin>

#include <functional>

class QWidget;

// The largest number of older versions a destination may keep.
inline constexpr int RVMaximumAllowedVersions = 20;
// How many older versions a new destination keeps until the user says otherwise.
inline constexpr int RVDefaultNumberOfVersions = 2;

class RVDeviceSettingsProtocol {
public:
    virtual ~RVDeviceSettingsProtocol() = default;

    // The settings the view holds now, under the device settings keys.
    virtual RVDictionary deviceSettings() = 0;
    // Fills the view from the keys present in `settings`; unknown keys are ignored, absent keys
    // leave their field unchanged.
    virtual void setDeviceSettings(const RVDictionary &settings) = 0;
    // Checks the entry. On failure the controller has already put up its own alert (a sheet on
    // the window holding the view) and answers false. A controller whose checks touch the
    // destination (which may hang: a network server that stopped answering) waits for them
    // without freezing the window (a local event loop, its view showing progress) and answers
    // false at once when a check of its own is still under way.
    virtual bool validateSettings() = 0;
    // The same check answered through `done` on the window's thread, unless `context` (when
    // given) was destroyed meanwhile; windows use this one. By default validateSettings() at once.
    virtual void validateSettingsAsync(QObject *context, std::function<void(bool valid)> done)
    {
        QPointer<QObject> guard(context);
        const bool valid = validateSettings();
        if (done && (!context || guard))
            done(valid);
    }
    // The controller's view, for the application to embed.
    virtual QWidget *settingsView() = 0;
};

#define RVDeviceSettingsProtocol_iid "com.ravlo.RVDeviceSettingsProtocol/1.0"
Q_DECLARE_INTERFACE(RVDeviceSettingsProtocol, RVDeviceSettingsProtocol_iid)
