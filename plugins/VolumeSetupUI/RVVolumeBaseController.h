#pragma once
// The settings controller shared by the volume set-up plug-ins (network share, external disk,
// internal disk): keeps the chosen folder, its volume's mount point (and, for a share, its
// host and protocol), the version settings, encryption and the owner of new files, shows them
// in its view and checks them. The add, change and reattach controllers build on it.
//
// The values live in the controller; the view shows them and writes every change back, so a
// view that was deleted is made again with the same values.
//
// Checks that touch the destination (does the folder exist, which volume holds it, can it be
// written) run on a thread of their own: a network server that stopped answering must not
// freeze the window. Meanwhile the view shows progress and takes no input; the verdict and its
// alert come back on the window's thread. A check that never ends leaves its thread behind and
// nothing else: the controller may be closed meanwhile.

#include "RVVolumeKind.h"
#include "RVWriteProbe.h"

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
    void validateSettingsAsync(QObject *context, std::function<void(bool valid)> done) override;
    QWidget *settingsView() override;

    // A check of the destination is under way.
    bool isChecking() const { return m_checking; }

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
    // What a check looks at on the destination after the base check (nothing by default): the
    // folder exists, it lies on a volume of this kind (a disk image only where allowed), it can
    // be written and read.
    struct FolderChecks {
        bool exists = false;
        bool volumeKind = false;
        bool diskImageAllowed = false;
        bool writeTest = false;
    };
    virtual FolderChecks folderChecks() const { return {}; }

    // What the view offers: a folder button (add and reattach) and its introduction.
    virtual bool hasFolderButton() const { return false; }
    virtual QString explanation() const;
    // The folder button was pressed.
    virtual void onFolderButton() {}

    bool volumeFor(const QString &path, RVVolumeInfo *volume) const;
    void alert(const char *messageKey, const QString &informative);
    void refreshView();

private:
    // What the checking thread found, step by step (it stops at the first step that fails).
    struct Findings {
        bool isFolder = false;
        bool volumeKnown = false;
        RVVolumeInfo volume;
        bool probed = false;
        RVWriteProbe::Outcome probe;
    };
    // Runs on the checking thread: touches nothing of the controller.
    static Findings examine(const QString &folder, const FolderChecks &checks, const VolumeLookup &lookup);
    // The verdict, with its alert and log lines, on the window's thread.
    bool judge(const Findings &findings, const FolderChecks &checks);
    // The checks that need no look at the destination.
    bool checkEntry();
    void setChecking(bool checking);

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
    bool m_checking = false;
};
