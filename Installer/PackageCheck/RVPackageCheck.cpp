/*
 * Decides whether a package may be installed by comparing its version list with that of the
 * installed copy, then looking at the system and the mounted volumes. installationCheck drives the
 * run: it reads both lists once, hands the package's list to the version and disk image checks,
 * and returns the first refusal. The helpers share no state and pass on missing or odd values as
 * empty results. The version and disk image checks take an empty result as no objection, so a
 * damaged list does not by itself block an installation.
 */
#include "Installer/PackageCheck/RVPackageCheck.h"

#include "kit/Utils/RVSystemRelease.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QSet>

namespace RVPackageCheck {

namespace {

// Version lists are a few hundred bytes; anything much larger is not one.
PropertyList::ReadLimits versionListLimits()
{
    PropertyList::ReadLimits limits;
    limits.maxBytes = 256 * 1024;
    limits.maxDepth = 8;
    limits.maxValues = 4096;
    return limits;
}

// The leading decimal integer of a text ("4511", "12b" -> 12); nothing when it has none.
std::optional<qint64> leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    // Stopping at 18 digits keeps the number within qint64, whose largest value has 19. isDigit
    // also accepts decimal digits of other scripts, so the test below 128 limits this to 0 to 9.
    while (end < trimmed.size() && end < 18 && trimmed.at(end).isDigit() && trimmed.at(end).unicode() < 128)
        ++end;
    if (end == 0)
        return std::nullopt;
    return trimmed.left(end).toLongLong();
}

// A version list may hold the build as text or as a number. Negative numbers and other types, such
// as a double, give nothing.
std::optional<qint64> integerValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return leadingInteger(value.toString());
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int || value.typeId() == QMetaType::ULongLong) {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (ok && number >= 0)
            return number;
    }
    return std::nullopt;
}

QString textValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    // A build stored as the number 4511 and one stored as the text "4511" thus give the same disk
    // image name.
    if (const auto number = integerValue(value))
        return QString::number(*number);
    return QString();
}

} // namespace

QString VendorClassForVendor(const QString &vendor)
{
    const QString code = vendor.toUpper();
    if (code == QLatin1String("KXHE"))
        return QStringLiteral("KXHE");
    // These codes share one class, so versionCheck compares a KXLE package with an installed ZB
    // copy as one product.
    if (code == QLatin1String("KXLE") || code == QLatin1String("RAVLO") || code == QLatin1String("ZB"))
        return QStringLiteral("Ravlo");
    if (code == QLatin1String("PX") || code == QLatin1String("PXSC"))
        return QStringLiteral("Pellmar");
    if (code == QLatin1String("DVNAS"))
        return QStringLiteral("Dovrelt");
    return QString();
}

QString productNameForVendorClass(const QString &vendorClass)
{
    if (vendorClass == QLatin1String("KXHE"))
        return QStringLiteral("Sorvane");
    if (vendorClass == QLatin1String("Ravlo"))
        return QStringLiteral("Ravlo Backup");
    if (vendorClass == QLatin1String("Pellmar"))
        return QStringLiteral("Ravlo Stashwell");
    if (vendorClass == QLatin1String("Dovrelt"))
        return QStringLiteral("Ravlo Brevane");
    return QString();
}

RVDictionary readVersionList(const QString &path)
{
    const QVariant value = PropertyList::readFile(path, versionListLimits());
    if (value.typeId() != qMetaTypeId<RVDictionary>())
        return RVDictionary();
    return value.value<RVDictionary>();
}

// The first two parts of the short version count, and the build comes from its own key: "5.12.3"
// with SourceVersion 4511 gives (5, 12, 4511). A version without a dot gives nothing.
std::optional<std::tuple<qint64, qint64, qint64>> versionOf(const RVDictionary &list)
{
    const QVariant shortVersion = list.value(QStringLiteral("CFBundleShortVersionString"));
    if (shortVersion.typeId() != QMetaType::QString)
        return std::nullopt;
    const QStringList parts = shortVersion.toString().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return std::nullopt;
    const auto major = leadingInteger(parts.at(0));
    const auto minor = leadingInteger(parts.at(1));
    const auto build = integerValue(list.value(QStringLiteral("SourceVersion")));
    if (!major || !minor || !build)
        return std::nullopt;
    return std::make_tuple(*major, *minor, *build);
}

int versionCheck(const RVDictionary &package, const RVDictionary &installed)
{
    const QString packageClass = VendorClassForVendor(textValue(package.value(QStringLiteral("Vendor"))));
    if (packageClass.isEmpty())
        return Proceed;
    if (VendorClassForVendor(textValue(installed.value(QStringLiteral("Vendor")))) != packageClass)
        return Proceed;
    const auto packageVersion = versionOf(package);
    const auto installedVersion = versionOf(installed);
    if (!packageVersion || !installedVersion)
        return Proceed;
    // Tuples compare as numbers from the left: (5, 12, 100) is newer than (5, 9, 4000), because 12
    // against 9 decides before the builds are looked at.
    if (*packageVersion < *installedVersion)
        return InstalledIsNewer;
    if (*packageVersion == *installedVersion)
        return SameVersionWarning;
    return Proceed;
}

int systemCheck(const QByteArray &osRelease)
{
    return RVSystemRelease::parse(osRelease).isSupported() ? Proceed : SystemTooOld;
}

QString diskImageName(const RVDictionary &package)
{
    const QString product = productNameForVendorClass(VendorClassForVendor(textValue(package.value(QStringLiteral("Vendor")))));
    const QVariant shortVersion = package.value(QStringLiteral("CFBundleShortVersionString"));
    const QString build = textValue(package.value(QStringLiteral("SourceVersion")));
    if (product.isEmpty() || shortVersion.typeId() != QMetaType::QString || build.isEmpty())
        return QString();
    const QStringList parts = shortVersion.toString().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return QString();
    // The parts go in as written, not as parsed numbers. Vendor KXHE, version "5.12.3" and build
    // 4511 give "Sorvane 5.12.4511.dmg".
    return QStringLiteral("%1 %2.%3.%4.dmg").arg(product, parts.at(0), parts.at(1), build);
}

int diskImageCheck(const RVDictionary &package, const QList<RVVolumeInfo> &volumes)
{
    const QString name = diskImageName(package);
    if (name.isEmpty())
        return Proceed;
    // The same file system seen at several places (bind mounts) is one disk image.
    QSet<QString> devices;
    for (const RVVolumeInfo &volume : volumes) {
        QString volumeName = volume.label;
        if (volumeName.isEmpty())
            volumeName = volume.mountPoint.section(QLatin1Char('/'), -1);
        if (volumeName != name)
            continue;
        // Two mounts of device 7:1 leave one entry and pass; 7:1 and 7:2 make two and refuse.
        devices.insert(QStringLiteral("%1:%2").arg(volume.devMajor).arg(volume.devMinor));
        if (devices.size() >= 2)
            return DiskImageMountedTwice;
    }
    return Proceed;
}

int installationCheck(const Inputs &inputs)
{
    const RVDictionary package = readVersionList(inputs.packagePath + QStringLiteral("/Contents/version.plist"));
    const int version = versionCheck(package, readVersionList(inputs.installedVersionListPath));
    // SameVersionWarning is held back until the end, so that a refusal by the system or disk image
    // check outranks a mere warning.
    if (version == InstalledIsNewer)
        return version;

    QByteArray osRelease;
    for (const QString &path : inputs.osReleasePaths) {
        QFile file(path);
        // The first file that opens ends the search, whatever it holds. If none opens, systemCheck
        // gets an empty text.
        if (file.open(QIODevice::ReadOnly)) {
            osRelease = file.read(64 * 1024);
            break;
        }
    }
    if (systemCheck(osRelease) == SystemTooOld)
        return SystemTooOld;

    const int image = diskImageCheck(package, inputs.volumes);
    if (image != Proceed)
        return image;
    return version;
}

} // namespace RVPackageCheck
