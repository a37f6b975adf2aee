#include "daemon/RVConfigurationManager.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/threads/RVLocked.h"
#include "platform/values/PlistValue.h"

#include <QDir>
#include <QFileInfo>

RVConfigurationManager &RVConfigurationManager::sharedInstance()
{
    static RVConfigurationManager *instance = [] {
        auto *manager = new RVConfigurationManager();
        manager->loadConfiguration(configurationFilePath());
        return manager;
    }();
    return *instance;
}

QString RVConfigurationManager::configurationFilePath()
{
    return QDir(NSCommonRavloLocations::ravloBrevaneConfigurationsFolder()).filePath(QStringLiteral("RavlodConfig.plist"));
}

RVConfigurationManager::RVConfigurationManager() = default;

quint32 RVConfigurationManager::transferNotificationPeriod() const
{
    return RVLocked::read(m_mutex, m_transferNotificationPeriod);
}

quint32 RVConfigurationManager::scanNotificationMinPeriod() const
{
    return RVLocked::read(m_mutex, m_scanNotificationMinPeriod);
}

QString RVConfigurationManager::rootPath() const
{
    return RVLocked::read(m_mutex, m_rootPath);
}

void RVConfigurationManager::setRootPath(const QString &path)
{
    RVLocked::write(m_mutex, m_rootPath, path);
}

QString RVConfigurationManager::usageReportHost() const
{
    return RVLocked::read(m_mutex, m_usageReportHost);
}

void RVConfigurationManager::loadConfiguration(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    QString error;
    const QVariant value = PropertyList::readFile(path, &error);
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary) {
        RVLOG_WARN(QStringLiteral("Cannot read the configuration %1: %2").arg(path, error));
        return;
    }
    const RVDictionary dict = PlistValue::toDictionary(value);
    std::lock_guard lock(m_mutex);
    bool ok = false;
    const QString root = PlistValue::toString(dict.value(QStringLiteral("rootPath")));
    if (!root.isNull())
        m_rootPath = root;
    const quint32 transfer = PlistValue::toUInt32(dict.value(QStringLiteral("transferNotificationPeriod")), &ok);
    if (ok)
        m_transferNotificationPeriod = transfer;
    const quint32 scan = PlistValue::toUInt32(dict.value(QStringLiteral("scanNotificationMinPeriod")), &ok);
    if (ok)
        m_scanNotificationMinPeriod = scan;
    const QString host = PlistValue::toString(dict.value(QStringLiteral("usageReportHost")));
    if (!host.isNull())
        m_usageReportHost = host.trimmed();
}
