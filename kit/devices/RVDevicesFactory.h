#pragma once
// The process-wide registry of device classes loaded from the product's plug-in folder.
//
// On first use the shared factory loads every bundle of the "Plugins" folder and keeps each
// principal class that is a device class with a class identifier; the set is fixed from
// then on. Devices are made in two steps: a new object, then init() or initWithDictionary().

#include "kit/devices/RVDeviceClass.h"

#include <QStringList>

#include <memory>
#include <vector>

class RVDevicesFactory {
public:
    static RVDevicesFactory &sharedInstance();

    // A factory over another plug-in folder (tests, tools).
    explicit RVDevicesFactory(const QString &pluginsFolder);
    RVDevicesFactory(const RVDevicesFactory &) = delete;
    RVDevicesFactory &operator=(const RVDevicesFactory &) = delete;

    const std::vector<RVDeviceClass> &knownDeviceClasses() const { return m_classes; }
    QStringList knownDeviceClassIds() const;

    // A new device made with init(); null with a log line when no class has the identifier.
    std::shared_ptr<RVGenericDevice> instanceForDeviceClassId(const QString &classId) const;
    // A new device of the dictionary's "classId", made with initWithDictionary(dict); null
    // with a log line (secrets masked) when the key is missing or no class has it.
    std::shared_ptr<RVGenericDevice> instanceFromDictionary(const RVDictionary &dict) const;
    // The first class with the identifier; null with a log line when none.
    const RVDeviceClass *classForDeviceClassId(const QString &classId) const;

    // The folder the shared factory loads from.
    static QString defaultPluginsFolder();

private:
    const RVDeviceClass *findClass(const QString &classId) const;

    std::vector<RVDeviceClass> m_classes;
};
