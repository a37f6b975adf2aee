#pragma once
// The principal object of a set-up plug-in: describes its destination kind and hands out its
// three settings controllers. A device's deviceUI() makes it (a QObject); the application finds
// this interface on it with qobject_cast<RVDeviceUIProtocol *>(object).
//
// Each controller is made on the first request and the same object is answered on every later
// one; the principal object owns it (null where a kind has no such controller).

#include "uikit/RVDeviceSettingsProtocol.h"

#include <QIcon>
#include <QString>
#include <QtPlugin>

class RVDeviceUIProtocol {
public:
    virtual ~RVDeviceUIProtocol() = default;

    // Picture of the destination kind (128 x 128 points and down), made once and kept.
    virtual QIcon deviceImage() = 0;
    // True: plans on this kind always show deviceImage(); false: the application may show a
    // picture of its own for each plan.
    virtual bool hasCustomImage() = 0;
    // Short name and one-paragraph description of the kind, in the user's language.
    virtual QString name() = 0;
    virtual QString deviceDescription() = 0;
    // Place in the list of kinds: ascending, then by name.
    virtual int deviceRank() = 0;

    // Controller for a new destination.
    virtual RVDeviceSettingsProtocol *newDeviceController() = 0;
    // Controller for changing the destination of an existing plan.
    virtual RVDeviceSettingsProtocol *changeDeviceController() = 0;
    // Controller for choosing a destination that already holds backups; null when the kind
    // offers none.
    virtual RVDeviceSettingsProtocol *reattachDeviceController() = 0;

    // The interface on a principal object made by deviceUI(); null when it has none.
    static RVDeviceUIProtocol *fromObject(QObject *object);
    // Sorting of kinds: by rank, equal ranks by name (case-insensitive).
    static bool sortsBefore(RVDeviceUIProtocol *a, RVDeviceUIProtocol *b);
};

#define RVDeviceUIProtocol_iid "com.ravlo.RVDeviceUIProtocol/1.0"
Q_DECLARE_INTERFACE(RVDeviceUIProtocol, RVDeviceUIProtocol_iid)
