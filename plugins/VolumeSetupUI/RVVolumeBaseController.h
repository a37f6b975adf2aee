#pragma once
// The settings controller shared by the volume set-up plug-ins (network share, external disk,
// internal disk): keeps the chosen folder, its volume's mount point (and, for a share, its
// host and protocol), the version settings, encryption and the owner of new files, shows them
// in its view and checks them. The add, change and reattach controllers build on it.
//
// The values live in the controller; the view shows them and writes every change back, so a
// view that was deleted is made again with the same values.

#include "RVVolumeKind.h"

#include "platform/mounts/RVVolumeInfo.h"
#include "uikit/RVDeviceSettingsProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class RVVolumeSettingsView;

class RVVolumeBaseController : public QObject, public RVDeviceSettingsProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceSettingsProtocol)
public:
    // The described volume (mount point, type, source, disk kind) that holds a path.
    using VolumeLookup = std::function<bool(const QString &path, RVVolumeInfo *volume)>;

    RVVolumeBaseController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                           QObject *parent = nullptr);
    ~RVVolumeBaseController() override;

    RVDictionary deviceSettings() override;
    void setDeviceSettings(const RVDictionary &settings) override;
    bool validateSettings() override;
    QWidget *settingsView() override;

    QString destinationFolder() const { return m_destinationFolder; }
    void setDestinationFolder(const QString &folder);
    QString mountPath() const { return m_mountPath; }
    // Keeps the mount point; for a share, also its host and protocol from the volume.
    void setMountPath(const QString &mountPath);
    QString host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    QString protocol() const { return m_protocol; }
    void setProtocol(const QString &protocol) { m_protocol = protocol; }
    bool keepUpVersions() const { return m_keepUpVersions; }
    void setKeepUpVersions(bool on);
    int numberOfVersions() const { return m_numberOfVersions; }
    void setNumberOfVersions(int count);
    bool isSecure() const { return m_isSecure; }
    void setIsSecure(bool on);
    qint32 creatorUID() const { return m_creatorUID; }
    void setCreatorUID(qint32 uid) { m_creatorUID = uid; }
    qint32 creatorGID() const { return m_creatorGID; }
    void setCreatorGID(qint32 gid) { m_creatorGID = gid; }

    // The folder shown before the user chooses one: "~/Ravlo Backups" for the internal disk
    // (null for the other kinds).
    QString defaultLocation() const;

    // Where volume facts come from (the mount table by default; tests give fixtures).
    void setVolumeLookup(VolumeLookup lookup) { m_volumeLookup = std::move(lookup); }

    const RVVolumeKind &kind() const { return m_kind; }
    QString text(const char *key) const { return m_strings->text(QString::fromUtf8(key)); }

protected:
    // What the view offers: a folder button (add and reattach) and its introduction.
    virtual bool hasFolderButton() const { return false; }
    virtual QString explanation() const;
    // The folder button was pressed.
    virtual void onFolderButton() {}

    bool volumeFor(const QString &path, RVVolumeInfo *volume) const;
    void alert(const char *messageKey, const QString &informative);
    // Steps of the add and reattach checks after the base check: the folder exists, and it
    // lies on a volume of this kind (a disk image only where `diskImageAllowed`).
    bool checkFolderExists();
    bool checkVolumeKind(bool diskImageAllowed);
    void refreshView();

private:
    const RVVolumeKind &m_kind;
    std::shared_ptr<const RVStringsTable> m_strings;
    VolumeLookup m_volumeLookup;
    QPointer<RVVolumeSettingsView> m_view;
    QString m_destinationFolder;
    QString m_mountPath;
    QString m_host;
    QString m_protocol;
    bool m_keepUpVersions = false;
    int m_numberOfVersions = 0;
    bool m_isSecure = false;
    qint32 m_creatorUID = 0;
    qint32 m_creatorGID = 0;
};
