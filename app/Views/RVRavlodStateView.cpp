/*
 * Shows one of several service states by changing the text and visibility of the same four
 * widgets. Each state method may follow any other, so it sets what its state needs instead of
 * relying on the previous one. The button only emits startRequested(); the view moves on when its
 * owner calls the method for the new state. The error label outlives a plain "not running" report
 * and is cleared once a start is under way or the service responds.
 */
#include "app/Views/RVRavlodStateView.h"

#include "app/Core/RVAppStrings.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

RVRavlodStateView::RVRavlodStateView(QWidget *parent)
    : QWidget(parent)
    , m_message(new QLabel(this))
    , m_error(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_start(new QPushButton(RVAppStrings::text("Start Background Service"), this))
{
    m_message->setObjectName(QStringLiteral("ravlodStateMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    QFont f = m_message->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    m_message->setFont(f);
    m_error->setObjectName(QStringLiteral("ravlodStartError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    {
        QPalette p = m_error->palette();
        p.setColor(QPalette::WindowText, QColor(0xb0, 0x1e, 0x1e));
        m_error->setPalette(p);
    }
    m_error->hide();
    m_progress->setObjectName(QStringLiteral("ravlodProgressIndicator"));
    // An equal minimum and maximum make QProgressBar show a busy indicator instead of a
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(160);
    m_start->setObjectName(QStringLiteral("startRavloButton"));
    connect(m_start, &QPushButton::clicked, this, &RVRavlodStateView::startRequested);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_message);
    layout->addWidget(m_error);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    layout->addWidget(m_start, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    ravlodNotRunning();
}

// Leaves the error label alone, so a repeated report of this state does not wipe the reason of a
// failed start.
void RVRavlodStateView::ravlodNotRunning()
{
    m_message->setText(RVAppStrings::text("Ravlo Background Service is not running"));
    m_progress->hide();
    m_start->show();
    m_start->setEnabled(true);
}

void RVRavlodStateView::ravlodInitializing()
{
    m_error->hide();
    m_message->setText(RVAppStrings::text("Ravlo Background Service is initializing..."));
    m_progress->show();
    m_start->hide();
}

void RVRavlodStateView::ravlodInitialized()
{
    m_error->hide();
    m_message->setText(RVAppStrings::text("Ravlo Background Service initialized"));
    m_progress->hide();
    m_start->hide();
}

void RVRavlodStateView::ravlodStarting()
{
    m_message->setText(RVAppStrings::text("Starting Ravlo Background Service..."));
    m_error->hide();
    m_progress->show();
    // Disabling blocks a second request during the start. The button stays disabled through the
    // later states until ravlodNotRunning() enables it again.
    m_start->setEnabled(false);
}

void RVRavlodStateView::ravlodStartFailed(const QString &reason)
{
    // Brings back the message and the enabled button first; the reason is then added below them.
    ravlodNotRunning();
    m_error->setText(RVAppStrings::text("The background service did not start: %1").arg(reason));
    m_error->show();
}
