#include "RVVolumeBaseController.h"

#include "RVVolumeSettingsView.h"

#include "kit/devices/RVDeviceSettingsKeys.h"
#include "platform/logging/RVLogger.h"
#include "platform/mounts/RVMountTable.h"
#include "uikit/RVAlertSheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <unistd.h>

RVVolumeBaseController::RVVolumeBaseController(const RVVolumeKind &kind, std::shared_ptr<const RVStringsTable> strings,
                                               QObject *parent)
    : QObject(parent),
      m_kind(kind),
      m_strings(strings ? std::move(strings) : RVStringsTable::forResourceFolder(QString())),
      m_volumeLookup(&RVMountTable::describedVolumeForPath),
      m_creatorUID(qint32(getuid())),
      m_creatorGID(qint32(getgid()))
{
}

RVVolumeBaseController::~RVVolumeBaseController()
{
    delete m_view.data();
}

QString RVVolumeBaseController::explanation() const
{
    return text("Choose the folder that will hold the backup.");
}

QString RVVolumeBaseController::defaultLocation() const
{
    if (!m_kind.hasDefaultLocation)
        return {};
    return QDir::homePath() + QStringLiteral("/Ravlo Backups");
}

QWidget *RVVolumeBaseController::settingsView()
{
    if (!m_view) {
        auto *view = new RVVolumeSettingsView(*m_strings, explanation(), hasFolderButton());
        m_view = view;
        connect(view->keepUpVersions(), &QCheckBox::toggled, this, &RVVolumeBaseController::setKeepUpVersions);
        connect(view->numberOfVersions(), &QSpinBox::valueChanged, this, [this](int value) {
            if (m_keepUpVersions)
                m_numberOfVersions = value;
        });
        connect(view->isSecure(), &QCheckBox::toggled, this, &RVVolumeBaseController::setIsSecure);
        if (view->chooseButton())
            connect(view->chooseButton(), &QPushButton::clicked, this, [this] { onFolderButton(); });
        refreshView();
    }
    return m_view;
}

void RVVolumeBaseController::refreshView()
{
    if (!m_view)
        return;
    const QSignalBlocker blockKeep(m_view->keepUpVersions());
    const QSignalBlocker blockCount(m_view->numberOfVersions());
    const QSignalBlocker blockSecure(m_view->isSecure());
    m_view->destinationFolder()->setText(m_destinationFolder);
    m_view->destinationFolder()->setToolTip(m_destinationFolder);
    m_view->keepUpVersions()->setChecked(m_keepUpVersions);
    m_view->numberOfVersions()->setValue(std::clamp(m_numberOfVersions, 1, RVMaximumAllowedVersions));
    m_view->numberOfVersions()->setEnabled(m_keepUpVersions);
    m_view->isSecure()->setChecked(m_isSecure);
}

void RVVolumeBaseController::setDestinationFolder(const QString &folder)
{
    m_destinationFolder = folder;
    refreshView();
}

void RVVolumeBaseController::setMountPath(const QString &mountPath)
{
    m_mountPath = mountPath;
    if (!m_kind.hasHostAndProtocol)
        return;
    RVVolumeInfo volume;
    if (!mountPath.isEmpty() && volumeFor(mountPath, &volume)) {
        m_host = volume.networkHost();
        m_protocol = volume.networkProtocol();
    } else {
        m_host.clear();
        m_protocol.clear();
    }
}

void RVVolumeBaseController::setKeepUpVersions(bool on)
{
    m_keepUpVersions = on;
    // Turning versions on takes the count the box shows (never outside its range).
    if (on)
        m_numberOfVersions = std::clamp(m_numberOfVersions, 1, RVMaximumAllowedVersions);
    refreshView();
}

void RVVolumeBaseController::setNumberOfVersions(int count)
{
    m_numberOfVersions = std::clamp(count, 1, RVMaximumAllowedVersions);
    refreshView();
}

void RVVolumeBaseController::setIsSecure(bool on)
{
    m_isSecure = on;
    refreshView();
}

RVDictionary RVVolumeBaseController::deviceSettings()
{
    RVDictionary dict;
    auto putString = [&dict](const char *key, const QString &value) {
        if (!value.isNull())
            dict.insert(QLatin1String(key), value);
    };
    dict.insert(QLatin1String(RVDeviceDestinationDirectory), m_destinationFolder.isNull() ? QString(QLatin1String(""))
                                                                                           : m_destinationFolder);
    putString(RVDeviceMountPath, m_mountPath);
    if (m_kind.hasHostAndProtocol) {
        putString(RVDeviceDestinationHost, m_host);
        putString(RVDeviceDestinationProtocolType, m_protocol);
    }
    dict.insert(QLatin1String(RVDeviceKeepUpVersions), PlistValue::fromInt32(m_keepUpVersions ? 1 : 0));
    dict.insert(QLatin1String(RVDeviceNumberOfVersions), PlistValue::fromInt32(m_numberOfVersions));
    dict.insert(QLatin1String(RVDeviceIsSecure), PlistValue::fromInt32(m_isSecure ? 1 : 0));
    dict.insert(QLatin1String(RVDeviceCreatorUID), PlistValue::fromInt32(m_creatorUID));
    dict.insert(QLatin1String(RVDeviceCreatorGID), PlistValue::fromInt32(m_creatorGID));
    return dict;
}

void RVVolumeBaseController::setDeviceSettings(const RVDictionary &settings)
{
    auto has = [&settings](const char *key) { return settings.contains(QLatin1String(key)); };
    auto number = [&settings](const char *key) { return PlistValue::toInt32(settings.value(QLatin1String(key))); };
    if (has(RVDeviceMountPath))
        setMountPath(PlistValue::toString(settings.value(QLatin1String(RVDeviceMountPath))));
    if (has(RVDeviceDestinationDirectory))
        m_destinationFolder = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationDirectory)));
    if (m_kind.hasHostAndProtocol) {
        if (has(RVDeviceDestinationHost))
            m_host = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationHost)));
        if (has(RVDeviceDestinationProtocolType))
            m_protocol = PlistValue::toString(settings.value(QLatin1String(RVDeviceDestinationProtocolType)));
    }
    if (has(RVDeviceKeepUpVersions))
        m_keepUpVersions = number(RVDeviceKeepUpVersions) != 0;
    if (has(RVDeviceNumberOfVersions))
        m_numberOfVersions = std::clamp(number(RVDeviceNumberOfVersions), 1, RVMaximumAllowedVersions);
    if (has(RVDeviceIsSecure))
        m_isSecure = number(RVDeviceIsSecure) != 0;
    if (has(RVDeviceCreatorUID))
        m_creatorUID = number(RVDeviceCreatorUID);
    if (has(RVDeviceCreatorGID))
        m_creatorGID = number(RVDeviceCreatorGID);
    refreshView();
}

bool RVVolumeBaseController::validateSettings()
{
    if (m_destinationFolder.isEmpty()) {
        RVLOG_WARN(QStringLiteral("Destination folder \"%1\" doesn't exist").arg(m_destinationFolder));
        alert("No destination directory selected.", text("You must select a destination directory before continuing."));
        return false;
    }
    if (m_keepUpVersions && (m_numberOfVersions < 1 || m_numberOfVersions > RVMaximumAllowedVersions)) {
        RVLOG_WARN(QString::fromUtf8(m_kind.invalidVersionsLog).arg(m_numberOfVersions));
        alert("Invalid versions.", text("Invalid number of versions. Please enter a number between 1 and %u.")
                                       .replace(QStringLiteral("%u"), QString::number(RVMaximumAllowedVersions)));
        return false;
    }
    return true;
}

bool RVVolumeBaseController::volumeFor(const QString &path, RVVolumeInfo *volume) const
{
    return m_volumeLookup && m_volumeLookup(path, volume);
}

void RVVolumeBaseController::alert(const char *messageKey, const QString &informative)
{
    RVAlertSheet::show(m_view, text(messageKey), informative, text("OK"));
}

bool RVVolumeBaseController::checkFolderExists()
{
    if (!QFileInfo(m_destinationFolder).isDir()) {
        RVLOG_WARN(QStringLiteral("Destination folder \"%1\" doesn't exist").arg(m_destinationFolder));
        alert("The selected destination doesn't exist.",
              text("You must select an existing destination directory before continuing."));
        return false;
    }
    return true;
}

bool RVVolumeBaseController::checkVolumeKind(bool diskImageAllowed)
{
    bool accepted = false;
    RVVolumeInfo volume;
    const bool known = volumeFor(m_destinationFolder, &volume);
    switch (m_kind.kind) {
    case RVVolumeKind::NetworkShare:
        accepted = !m_protocol.isEmpty();
        break;
    case RVVolumeKind::ExternalDisk:
        accepted = known && (volume.isExternal() || (diskImageAllowed && volume.isDiskImage()));
        break;
    case RVVolumeKind::InternalDisk:
        accepted = known && volume.isInternal();
        break;
    }
    if (accepted)
        return true;
    const QString log = QString::fromUtf8(m_kind.wrongVolumeLog);
    RVLOG_WARN(log.contains(QStringLiteral("%1")) ? log.arg(m_destinationFolder) : log);
    alert("The selected destination is invalid.", text(m_kind.wrongVolume));
    return false;
}
