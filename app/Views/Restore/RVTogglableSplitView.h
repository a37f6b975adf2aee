#pragma once
// A split view of two panes whose panes fold away and come back, animated or at once; the
// sizes before folding come back with the pane. Requests made while one runs wait their turn.

#include <QList>
#include <QSplitter>

class QVariantAnimation;

class RVTogglableSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit RVTogglableSplitView(Qt::Orientation orientation, QWidget *parent = nullptr);

    void toggleFirstViewAnimating(bool animate) { toggle(0, animate); }
    void toggleSecondViewAnimating(bool animate) { toggle(1, animate); }
    bool isPaneFolded(int index) const;
    bool isToggling() const { return !m_queue.isEmpty(); }

    void setHidesDivider(bool hides);
    bool hidesDivider() const { return m_hidesDivider; }
    void setTogglingDuration(int ms) { m_duration = ms; }
    int togglingDuration() const { return m_duration; }

Q_SIGNALS:
    void toggleFinished();

private:
    struct Request {
        int index;
        bool animate;
    };
    void toggle(int index, bool animate);
    void performNext();
    void finished();

    QList<Request> m_queue;
    QList<int> m_remembered;
    bool m_hidesDivider = false;
    int m_duration = 250;
    QVariantAnimation *m_animation = nullptr;
};
