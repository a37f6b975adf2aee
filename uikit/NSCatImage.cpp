/*
 * Looks up icons, makes thumbnails and lays badges over pictures with Qt's image classes. Icon
 * requests settle the icon theme first and then go through a chain of fallbacks in standardIcon().
 * Both thumbnail functions take their target size from constrainSize(): imageWithPath() before
 * decoding, thumbnailWithSize() for pixels already in memory. What lasts between calls is Qt's
 * icon theme setting and the flag that lets it be settled once.
 */
#include "uikit/NSCatImage.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>
#include <mutex>

// The sides are narrowed to float while the products are formed in double. As the results are
// truncated, a change of precision can shift a side by a whole point.
QSizeF constrainSize(const QSizeF &size, const QSizeF &largest)
{
    const float width = static_cast<float>(size.width());
    const float height = static_cast<float>(size.height());
    const float maxWidth = static_cast<float>(largest.width());
    const float maxHeight = static_cast<float>(largest.height());
    // Written as negated comparisons so that a NaN side is caught too; `width <= 0` would let it
    // through. This also keeps the divisions below from dividing by zero.
    if (!(width > 0) || !(height > 0) || !(maxWidth > 0) || !(maxHeight > 0))
        return size;
    const float byWidth = maxWidth / width;
    const float byHeight = maxHeight / height;
    const double ratio = static_cast<double>(byWidth) < static_cast<double>(byHeight) ? byWidth : byHeight;
    // A size that already fits goes back untouched, fractions included: 50.5 stays 50.5 and is not
    // truncated.
    if (ratio >= 1.0)
        return size;
    const float fittedWidth = static_cast<float>(static_cast<double>(width) * ratio);
    const float fittedHeight = static_cast<float>(static_cast<double>(height) * ratio);
    // A thin side can become 0, as 1000x3 in 100x100 gives 100x0. Callers have to handle that.
    return QSizeF(std::trunc(fittedWidth), std::trunc(fittedHeight));
}

namespace NSCatImage {

namespace {

// Selects the picture in drawnIcon(). A new value needs a case in its switch, or its icon stays
// transparent.
enum class Drawn { Computer, Folder, Server, Removable, HardDisk, RemoteDisk };

// A plain picture of the kind, for a desktop with neither theme nor style icons.
QIcon drawnIcon(Drawn kind)
{
    QIcon icon;
    // Each size is drawn afresh from fractions of its side, not scaled. The outline is 1 pixel
    // wide at 16 and 32, 2 at 64 and 4 at 128.
    for (int side : {16, 32, 64, 128}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal s = side;
        painter.setPen(QPen(QColor(60, 60, 60), std::max<qreal>(1.0, s / 32)));
        QLinearGradient fill(0, 0, 0, s);
        fill.setColorAt(0, QColor(235, 235, 240));
        fill.setColorAt(1, QColor(175, 180, 190));
        painter.setBrush(fill);
        switch (kind) {
        case Drawn::Folder:
            painter.setBrush(QColor(110, 160, 220));
            painter.drawRoundedRect(QRectF(s * 0.08, s * 0.25, s * 0.84, s * 0.6), s / 16, s / 16);
            painter.drawRect(QRectF(s * 0.08, s * 0.18, s * 0.35, s * 0.1));
            break;
        case Drawn::Computer:
            painter.drawRoundedRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.55), s / 20, s / 20);
            painter.setBrush(QColor(50, 80, 120));
            painter.drawRect(QRectF(s * 0.17, s * 0.22, s * 0.66, s * 0.41));
            // Back from the dark screen colour to the gradient for the foot.
            painter.setBrush(fill);
            painter.drawRect(QRectF(s * 0.3, s * 0.75, s * 0.4, s * 0.08));
            break;
        case Drawn::Server:
            // The boxes start at 0.12, 0.38 and 0.64 of the side and are 0.22 high, which leaves
            // gaps of 0.04.
            for (int i = 0; i < 3; ++i)
                painter.drawRoundedRect(QRectF(s * 0.15, s * (0.12 + 0.26 * i), s * 0.7, s * 0.22), s / 24, s / 24);
            break;
        case Drawn::Removable:
            painter.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.76, s * 0.4), s / 12, s / 12);
            painter.setBrush(QColor(230, 160, 40));
            painter.drawEllipse(QPointF(s * 0.75, s * 0.5), s * 0.05, s * 0.05);
            break;
        case Drawn::HardDisk:
        case Drawn::RemoteDisk:
            painter.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.42), s / 14, s / 14);
            // The two disks share one shape; only the colour of the lamp tells them apart.
            painter.setBrush(kind == Drawn::RemoteDisk ? QColor(60, 140, 220) : QColor(80, 200, 90));
            painter.drawEllipse(QPointF(s * 0.78, s * 0.6), s * 0.04, s * 0.04);
            break;
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon standardIcon(const char *themeName, QStyle::StandardPixmap stylePixmap, Drawn kind)
{
    ensureIconTheme();
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    // An icon can be non-null and still have no picture behind it, so its sizes are asked for as
    // well.
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        return icon;
    // Widget styles need a QApplication. With another kind of application object the cast gives
    // null and the drawn picture is used.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) && QApplication::style()) {
        icon = QApplication::style()->standardIcon(stylePixmap);
        if (!icon.isNull() && !icon.pixmap(32).isNull())
            return icon;
    }
    return drawnIcon(kind);
}

} // namespace

void ensureIconTheme()
{
    static std::once_flag once;
    // Runs once per process, and an early return counts as done: a theme installed later is not
    // searched for.
    std::call_once(once, [] {
        // "hicolor" is the common fallback theme, so finding it set counts as no choice made.
        if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QStringLiteral("hicolor"))
            return;
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString &folder : {QDir::homePath() + QStringLiteral("/.local/share/icons"),
                                      QStringLiteral("/usr/local/share/icons"), QStringLiteral("/usr/share/icons")})
            if (!paths.contains(folder) && QFileInfo(folder).isDir())
                paths << folder;
        QIcon::setThemeSearchPaths(paths);
        // The theme loop is the outer one, so Adwaita in the last folder still wins over breeze in
        // the first. If no theme is found, the name stays as it was.
        for (const QString &theme : {QStringLiteral("Adwaita"), QStringLiteral("breeze"), QStringLiteral("oxygen"),
                                     QStringLiteral("Tango"), QStringLiteral("hicolor")}) {
            for (const QString &folder : paths) {
                if (QFileInfo::exists(folder + QLatin1Char('/') + theme + QStringLiteral("/index.theme"))) {
                    QIcon::setThemeName(theme);
                    return;
                }
            }
        }
    });
}

// Unlike the standard icons this has no fallback: the icon is null when the theme lacks the name.
QIcon themeIcon(const QString &name)
{
    ensureIconTheme();
    return QIcon::fromTheme(name);
}

QIcon appleComputerIcon() { return standardIcon("computer", QStyle::SP_ComputerIcon, Drawn::Computer); }
QIcon appleGenericFolderIcon() { return standardIcon("folder", QStyle::SP_DirIcon, Drawn::Folder); }
QIcon appleGenericFileServerIcon() { return standardIcon("network-server", QStyle::SP_DriveNetIcon, Drawn::Server); }
QIcon appleGenericRemovableMediaIcon()
{
    return standardIcon("drive-removable-media", QStyle::SP_DriveFDIcon, Drawn::Removable);
}
QIcon appleGenericHardDiskIcon() { return standardIcon("drive-harddisk", QStyle::SP_DriveHDIcon, Drawn::HardDisk); }
// Shares its style icon with the file server, so the two differ only by theme icon or drawn
// picture.
QIcon appleGenericIDiskIcon() { return standardIcon("folder-remote", QStyle::SP_DriveNetIcon, Drawn::RemoteDisk); }

QImage imageWithPath(const QString &path, const QSizeF &imageSize)
{
    // isFile() also turns away folders and named pipes, so the reader never waits on a pipe.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QImageReader reader(path);
    // read() scales first and turns afterwards, which is why the scaled size below must be in the
    // stored orientation.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    // The fit needs the size before decoding, so a format that cannot tell it gives no thumbnail.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return {};
    // The size as shown (a quarter turn swaps the sides), fitted, and handed to the decoder in
    // the file's own orientation.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // Rotations by 270 degrees contain the 90 degree flag and count as turned too. Example: stored
    // 4000x3000 is shown as 3000x4000, fits 160x160 as 120x160, is decoded as 160x120 and then
    // turned to 120x160.
    const QSizeF shown = turned ? QSizeF(stored.height(), stored.width()) : QSizeF(stored);
    QSizeF fitted = constrainSize(shown, imageSize);
    // Raises a side truncated to 0 to one pixel, so that a 1000x3 strip becomes 100x1.
    if (fitted.width() < 1 || fitted.height() < 1)
        fitted = QSizeF(std::max<qreal>(1, fitted.width()), std::max<qreal>(1, fitted.height()));
    const QSize decoded = turned ? QSize(int(fitted.height()), int(fitted.width())) : fitted.toSize();
    reader.setScaledSize(decoded);
    QImage image = reader.read();
    return image.isNull() ? QImage() : image;
}

QImage thumbnailWithSize(const QImage &image, const QSizeF &largestSize)
{
    if (image.isNull())
        return {};
    const QSize fitted = constrainSize(QSizeF(image.size()), largestSize).toSize();
    // copy() gives the caller pixels of its own, not shared with `image`.
    if (fitted == image.size())
        return image.copy();
    // Here a side truncated to 0 gives a null image, not a strip one pixel high as in
    // imageWithPath().
    if (fitted.isEmpty())
        return {};
    // The proportions are already in `fitted`; keeping them again could shrink a truncated size
    // further.
    return image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage putBadge(const QImage &image, const QImage &badge, unsigned location, const QSizeF &badgeSize)
{
    // A null `image` has an empty size, so `out` is null as well and the function stops here.
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Source mode copies colour and alpha as they are, without blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
    const qreal width = out.width();
    const qreal height = out.height();
    const qreal w = badgeSize.width();
    const qreal h = badgeSize.height();
    QRectF target;
    // Corners are measured back from the far edges: a 20x20 badge at BottomLeft of a 100x80
    // picture starts at (0, 60). An unknown code leaves `target` empty.
    switch (location) {
    case TopLeft: target = QRectF(0, 0, w, h); break;
    case BottomLeft: target = QRectF(0, height - h, w, h); break;
    case TopRight: target = QRectF(width - w, 0, w, h); break;
    case BottomRight: target = QRectF(width - w, height - h, w, h); break;
    default: break;
    }
    if (!target.isEmpty() && !badge.isNull()) {
        // Blending is needed from here on, or transparent parts of the badge would punch holes
        // into the picture.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, badge);
    }
    painter.end();
    return out;
}

} // namespace NSCatImage
