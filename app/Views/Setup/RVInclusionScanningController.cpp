/*
 * Shows one of three pages for the progress of a count: not started, counting with a busy bar, or
 * done. setScanningState() drives it, choosing the page and starting or stopping the bar together,
 * and ignores a state that is already set. The start and stop methods can also be called directly;
 * they change only the bar, not the page or the stored state.
 */
#include "app/Views/Setup/RVInclusionScanningController.h"

#include "app/Core/RVAppStrings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>

RVInclusionScanningController::RVInclusionScanningController(QWidget *parent)
    : QWidget(parent)
    , m_states(new QStackedWidget(this))
    , m_progress(new QProgressBar)
    , m_totalSizeText(new QLabel)
{
    setObjectName(QStringLiteral("inclusionsScanning"));
    auto *notStarted = new QLabel(RVAppStrings::text("Nothing to count yet."));
    notStarted->setObjectName(QStringLiteral("scanningNotStarted"));
    auto *scanning = new QWidget;
    scanning->setObjectName(QStringLiteral("scanning"));
    auto *row = new QHBoxLayout(scanning);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(RVAppStrings::text("Counting the selected files...")));
    // The idle range has to be set here, as stopScanAnimation() returns early while nothing is
    // running.
    m_progress->setRange(0, 1);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(140);
    m_progress->setMaximumHeight(12);
    row->addWidget(m_progress);
    row->addStretch(1);
    m_totalSizeText->setObjectName(QStringLiteral("scanningDone"));
    // The order of adding is the page index that setScanningState() uses: 0, 1, 2.
    m_states->addWidget(notStarted);
    m_states->addWidget(scanning);
    m_states->addWidget(m_totalSizeText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_states);
    setFixedHeight(24);
    // m_state begins at -1, so this first call is not taken for a repeat and does select a page.
    setScanningState(0);
}

QString RVInclusionScanningController::currentPage() const
{
    return m_states->currentWidget()->objectName();
}

void RVInclusionScanningController::setScanningState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    switch (state) {
    case 0:
        stopScanAnimation();
        m_states->setCurrentIndex(0);
        break;
    case 1:
        startScanAnimation();
        m_states->setCurrentIndex(1);
        break;
    case 2:
        stopScanAnimation();
        m_states->setCurrentIndex(2);
        m_totalSizeText->setText(RVAppStrings::text("Scanning done."));
        break;
    // An unknown state is stored in m_state, but the page and the bar stay as they were.
    default:
        break;
    }
}

void RVInclusionScanningController::startScanAnimation()
{
    if (m_animating)
        return;
    m_animating = true;
    // Counts real starts only: a second call while the bar is running has already returned.
    ++m_starts;
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a share done.
    m_progress->setRange(0, 0);
}

void RVInclusionScanningController::stopScanAnimation()
{
    if (!m_animating)
        return;
    m_animating = false;
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
}
