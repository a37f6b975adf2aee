#pragma once
// The principal object of the online-disk set-up plug-in: the kind's picture, name, description
// and rank (4), and its add, change and reattach controllers, each made on first request.

#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>

#include <memory>

class RViDiskAddController;
class RViDiskChangeController;
class RViDiskReattachController;

class RViDiskSetupUIObject : public QObject, public RVDeviceUIProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceUIProtocol)
public:
    explicit RViDiskSetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RViDiskSetupUIObject() override;

    QIcon deviceImage() override;
    bool hasCustomImage() override { return false; }
    QString name() override;
    QString deviceDescription() override;
    int deviceRank() override { return 4; }
    RVDeviceSettingsProtocol *newDeviceController() override;
    RVDeviceSettingsProtocol *changeDeviceController() override;
    RVDeviceSettingsProtocol *reattachDeviceController() override;

private:
    std::shared_ptr<const RVStringsTable> m_strings;
    QIcon m_image;
    RViDiskAddController *m_add = nullptr;
    RViDiskChangeController *m_change = nullptr;
    RViDiskReattachController *m_reattach = nullptr;
};
