#pragma once
// The principal object of the second photo service's set-up plug-in: the kind's picture, name,
// description and rank (7), and its account controllers for a new plan and for a change.

#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>

#include <memory>

class RVShutterflySettingsController;

class RVShutterflySetupUIObject : public QObject, public RVDeviceUIProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceUIProtocol)
public:
    explicit RVShutterflySetupUIObject(std::shared_ptr<const RVStringsTable> strings, QObject *parent = nullptr);
    ~RVShutterflySetupUIObject() override;

    QIcon deviceImage() override;
    bool hasCustomImage() override { return true; }
    QString name() override;
    QString deviceDescription() override;
    int deviceRank() override { return 7; }
    RVDeviceSettingsProtocol *newDeviceController() override;
    RVDeviceSettingsProtocol *changeDeviceController() override;
    RVDeviceSettingsProtocol *reattachDeviceController() override { return nullptr; }

private:
    std::shared_ptr<const RVStringsTable> m_strings;
    QIcon m_image;
    RVShutterflySettingsController *m_add = nullptr;
    RVShutterflySettingsController *m_change = nullptr;
};
