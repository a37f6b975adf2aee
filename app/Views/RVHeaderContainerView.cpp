/*
 * Draws a title band over one contained widget and keeps that widget fitted below it. A change of
 * contained view or header height, like every resize, goes through place(), which takes the
 * rectangle from containedFrame(). The size hints add the band and its one-pixel line to the
 * contained view's own hints, so those two setters also call updateGeometry() to make a
 * surrounding layout ask again. The contained view is held by a QPointer, so one deleted elsewhere
 * reads as null and the default sizes apply.
 */
#include "app/Views/RVHeaderContainerView.h"

#include <QLinearGradient>
#include <QPainter>

RVHeaderContainerView::RVHeaderContainerView(QWidget *parent)
    : QWidget(parent)
{
}

void RVHeaderContainerView::setContainedView(QWidget *view)
{
    // The view taken out is only unparented, not deleted, so from here on it belongs to the
    // caller.
    if (m_contained && m_contained != view)
        m_contained->setParent(nullptr);
    m_contained = view;
    if (view) {
        view->setParent(this);
        // Giving a widget a new parent hides it, so it has to be shown again.
        view->show();
    }
    place();
    updateGeometry();
}

void RVHeaderContainerView::setHeaderHeight(int height)
{
    m_headerHeight = qMax(0, height);
    place();
    updateGeometry();
    update();
}

void RVHeaderContainerView::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    update();
}

void RVHeaderContainerView::setTextAlignament(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QRect RVHeaderContainerView::containedFrame(const QSize &size, int headerHeight)
{
    // The extra pixel leaves room for the line under the band: a 200 x 100 container with a 16
    // pixel header gives x 0, y 17, 200 x 83. A container shorter than its band gives height 0,
    // not a negative one.
    return QRect(0, headerHeight + 1, qMax(0, size.width()), qMax(0, size.height() - headerHeight - 1));
}

QColor RVHeaderContainerView::interpolate(const QColor &from, const QColor &to, double fraction)
{
    fraction = qBound(0.0, fraction, 1.0);
    auto mix = [fraction](float a, float b) { return a + (b - a) * float(fraction); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

void RVHeaderContainerView::place()
{
    if (m_contained)
        m_contained->setGeometry(containedFrame(size(), m_headerHeight));
}

void RVHeaderContainerView::resizeEvent(QResizeEvent *)
{
    place();
}

QSize RVHeaderContainerView::sizeHint() const
{
    const QSize inner = m_contained ? m_contained->sizeHint() : QSize(200, 40);
    return QSize(inner.width(), inner.height() + m_headerHeight + 1);
}

QSize RVHeaderContainerView::minimumSizeHint() const
{
    const QSize inner = m_contained ? m_contained->minimumSizeHint() : QSize(50, 20);
    return QSize(inner.width(), inner.height() + m_headerHeight + 1);
}

void RVHeaderContainerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect band(0, 0, width(), m_headerHeight);
    QLinearGradient gradient(band.topLeft(), band.bottomLeft());
    if (m_imageGradient) {
        // The blue navigation band.
        gradient.setColorAt(0, QColor(0xc9, 0xd6, 0xe8));
        gradient.setColorAt(1, QColor(0x8c, 0xa4, 0xc6));
    } else {
        gradient.setColorAt(0, m_color1);
        gradient.setColorAt(1, m_color2);
    }
    p.fillRect(band, gradient);
    p.setPen(m_border);
    p.drawLine(0, m_headerHeight, width(), m_headerHeight);
    // drawRect() with a one-pixel pen reaches one pixel past the width and height, so the
    // rectangle is shrunk to keep the right and bottom edges inside the widget.
    if (m_containedBorder)
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!m_title.isEmpty()) {
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const QRect textRect = band.adjusted(6, 0, -6, 0);
        const int flags = int(m_alignment | Qt::AlignVCenter);
        const QString shown = p.fontMetrics().elidedText(m_title, Qt::ElideRight, textRect.width());
        p.setPen(QColor(255, 255, 255, 191)); // the shadow, one pixel below
        p.drawText(textRect.translated(0, 1), flags, shown);
        p.setPen(QColor(0x20, 0x20, 0x20));
        p.drawText(textRect, flags, shown);
    }
}
