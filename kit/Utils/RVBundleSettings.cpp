/*
 * Finds the library's Info.plist, reads it and picks single settings out of it. Each getter goes
 * through infoDictionary(), which asks infoPlistPath() for the file, so nothing is cached and a
 * change to the file or to the environment variable shows at the next call. A file that can't be
 * read acts like an empty dictionary, and the getters report no error.
 */
#include "kit/Utils/RVBundleSettings.h"

#include "kit/RavloKitBuildSettings.h"
#include "platform/plist/PropertyList.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace {

const char kInfoPlistName[] = "ravlo/RavloKit.Info.plist";

// The folder that holds this library's file.
QString libraryFolder()
{
    // Looks up the address of this very function, so the answer is the file this code was loaded
    // from, even when another program loads the library.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

QString stringSetting(const char *key)
{
    return PlistValue::toString(RVBundleSettings::infoDictionary().value(QString::fromLatin1(key)));
}

} // namespace

QString RVBundleSettings::infoPlistPath()
{
    // Taken without checking that the file exists: a wrong path leads to an empty dictionary, not
    // to the places below.
    const QString overridden = qEnvironmentVariable("RAVLO_KIT_INFO_PLIST");
    if (!overridden.isEmpty())
        return overridden;
    const QString folder = libraryFolder();
    if (!folder.isEmpty()) {
        const QString besideLibrary = folder + QLatin1Char('/') + QLatin1String(kInfoPlistName);
        if (QFileInfo::exists(besideLibrary))
            return besideLibrary;
    }
    // The last resort, returned even when no file is there; the failure then shows up in
    // infoDictionary().
    return QStringLiteral(RAVLO_INSTALL_LIBDIR "/") + QLatin1String(kInfoPlistName);
}

RVDictionary RVBundleSettings::infoDictionary(QString *error)
{
    QString readError;
    const QVariant value = PropertyList::readFile(infoPlistPath(), &readError);
    // Catches both a failed read and a file whose root is some other kind of value; only the first
    // leaves text in readError. On success `error` is left untouched.
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary) {
        if (error)
            *error = readError.isEmpty() ? QStringLiteral("not a dictionary") : readError;
        return RVDictionary();
    }
    return PlistValue::toDictionary(value);
}

QString RVBundleSettings::build()
{
    return stringSetting("CFBundleVersion");
}

QString RVBundleSettings::version()
{
    // Read once for both values, so that the short version and the build number come from the same
    // state of the file.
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
