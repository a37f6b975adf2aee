/*
 * Paints a small landscape picture on a coloured tile and collects it in several sizes into one
 * icon. Each size is drawn anew from the same shapes instead of being scaled from one bitmap, so
 * edges are smoothed for the size at hand. The shapes are painted from back to front, each over
 * the one before.
 */
#include "uikit/RVPhotoSiteIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace RVPhotoSiteIcon {

namespace {

QPixmap drawn(int size, const QColor &tile)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; this keeps the corners around the tile clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates are on a 128-unit grid: at size 16, s is 0.125 and the tile runs from 1 to 15
    // pixels.
    const qreal s = size / 128.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(8 * s, 8 * s, 112 * s, 112 * s), 22 * s, 22 * s);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(24 * s, 32 * s, 80 * s, 64 * s), 6 * s, 6 * s);
    painter.setBrush(QColor(0x6f, 0xb7, 0xe8));
    // Inset by 6 units on each side, which leaves the white frame visible.
    painter.drawRect(QRectF(30 * s, 38 * s, 68 * s, 52 * s));
    painter.setBrush(QColor(0xff, 0xd2, 0x4a));
    painter.drawEllipse(QPointF(82 * s, 52 * s), 7 * s, 7 * s);
    // The base runs from 30 to 98 at height 90, exactly the lower edge of the sky.
    QPainterPath hills;
    hills.moveTo(30 * s, 90 * s);
    hills.lineTo(52 * s, 60 * s);
    hills.lineTo(68 * s, 78 * s);
    hills.lineTo(78 * s, 68 * s);
    hills.lineTo(98 * s, 90 * s);
    hills.closeSubpath();
    painter.setBrush(QColor(0x3f, 0x8f, 0x4f));
    painter.drawPath(hills);
    return pixmap;
}

} // namespace

QIcon icon(const QColor &tile)
{
    QIcon result;
    for (int size : {16, 32, 64, 128})
        result.addPixmap(drawn(size, tile));
    return result;
}

} // namespace RVPhotoSiteIcon
