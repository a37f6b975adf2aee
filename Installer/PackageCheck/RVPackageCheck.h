#pragma once
// The installation check run (as root) before one of the product's packages is installed. Its
// answer is a result code: 0 go on, 59 warn that this very version is installed, 121 refuse
// because the package's disk image is mounted twice, 122 refuse a package older than the
// installed copy, 125 refuse a system that is too old or cannot be told.
//
// Version lists are property lists read as outside input (size and depth caps). A package
// carries "<package>/Contents/version.plist"; the installed copy keeps its list in the product's
// Installer folder. Keys: "Vendor" (edition code), "CFBundleShortVersionString" ("major.minor..."),
// "SourceVersion" (the build number).

#include "platform/mounts/RVVolumeInfo.h"
#include "platform/values/PlistValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>

namespace RVPackageCheck {

enum Code { Proceed = 0, SameVersionWarning = 59, DiskImageMountedTwice = 121, InstalledIsNewer = 122,
            SystemTooOld = 125, Error = 255 };

struct Inputs {
    QString packagePath;
    QString installedVersionListPath;
    // The first readable one is the system's description (os-release format).
    QStringList osReleasePaths;
    QList<RVVolumeInfo> volumes;
};

// The vendor class of an edition code, compared ignoring case; empty for unknown codes.
QString VendorClassForVendor(const QString &vendor);
// The product name a vendor class puts in its disk image's name.
QString productNameForVendorClass(const QString &vendorClass);

// A version list as a dictionary; empty when missing or unreadable.
RVDictionary readVersionList(const QString &path);

// (major, minor, build) of a version list; nothing when a part is missing or unreadable.
std::optional<std::tuple<qint64, qint64, qint64>> versionOf(const RVDictionary &list);

// The version check: 0, 59 or 122. Applies only when both lists name the same vendor class.
int versionCheck(const RVDictionary &package, const RVDictionary &installed);
// The system check over an os-release text: 125 when the product does not run on the system it
// describes (Debian older than 12, or a system that cannot be told); else 0.
int systemCheck(const QByteArray &osRelease);
// The name the package's disk image carries: "<product> <major>.<minor>.<build>.dmg"; empty
// when the list lacks what it needs.
QString diskImageName(const RVDictionary &package);
// 121 when two or more distinct mounted devices carry the disk image's name (as their label, or
// as the name of their mount point when they have no label); else 0.
int diskImageCheck(const RVDictionary &package, const QList<RVVolumeInfo> &volumes);

// The whole check, in order: version, system, disk image.
int installationCheck(const Inputs &inputs);

} // namespace RVPackageCheck
