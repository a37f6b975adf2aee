/*
 * Puts a notice between the wish to quit and the quitting itself, which the caller passes in as
 * `then`. The paused state picks both the wording and the setting that silences the notice, so
 * silencing one leaves the other showing. The function returns before the user has answered; what
 * follows hangs on the dialog's finished signal.
 */
#include "app/Panels/Services/RVQuitRavloPanelController.h"

#include "app/Core/RVAppStrings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

// A null answer means `then` has already run, so the caller must not run it again. `then` may be
// empty.
RVQuitRavloPanelController *RVQuitRavloPanelController::showQuitRavloPanelController(bool paused, std::function<void()> then)
{
    const QString key = QString::fromLatin1(dontShowQuitMessageKey(paused));
    // A setting that was never written reads as false, so the notice shows the first time.
    if (QSettings().value(key, false).toBool()) {
        if (then)
            then();
        return nullptr;
    }
    auto *panel = new RVQuitRavloPanelController(paused);
    panel->setWindowModality(Qt::ApplicationModal);
    // Tied to finished and not to the OK button, so it does not matter how the dialog was ended.
    // `key` and `then` are copied because this function has returned by the time the signal comes.
    connect(panel, &QDialog::finished, panel, [panel, key, then] {
        // Stored before `then` runs, since `then` may end the application. An unticked box writes
        // false.
        QSettings().setValue(key, panel->m_dontShow->isChecked());
        if (then)
            then();
    });
    panel->showPanel();
    return panel;
}

RVQuitRavloPanelController::RVQuitRavloPanelController(bool paused)
    : RVWindowController(nullptr)
    , m_dontShow(new QCheckBox(RVAppStrings::text("Do not show this message again"), this))
    , m_title(new QLabel(this))
    , m_text(new QLabel(this))
{
    setObjectName(QStringLiteral("quitRavloPanel"));
    setWindowTitle(RVAppStrings::text("Ravlo Backup"));
    m_dontShow->setObjectName(QStringLiteral("dontShowQuitMessage"));
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    if (paused) {
        m_title->setText(RVAppStrings::text("Your backups stay paused."));
        m_text->setText(RVAppStrings::text("Nothing is backed up until you resume: Ravlo Background Service notes the "
                                           "changes to your files and backs them up then. To resume, open Ravlo Backup "
                                           "again and click Resume, or choose Resume All Backups from the status icon."));
    } else {
        m_title->setText(RVAppStrings::text("Your backups continue in the background."));
        m_text->setText(RVAppStrings::text("Quitting Ravlo Backup does not stop Ravlo Background Service: it keeps "
                                           "watching your files and backing them up. Open Ravlo Backup again to see "
                                           "your backup plans or to restore files."));
    }
    m_title->setObjectName(QStringLiteral("quitTitle"));
    m_text->setObjectName(QStringLiteral("quitText"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RVQuitRavloPanelController::closeWindow);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_text);
    texts->addWidget(m_dontShow);
    auto *row = new QHBoxLayout;
    // Aligned to the top so that the icon stays beside the title when the text below takes several
    // lines.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // As wide as it was made, as tall as its text needs at that width.
    constexpr int kWidth = 420;
    // The wrapped text decides the height: a layout needing 130 gets the minimum of 160, one
    // needing 210 gets 210. The texts must be set before this point, or the height is measured
    // without them.
    resize(kWidth, qMax(160, layout->totalHeightForWidth(kWidth)));
}
