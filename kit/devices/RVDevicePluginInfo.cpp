/*
 * Reads a plug-in's short version and build from its info dictionary, packed into one number for
 * comparing or filled into a localized text for showing.
 */
#include "kit/devices/RVDevicePluginInfo.h"

quint32 RVDevicePluginInfo::versionOfBundle(const RVBundle *bundle)
{
    if (!bundle || bundle->infoDictionary().isEmpty())
        return 0xFFFFFFFFu;
    const QStringList fields =
        PlistValue::toString(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))).split(QLatin1Char('.'));
    // A missing or non-numeric field counts as 0, so "2" reads as 2.0.
    const quint32 major = fields.value(0).toUInt();
    const quint32 minor = fields.value(1).toUInt();
    const quint32 build = PlistValue::toString(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"))).toUInt();
    // Version "2.3" with build 45 gives 2097152 + 196608 + 45 = 2293805. The parts stay apart only
    // while minor is below 16 and build below 65536.
    return (major << 20) + (minor << 16) + build;
}

QString RVDevicePluginInfo::versionStringOfBundle(const RVBundle *bundle)
{
    if (!bundle || bundle->infoDictionary().isEmpty())
        return {};
    QString format = bundle->localizedStringForKey(QStringLiteral("Version %@ (%@)"), QString());
    const QString shortVersion = PlistValue::toString(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")));
    const QString build = PlistValue::toString(bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")));
    const int first = format.indexOf(QStringLiteral("%@"));
    if (first >= 0)
        format.replace(first, 2, shortVersion);
    // Searching on from behind the inserted version keeps a "%@" within that text from being taken
    // for the build's place.
    const int second = format.indexOf(QStringLiteral("%@"), first < 0 ? 0 : first + shortVersion.size());
    if (second >= 0)
        format.replace(second, 2, build);
    return format;
}
