/*
 * Keeps one flag per dot; changing a flag schedules a repaint, which draws the whole row from the
 * flags.
 */
#include "RavloUninstaller/RVInactiveMatrix.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kDot = 10;
constexpr int kGap = 8;
} // namespace

RVInactiveMatrix::RVInactiveMatrix(int count, QWidget *parent)
    : QWidget(parent)
    , m_states(count, false)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RVInactiveMatrix::setCellState(int tag, bool on)
{
    // A tag outside the row is ignored, and an unchanged state causes no repaint.
    if (tag < 0 || tag >= m_states.size() || m_states.at(tag) == on)
        return;
    m_states[tag] = on;
    update();
}

bool RVInactiveMatrix::cellState(int tag) const { return tag >= 0 && tag < m_states.size() && m_states.at(tag); }

QSize RVInactiveMatrix::sizeHint() const
{
    // Five dots ask for 90 by 14 pixels: 5 * (10 + 8) wide, with 2 pixels spare above and below.
    return QSize(int(m_states.size()) * (kDot + kGap), kDot + 4);
}

void RVInactiveMatrix::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_states.size(); ++i) {
        painter.setBrush(m_states.at(i) ? QColor(0x2a, 0x6f, 0xdb) : QColor(0xb0, 0xb0, 0xb0));
        // Half a gap stands before the first dot: dot 0 starts at x = 4, dot 2 at 4 + 2 * 18 = 40.
        painter.drawEllipse(QRect(kGap / 2 + i * (kDot + kGap), 2, kDot, kDot));
    }
}

void RVInactiveMatrix::mousePressEvent(QMouseEvent *event) { event->ignore(); }
