#pragma once
// The principal object shared by the photo sites' set-up plug-ins: the kind's picture (a tile of
// the site's colour), its name and description from the bundle's strings table, its rank, and the
// new-plan and change controllers, each made by the site on the first request and kept (children
// of this object). A photo site holds no backups to take over: no reattach controller.

#include "uikit/RVDeviceUIProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QColor>
#include <QObject>

#include <memory>

class RVPhotoSiteSetupUIObject : public QObject, public RVDeviceUIProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceUIProtocol)
public:
    struct Kind {
        QColor tile;
        const char *nameKey;          // keys of the strings table
        const char *descriptionKey;
        int rank;
    };

    RVPhotoSiteSetupUIObject(std::shared_ptr<const RVStringsTable> strings, const Kind &kind, QObject *parent = nullptr);
    ~RVPhotoSiteSetupUIObject() override;

    QIcon deviceImage() override;
    bool hasCustomImage() override { return true; }
    QString name() override;
    QString deviceDescription() override;
    int deviceRank() override { return m_kind.rank; }
    RVDeviceSettingsProtocol *newDeviceController() override;
    RVDeviceSettingsProtocol *changeDeviceController() override;
    RVDeviceSettingsProtocol *reattachDeviceController() override { return nullptr; }

protected:
    // The site's controllers, made once each with this object as their parent.
    virtual RVDeviceSettingsProtocol *makeNewDeviceController() = 0;
    virtual RVDeviceSettingsProtocol *makeChangeDeviceController() = 0;
    const std::shared_ptr<const RVStringsTable> &strings() const { return m_strings; }

private:
    std::shared_ptr<const RVStringsTable> m_strings;
    Kind m_kind;
    QIcon m_image;
    RVDeviceSettingsProtocol *m_new = nullptr;
    RVDeviceSettingsProtocol *m_change = nullptr;
};
