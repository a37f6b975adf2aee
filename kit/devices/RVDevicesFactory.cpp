/*
 * Loads the device plug-ins of a folder and creates devices from them by class id. The constructor
 * does all the loading and checking, and the const methods afterwards only search the resulting
 * list. Creating a device takes two steps: make runs its constructor, then init or
 * initWithDictionary prepares it. A failure in the lookup, or a standard exception from the second
 * step, is logged and ends in a null pointer, so callers must check the result.
 */
#include "kit/devices/RVDevicesFactory.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/devices/RVPluginManager.h"
#include "platform/logging/RVLogger.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

RVDevicesFactory &RVDevicesFactory::sharedInstance()
{
    // Made once, thread-safe, never destroyed: loaded classes live as long as the process.
    static RVDevicesFactory *factory = new RVDevicesFactory(defaultPluginsFolder());
    return *factory;
}

QString RVDevicesFactory::defaultPluginsFolder()
{
    return NSCommonRavloLocations::ravloBrevanePluginsFolder();
}

RVDevicesFactory::RVDevicesFactory(const QString &pluginsFolder)
{
    auto manager = RVPluginManager::pluginManagerWithPluginsPath(pluginsFolder, QStringLiteral("bundle"));
    for (const QString &identifier : manager->allKnownPluginNames()) {
        auto bundle = manager->bundleForPluginNamed(identifier);
        if (!bundle) {
            RVLOG_ERROR(QStringLiteral("Unable to get the bundle for plugin %1").arg(identifier));
            // A plug-in that fails one of these checks is left out and the loop goes on, so the
            // others still load.
            continue;
        }
        const RVPrincipalClass *cls = bundle->principalClass();
        if (!cls) {
            RVLOG_ERROR(QStringLiteral("Unable to get the pincipal class for plugin %1").arg(identifier));
            continue;
        }
        const QString className = QString::fromUtf8(cls->className);
        // make later treats the created object as an RVGenericDevice, so a class of another kind
        // must not get into the list. The text is compared, not the pointer, since a plug-in can
        // have its own copy of the string.
        if (!cls->kind || qstrcmp(cls->kind, RVGenericDevice::principalClassKind()) != 0) {
            RVLOG_ERROR(QStringLiteral("Class named %1 is not a device class").arg(className));
            continue;
        }
        // With empty ids kept out here, a lookup for an empty id finds nothing.
        if (!cls->classId || !*cls->classId) {
            RVLOG_ERROR(QStringLiteral("Class named %1 doesn't respond to the secret ;) selector").arg(className));
            continue;
        }
        // The class description lies in the plug-in's own static data, so the entry keeps the
        // bundle together with it.
        m_classes.emplace_back(bundle, cls);
    }
}

QStringList RVDevicesFactory::knownDeviceClassIds() const
{
    QStringList ids;
    for (const RVDeviceClass &cls : m_classes)
        ids.append(cls.classId());
    return ids;
}

// If two plug-ins share an id, the one loaded first wins. The returned pointer leads into this
// factory's list and is not the caller's to delete.
const RVDeviceClass *RVDevicesFactory::findClass(const QString &classId) const
{
    for (const RVDeviceClass &cls : m_classes)
        if (cls.classId() == classId)
            return &cls;
    return nullptr;
}

// Adds a log line to findClass. The instance methods call findClass directly, so a failed creation
// is logged once, in their own words.
const RVDeviceClass *RVDevicesFactory::classForDeviceClassId(const QString &classId) const
{
    const RVDeviceClass *cls = findClass(classId);
    if (!cls)
        RVLOG_ERROR(QStringLiteral("Unable to get the Class for classId %1").arg(classId));
    return cls;
}

std::shared_ptr<RVGenericDevice> RVDevicesFactory::instanceForDeviceClassId(const QString &classId) const
{
    const RVDeviceClass *cls = findClass(classId);
    // An unknown id and a maker that returns null end in the same error below.
    auto device = cls ? cls->make() : nullptr;
    if (!device) {
        RVLOG_ERROR(QStringLiteral("Unable to create an instance for classId %1").arg(classId));
        return nullptr;
    }
    try {
        // The shared pointer already owns the device here, so it is released when init throws.
        device->init();
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Device of classId %1 failed to initialise: %2").arg(classId, QString::fromUtf8(e.what())));
        return nullptr;
    }
    return device;
}

std::shared_ptr<RVGenericDevice> RVDevicesFactory::instanceFromDictionary(const RVDictionary &dict) const
{
    const QString classId = PlistValue::toString(dict.value(QLatin1String(RVDeviceClassId)));
    // Tests for null, not for empty: an empty classId passes, matches no class and is reported by
    // the second error instead.
    if (classId.isNull()) {
        RVLOG_ERROR(QStringLiteral("Dictionary doesn't contains classId key. Dictionary is %1")
                        .arg(PlistValue::describe(RVGenericDevice::maskedSettings(dict))));
        return nullptr;
    }
    const RVDeviceClass *cls = findClass(classId);
    auto device = cls ? cls->make() : nullptr;
    if (!device) {
        RVLOG_ERROR(QStringLiteral("Unable to create an instance for dictionary %1")
                        .arg(PlistValue::describe(RVGenericDevice::maskedSettings(dict))));
        return nullptr;
    }
    try {
        // The device gets the whole dictionary, classId included.
        device->initWithDictionary(dict);
    } catch (const std::exception &e) {
        RVLOG_ERROR(QStringLiteral("Device of classId %1 failed to initialise: %2").arg(classId, QString::fromUtf8(e.what())));
        return nullptr;
    }
    return device;
}
