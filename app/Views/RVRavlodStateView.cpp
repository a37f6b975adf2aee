#include "app/Views/RVRavlodStateView.h"

#include "app/Core/RVAppStrings.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

RVRavlodStateView::RVRavlodStateView(QWidget *parent)
    : QWidget(parent)
    , m_message(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_start(new QPushButton(RVAppStrings::text("Start Background Service"), this))
{
    m_message->setObjectName(QStringLiteral("ravlodStateMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    QFont f = m_message->font();
    f.setPointSizeF(f.pointSizeF() * 1.25);
    m_message->setFont(f);
    m_progress->setObjectName(QStringLiteral("ravlodProgressIndicator"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(160);
    m_start->setObjectName(QStringLiteral("startRavloButton"));
    connect(m_start, &QPushButton::clicked, this, &RVRavlodStateView::startRequested);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_message);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    layout->addWidget(m_start, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    ravlodNotRunning();
}

void RVRavlodStateView::ravlodNotRunning()
{
    m_message->setText(RVAppStrings::text("Ravlo Background Service is not running"));
    m_progress->hide();
    m_start->show();
}

void RVRavlodStateView::ravlodInitializing()
{
    m_message->setText(RVAppStrings::text("Ravlo Background Service is initializing..."));
    m_progress->show();
    m_start->hide();
}

void RVRavlodStateView::ravlodInitialized()
{
    m_message->setText(RVAppStrings::text("Ravlo Background Service initialized"));
    m_progress->hide();
    m_start->hide();
}
