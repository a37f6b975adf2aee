/*
 * Holds the daemon's tunable values in memory and hands them out to callers on any thread. The
 * first call of sharedInstance loads the file over the built-in defaults, and from then on the
 * getters answer from the fields without touching the disk. One mutex guards the fields, and each
 * getter takes it by itself, so two calls in a row are not one snapshot. setRootPath changes the
 * value in memory only.
 */
#include "daemon/RVConfigurationManager.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"
#include "platform/threads/RVLocked.h"
#include "platform/values/PlistValue.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>

RVConfigurationManager &RVConfigurationManager::sharedInstance()
{
    // The static's initializer runs once even when threads race here, and the others wait until
    // the file is loaded. The object is never deleted, so it can still be used while statics are
    // destroyed at exit.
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

quint32 RVConfigurationManager::maxPlansPerUser() const
{
    return RVLocked::read(m_mutex, m_maxPlansPerUser);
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
    // Taken only after the file is read and parsed, so getters never wait for the disk. The mutex
    // is not recursive: code below must use the fields, not the getters.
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
    const QVariant plans = dict.value(QStringLiteral("maxPlansPerUser"));
    const qint64 mostPlans = PlistValue::toInt64(plans, &ok);
    // Clamped before the cast, which would otherwise wrap: 5000000000 becomes 4294967295, not
    // 705032704. A value of 0 fails the test and is logged, while an absent key keeps the old
    // limit silently.
    if (ok && PlistValue::isInteger(plans) && mostPlans >= 1)
        m_maxPlansPerUser = quint32(std::min<qint64>(mostPlans, UINT32_MAX));
    else if (!PlistValue::isAbsent(plans))
        RVLOG_WARN(QStringLiteral("The configuration's maxPlansPerUser is not a number of 1 or more: it stays %1")
                       .arg(m_maxPlansPerUser));
}
