#pragma once
// The scanning-state line of a selection: not started, counting (a busy bar), or done.

#include <QWidget>

class QLabel;
class QProgressBar;
class QStackedWidget;

class RVInclusionScanningController : public QWidget {
    Q_OBJECT
public:
    explicit RVInclusionScanningController(QWidget *parent = nullptr);

    // 0 not started, 1 scanning, 2 done; a page changes only when the state does.
    void setScanningState(int state);
    int scanningState() const { return m_state; }
    QStackedWidget *statesTabView() const { return m_states; }
    // "scanningNotStarted", "scanning" or "scanningDone".
    QString currentPage() const;
    bool isScanAnimationRunning() const { return m_animating; }
    // Number of times the animation was started (it starts only when it was stopped).
    int animationStarts() const { return m_starts; }

    void startScanAnimation();
    void stopScanAnimation();

private:
    QStackedWidget *m_states;
    QProgressBar *m_progress;
    QLabel *m_totalSizeText;
    int m_state = -1;
    bool m_animating = false;
    int m_starts = 0;
};
