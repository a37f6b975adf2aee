/*
 * Folds one of two panes to size zero or brings it back, one request at a time. The first entry of
 * m_queue is the request being carried out; it stays there until finished() removes it, reports it
 * and starts the next.
 */
#include "app/Views/Restore/RVTogglableSplitView.h"

#include <QVariantAnimation>

RVTogglableSplitView::RVTogglableSplitView(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setChildrenCollapsible(true);
}

bool RVTogglableSplitView::isPaneFolded(int index) const
{
    const QList<int> s = sizes();
    return index < s.size() && s[index] == 0;
}

void RVTogglableSplitView::setHidesDivider(bool hides)
{
    m_hidesDivider = hides;
    setHandleWidth(hides ? 1 : 5);
}

void RVTogglableSplitView::toggle(int index, bool animate)
{
    if (index < 0 || index >= count())
        return;
    m_queue.append({index, animate});
    if (m_queue.size() == 1)
        performNext();
}

void RVTogglableSplitView::performNext()
{
    if (m_queue.isEmpty())
        return;
    const Request r = m_queue.first();
    const QList<int> start = sizes();
    // A request that cannot be carried out is still taken off the queue and reported.
    if (start.size() != 2) {
        finished();
        return;
    }
    const int total = start[0] + start[1];
    QList<int> end;
    if (start[r.index] == 0) {
        // With nothing remembered, the first pane gets a quarter: a total of 1000 gives 250 and
        // 750.
        end = m_remembered.size() == 2 ? m_remembered : QList<int>{total / 4, total - total / 4};
    } else {
        // Sizes are kept only while both panes are open; a remembered zero would bring a pane back
        // still folded.
        if (start[0] > 0 && start[1] > 0)
            m_remembered = start;
        end = r.index == 0 ? QList<int>{0, total} : QList<int>{total, 0};
    }
    if (!r.animate || m_duration <= 0) {
        setSizes(end);
        finished();
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(m_duration);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this, start, end](const QVariant &v) {
        const double t = v.toDouble();
        const int first = int(start[0] + (end[0] - start[0]) * t);
        // The second pane takes the rest, so rounding never changes the total.
        setSizes({first, start[0] + start[1] - first});
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this, end] {
        setSizes(end);
        m_animation->deleteLater();
        // Cleared before finished(), which may start the next animation and store it here.
        m_animation = nullptr;
        finished();
    });
    m_animation->start();
}

void RVTogglableSplitView::finished()
{
    if (!m_queue.isEmpty())
        m_queue.removeFirst();
    Q_EMIT toggleFinished();
    performNext();
}
