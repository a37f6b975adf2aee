#include "kit/Utils/RVBundleSettings.h"

#include "kit/RavloKitBuildSettings.h"

#include <QFileInfo>

#include <dlfcn.h>

#if __has_include("platform/plist/PropertyList.h")
#include "platform/plist/PropertyList.h"
#define RAVLO_HAVE_PLIST_READER 1
#endif

namespace {

const char kInfoPlistName[] = "ravlo/RavloKit.Info.plist";

// The folder that holds this library's file.
QString libraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

#ifndef RAVLO_HAVE_PLIST_READER
// The values the build wrote into the Info.plist.
RVDictionary generatedInfoDictionary()
{
    return RVDictionary{
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(RAVLO_BUNDLE_SHORT_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(RAVLO_BUNDLE_VERSION)},
        {QStringLiteral("BuildType"), QStringLiteral(RAVLO_BUNDLE_BUILD_TYPE)},
        {QStringLiteral("ScoutProjectConfiguration"), QStringLiteral(RAVLO_SCOUT_PROJECT_CONFIGURATION)},
        {QStringLiteral("ScoutProjectCrashReport"), QStringLiteral(RAVLO_SCOUT_PROJECT_CRASH_REPORT)},
        {QStringLiteral("ScoutProjectFeedback"), QStringLiteral(RAVLO_SCOUT_PROJECT_FEEDBACK)},
        {QStringLiteral("InternetDiskHost"), QStringLiteral(RAVLO_INTERNET_DISK_HOST)},
        {QStringLiteral("InternetDiskUserDomain"), QStringLiteral(RAVLO_INTERNET_DISK_USER_DOMAIN)},
        {QStringLiteral("AutoDetectNASDrives"), RAVLO_AUTO_DETECT_NAS_DRIVES},
    };
}
#endif

QString stringSetting(const char *key)
{
    return PlistValue::toString(RVBundleSettings::infoDictionary().value(QString::fromLatin1(key)));
}

} // namespace

QString RVBundleSettings::infoPlistPath()
{
    const QString overridden = qEnvironmentVariable("RAVLO_KIT_INFO_PLIST");
    if (!overridden.isEmpty())
        return overridden;
    const QString folder = libraryFolder();
    if (!folder.isEmpty()) {
        const QString besideLibrary = folder + QLatin1Char('/') + QLatin1String(kInfoPlistName);
        if (QFileInfo::exists(besideLibrary))
            return besideLibrary;
    }
    return QStringLiteral(RAVLO_INSTALL_LIBDIR "/") + QLatin1String(kInfoPlistName);
}

RVDictionary RVBundleSettings::infoDictionary(QString *error)
{
#ifdef RAVLO_HAVE_PLIST_READER
    QString readError;
    const QVariant value = PropertyList::readFile(infoPlistPath(), &readError);
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary) {
        if (error)
            *error = readError.isEmpty() ? QStringLiteral("not a dictionary") : readError;
        return RVDictionary();
    }
    return PlistValue::toDictionary(value);
#else
    if (!qEnvironmentVariableIsEmpty("RAVLO_KIT_INFO_PLIST")) {
        if (error)
            *error = QStringLiteral("no property-list reader in this build");
        return RVDictionary();
    }
    return generatedInfoDictionary();
#endif
}

QString RVBundleSettings::build()
{
    return stringSetting("CFBundleVersion");
}

QString RVBundleSettings::version()
{
    const RVDictionary info = infoDictionary();
    const QString shortVersion = PlistValue::toString(info.value(QStringLiteral("CFBundleShortVersionString")));
    if (shortVersion.isNull())
        return QString();
    const QString buildNumber = PlistValue::toString(info.value(QStringLiteral("CFBundleVersion")));
    if (buildNumber.isNull())
        return shortVersion;
    return shortVersion + QLatin1Char('.') + buildNumber;
}

QString RVBundleSettings::buildType()
{
    return stringSetting("BuildType");
}

QString RVBundleSettings::scoutProjectConfiguration()
{
    return stringSetting("ScoutProjectConfiguration");
}

QString RVBundleSettings::scoutProjectCrashReport()
{
    return stringSetting("ScoutProjectCrashReport");
}

QString RVBundleSettings::scoutProjectFeedback()
{
    return stringSetting("ScoutProjectFeedback");
}

QString RVBundleSettings::internetDiskHost()
{
    return stringSetting("InternetDiskHost");
}

QString RVBundleSettings::internetDiskUserDomain()
{
    return stringSetting("InternetDiskUserDomain");
}

bool RVBundleSettings::vendorAutoDetectNASDrives()
{
    return PlistValue::toBool(infoDictionary().value(QStringLiteral("AutoDetectNASDrives")));
}
