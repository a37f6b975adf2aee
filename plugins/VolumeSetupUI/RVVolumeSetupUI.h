/*
 * Joins a plug-in's fixed description to the controllers that do the work, behind the
 * RVDeviceUIProtocol interface. The controller types are only declared ahead here, since the
 * header needs no more than pointers to them.
 */
#pragma once
// The principal object shared by the volume set-up plug-ins: describes the kind (picture,
// name, description, rank) and makes its add, change and reattach controllers on first request.

#include "RVVolumeKind.h"

#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>

#include <functional>
#include <memory>

class RVVolumeAddController;
class RVVolumeChangeController;
class RVVolumeReattachController;

class RVVolumeSetupUI : public QObject, public RVDeviceUIProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceUIProtocol)
public:
    // Copied into the object, but its pointers are not followed: the kind and both key strings
    // must outlive it.
    struct Description {
        // Must not be null, as it is dereferenced when a controller is made. The controllers keep
        // a reference to it.
        const RVVolumeKind *kind;
        int rank;
        const char *nameKey;
        const char *descriptionKey;
        // A function and not a ready icon, so no picture is built until deviceImage() asks for
        // one.
        QIcon (*icon)();
    };

    RVVolumeSetupUI(const Description &description, std::shared_ptr<const RVStringsTable> strings,
                    QObject *parent = nullptr);
    ~RVVolumeSetupUI() override;

    QIcon deviceImage() override;
    bool hasCustomImage() override { return false; }
    QString name() override;
    QString deviceDescription() override;
    int deviceRank() override { return m_description.rank; }
    RVDeviceSettingsProtocol *newDeviceController() override;
    RVDeviceSettingsProtocol *changeDeviceController() override;
    RVDeviceSettingsProtocol *reattachDeviceController() override;

private:
    Description m_description;
    std::shared_ptr<const RVStringsTable> m_strings;
    QIcon m_image;
    // Null until first requested, then owned through the QObject parent.
    RVVolumeAddController *m_add = nullptr;
    RVVolumeChangeController *m_change = nullptr;
    RVVolumeReattachController *m_reattach = nullptr;
};
