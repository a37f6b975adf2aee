#pragma once
// The settings controller shared by the volume set-up plug-ins (network share, external disk,
// internal disk): keeps the chosen folder, its volume's mount point (and, for a share, its
// host and protocol), the version settings, encryption and the owner of new files, shows them
// in its view and checks them. The add, change and reattach controllers build on it.
//
// The values live in the controller; the view shows them and writes every change back, so a
// view that was deleted is made again with the same values.
//
// Everything that touches the destination (which volume holds a chosen folder, does the folder
// exist, is its volume of the right kind, can it be written) runs on a thread of its own: a
// network server that stopped answering must not freeze the window. Meanwhile the view shows
// progress and takes no input; the findings, the verdict and its alert come back on the
// window's thread. A look that never ends leaves its thread behind and nothing else: the
// controller may be closed meanwhile. Volume facts come from NSCatFileManager.

#include "RVVolumeKind.h"
#include "RVWriteProbe.h"

#include "kit/AppleCategories/NSCatFileManager.h"
#include "uikit/RVDeviceSettingsProtocol.h"
#include "uikit/RVStringsTable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class RVVolumeSettingsView;

class RVVolumeBaseController : public QObject, public RVDeviceSettingsProtocol {
    Q_OBJECT
    Q_INTERFACES(RVDeviceSettingsProtocol)
public:
    // The described volume (mount point, type, source, disk kind) that holds a path; empty:
    // the mount table.
    using VolumeLookup = NSCatFileManager::VolumeSource;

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
    // The volume of a chosen folder is being looked up; a check asked meanwhile waits for it.
    bool isLookingUp() const { return m_lookingUp; }

    QString destinationFolder() const { return m_destinationFolder; }
    void setDestinationFolder(const QString &folder);
    QString mountPath() const { return m_mountPath; }
    // Keeps the mount point; for a share, also its host (from the volume's address) and its
    // protocol (from the volume's file-system type). Asks the volume on the calling thread.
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

    // What the view offers: a folder button (add and reattach) and its introduction, the label
    // of the folder, and whether the plan's own options (older versions, encryption) show.
    virtual bool hasFolderButton() const { return false; }
    virtual QString explanation() const;
    virtual QString folderLabel() const { return text("Back up files to:"); }
    virtual bool offersPlanOptions() const { return true; }
    // Runs once the entries passed and before the destination is looked at (the add controller
    // makes its default folder there, when the user goes on with it). True when it made the
    // folder: its volume is then looked up again before the check goes on.
    virtual bool prepareFolder() { return false; }
    // The versions a controller starts with, before any settings are given.
    void setInitialVersions(bool keep, int count)
    {
        m_keepUpVersions = keep;
        m_numberOfVersions = count;
        refreshView();
    }
    // The folder button was pressed.
    virtual void onFolderButton() {}

    // Takes `folder` as the destination and looks its volume's mount point (and, for a share, its
    // host and protocol) up on a thread of its own; they are kept when the answer comes, unless
    // another folder was chosen meanwhile. A folder that does not exist yet is looked up by the
    // nearest folder above it that does.
    void chooseFolder(const QString &folder);
    void alert(const char *messageKey, const QString &informative);
    void refreshView();

private:
    // What the checking thread found, step by step (it stops at the first step that fails).
    struct Findings {
        bool isFolder = false;
        bool volumeKindMatches = false;
        bool probed = false;
        RVWriteProbe::Outcome probe;
    };
    // What the lookup thread found about a chosen folder's volume.
    struct VolumeFacts {
        QString mountPath;
        QString host;
        QString protocol;
    };
    // Run on a thread of their own: they touch nothing of the controller.
    static Findings examine(const QString &folder, const FolderChecks &checks, RVVolumeKind::Kind kind,
                            const VolumeLookup &lookup);
    static VolumeFacts volumeFactsOf(const QString &folder, bool hostAndProtocol, const VolumeLookup &lookup);
    // The look-up started as `serial` found `facts`.
    void lookupFinished(quint64 serial, const VolumeFacts &facts);
    // No look-up is under way any more: the checks that waited for it run.
    void endLookup();
    // The verdict, with its alert and log lines, on the window's thread.
    bool judge(const Findings &findings, const FolderChecks &checks);
    // The checks that need no look at the destination.
    bool checkEntry();
    void setChecking(bool checking);
    void showBusy();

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
    bool m_lookingUp = false;
    quint64 m_lookupSerial = 0;
    // Checks asked while a look-up ran, started when it ends.
    std::vector<std::function<void()>> m_afterLookup;
};
