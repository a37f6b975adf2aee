#pragma once
// The pictures the application, the agent and the set-up plug-ins share: the desktop's
// standard icons for a computer, a folder, a file server, removable media, a hard disk and a
// remote disk; thumbnails of image files; pictures with a badge in one corner.
//
// Standard icons come from the desktop's icon theme; where the theme has none, from the
// widget style; where that has none either, a picture drawn here. They are never null.

#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

// The size fitted into `largest`, keeping its proportions and never enlarging it: each side
// scaled by the smaller of the two ratios and truncated to a whole number of points. A size
// or largest size with a side that is not positive is answered unchanged.
QSizeF constrainSize(const QSizeF &size, const QSizeF &largest);

namespace NSCatImage {

QIcon appleComputerIcon();
QIcon appleGenericFolderIcon();
QIcon appleGenericFileServerIcon();
QIcon appleGenericRemovableMediaIcon();
QIcon appleGenericHardDiskIcon();
QIcon appleGenericIDiskIcon();

// A thumbnail of the image file at `path` fitted into `imageSize`; null when the file is no
// readable image. The file is decoded at the thumbnail's size, never at its own.
QImage imageWithPath(const QString &path, const QSizeF &imageSize);

// `image` scaled (smoothly) to fit `largestSize`; never enlarged.
QImage thumbnailWithSize(const QImage &image, const QSizeF &largestSize);

// Badge corners.
enum BadgeLocation : unsigned { TopLeft = 0, BottomLeft = 1, TopRight = 2, BottomRight = 3 };

// A copy of `image` with `badge` scaled into a `badgeSize` rectangle at corner `location`
// (another code: a plain copy). Parts of the badge outside the picture are clipped.
QImage putBadge(const QImage &image, const QImage &badge, unsigned location, const QSizeF &badgeSize);

// Makes the desktop's icon theme reachable when the platform names none (offscreen, bare X):
// adds the system icon folders and picks an installed theme. Called by the icon functions.
void ensureIconTheme();

// The icon `name` of the icon theme, looked up once the theme is settled. A button measures
// itself with its icon when first laid out; an icon that appears only when a theme is picked
// later would then squeeze the button's text.
QIcon themeIcon(const QString &name);

} // namespace NSCatImage
