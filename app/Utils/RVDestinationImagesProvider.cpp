/*
 * Finds a picture for each backup plan and keeps pictures as PNG files named by plan id in one
 * per-user folder. imageForBackupPlan goes from the stored file to the mounted volume's kind, then
 * to the plug-in callback and last to a generic disk. Reading, writing and purging share
 * isUsableImageId, so an id it refuses has no file.
 */
#include "app/Utils/RVDestinationImagesProvider.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/info/RVBackupPlanInfo.h"
#include "platform/logging/RVLogger.h"
#include "platform/mounts/RVMountTable.h"
#include "uikit/NSCatImage.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QRegularExpression>
#include <QSaveFile>

RVDestinationImagesProvider &RVDestinationImagesProvider::sharedInstance()
{
    static RVDestinationImagesProvider instance;
    return instance;
}

RVDestinationImagesProvider::RVDestinationImagesProvider()
    : m_folder(NSCommonRavloLocations::expandTilde(NSCommonRavloLocations::ravloBrevaneUserDestinationImages()))
{
}

// The id becomes a file name, so it may hold no dot or slash: "plan-7_a" passes, while "", ".."
// and "a/b" do not.
bool RVDestinationImagesProvider::isUsableImageId(const QString &imageId)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return safe.match(imageId).hasMatch();
}

QString RVDestinationImagesProvider::imagePathForId(const QString &imageId) const
{
    if (!isUsableImageId(imageId))
        return {};
    return m_folder + QLatin1Char('/') + imageId + QStringLiteral(".png");
}

// A null image means there is no usable stored picture, and imageForBackupPlan then looks further.
// Links and files above 4 MiB are refused before anything is read.
QImage RVDestinationImagesProvider::imageWithId(const QString &imageId) const
{
    const QString path = imagePathForId(imageId);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > 4 * 1024 * 1024)
        return {};
    QImageReader reader(path, "png");
    // The size comes from the header, so an image over 1024 pixels on a side is turned away before
    // its pixels are decoded; 1024 x 1024 itself passes.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 1024 || size.height() > 1024)
        return {};
    return reader.read();
}

bool RVDestinationImagesProvider::setImage(const QImage &image, const QString &imageId)
{
    const QString path = imagePathForId(imageId);
    if (path.isEmpty() || image.isNull())
        return false;
    QDir().mkpath(m_folder);
    // Encoded in memory first, so a failed encoding leaves an earlier picture untouched and the
    // full length is known for the check below.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        RVLOG_ERROR(QStringLiteral("Unable to obtain png representation"));
        return false;
    }
    // QSaveFile replaces the old file only at commit; a short write or a failed commit leaves the
    // previous picture in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        RVLOG_ERROR(QStringLiteral("Unable to write image to path %1. Image size is %2").arg(path).arg(png.size()));
        return false;
    }
    return true;
}

// Removes every file in the folder whose name is not that of a listed id, whatever its type. The
// list must therefore name all plans still in use: an empty one clears the folder. Subfolders are
// not touched.
void RVDestinationImagesProvider::purgeNotNeededImagesUsingIds(const QStringList &ids)
{
    QSet<QString> keep;
    for (const QString &id : ids)
        if (isUsableImageId(id))
            keep.insert(id + QStringLiteral(".png"));
    const QDir dir(m_folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!keep.contains(entry.fileName()))
            QFile::remove(entry.filePath()); // a link is removed itself, never what it points to
    }
}

// Stays with the hard disk when the folder's volume cannot be described. The network test comes
// first, so a volume that is both network and external gets the server icon.
static QImage volumeKindImage(const QString &folder)
{
    RVVolumeInfo volume;
    QIcon icon = NSCatImage::appleGenericHardDiskIcon();
    if (RVMountTable::describedVolumeForPath(folder, &volume)) {
        if (volume.isNetwork())
            icon = NSCatImage::appleGenericFileServerIcon();
        else if (volume.isExternal() || volume.isDiskImage())
            icon = NSCatImage::appleGenericRemovableMediaIcon();
    }
    const int s = RVDestinationImagesProvider::kImageSize;
    return icon.isNull() ? QImage() : icon.pixmap(s, s).toImage();
}

// The result is never null; the steps run from the stored picture to the plain grey square.
QImage RVDestinationImagesProvider::imageForBackupPlan(const RVDictionary &planInfo)
{
    const QString id = PlistValue::toString(planInfo.value(QString::fromLatin1(INFOOBJECT_ID)));
    const RVDictionary device = PlistValue::toDictionary(planInfo.value(QString::fromLatin1(BACKUPPLANINFO_DEVICEINFO)));
    const QImage cached = imageWithId(id);
    if (!cached.isNull())
        return cached;
    const QString mountPath = PlistValue::toString(device.value(QStringLiteral("mountPath")));
    // An unplugged disk usually has no folder at its mount path; the search then goes on and
    // nothing is stored for it.
    if (!mountPath.isEmpty() && QFileInfo(mountPath).isDir()) {
        const QImage image = volumeKindImage(mountPath);
        if (!image.isNull()) {
            // The result is ignored: if the picture cannot be stored, it is still shown and worked
            // out again next time. Only this step stores its picture; those of the plug-in and the
            // fallback are fetched on each call.
            setImage(image, id);
            return image;
        }
    }
    if (m_pluginImage) {
        const QImage image = m_pluginImage(device);
        if (!image.isNull())
            return image;
    }
    const QIcon fallback = NSCatImage::appleGenericHardDiskIcon();
    QImage image = fallback.pixmap(kImageSize, kImageSize).toImage();
    if (image.isNull()) {
        // No icon theme at all: a plain grey disk, so that a row never lacks its picture.
        image = QImage(kImageSize, kImageSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x9a, 0x9a, 0x9a));
    }
    return image;
}
