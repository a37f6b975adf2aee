#pragma once
// The principal object of the first photo service's set-up plug-in: the kind's picture, name,
// description and rank (6), and its new-plan and change controllers (no reattach controller:
// a photo site holds no backups to take over).

#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>

#include <memory>

class RVFlickrAddController;
class RVFlickrChangeController;

class RVFlickrSetupUIObject : public QObject, public RVDeviceUIProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceUIProtocol)
public:
    explicit RVFlickrSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVFlickrSetupUIObject() override;

    QIcon deviceImage() override;
    bool hasCustomImage() override { return true; }
    QString name() override;
    QString deviceDescription() override;
    int deviceRank() override { return 6; }
    RVDeviceSettingsProtocol *newDeviceController() override;
    RVDeviceSettingsProtocol *changeDeviceController() override;
    RVDeviceSettingsProtocol *reattachDeviceController() override { return nullptr; }

private:
    std::shared_ptr<const RVStringsTable> m_strings;
    QIcon m_image;
    RVFlickrAddController *m_add = nullptr;
    RVFlickrChangeController *m_change = nullptr;
};
