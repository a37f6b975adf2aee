/*
 * Draws a label's text cut to the room it has and offers the whole text as a tool tip. One
 * measurement, displayedText(), decides both: painting and the tool tip compare its result with
 * text(), so they agree on whether the label is cut. It is taken afresh on each call, so no state
 * has to follow a resize or a font change.
 */
#include "uikit/RVElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

RVElidedLabel::RVElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // As plain text, markup is drawn as typed, which is also how displayedText() measures it.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString RVElidedLabel::displayedText() const
{
    // An unset indent is negative and counts as 0. Contents 200 wide, margin 4 and indent 10 leave
    // 200 - 8 - 10 = 182.
    const int room = contentsRect().width() - 2 * margin() - (indent() > 0 ? indent() : 0);
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, room));
}

QSize RVElidedLabel::minimumSizeHint() const
{
    const QSize full = QLabel::minimumSizeHint();
    // Room for two letters and the ellipsis; a text narrower than that keeps its own smaller
    // width.
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("Mm\u2026")) + 2 * margin();
    return QSize(qMin(full.width(), least), full.height());
}

void RVElidedLabel::paintEvent(QPaintEvent *event)
{
    const QString shown = displayedText();
    // A text that fits is left to QLabel; only a cut one is drawn here.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                          foregroundRole());
}

bool RVElidedLabel::event(QEvent *event)
{
    // A tool tip set by the caller wins and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (isElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}
