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

RVQuitRavloPanelController *RVQuitRavloPanelController::showQuitRavloPanelController(std::function<void()> then)
{
    if (QSettings().value(QString::fromLatin1(dontShowQuitMessageKey()), false).toBool()) {
        if (then)
            then();
        return nullptr;
    }
    auto *panel = new RVQuitRavloPanelController;
    panel->setWindowModality(Qt::ApplicationModal);
    connect(panel, &QDialog::finished, panel, [panel, then] {
        QSettings().setValue(QString::fromLatin1(dontShowQuitMessageKey()), panel->m_dontShow->isChecked());
        if (then)
            then();
    });
    panel->showPanel();
    return panel;
}

RVQuitRavloPanelController::RVQuitRavloPanelController()
    : RVWindowController(nullptr)
    , m_dontShow(new QCheckBox(RVAppStrings::text("Do not show this message again"), this))
{
    setObjectName(QStringLiteral("quitRavloPanel"));
    setWindowTitle(RVAppStrings::text("Ravlo Backup"));
    m_dontShow->setObjectName(QStringLiteral("dontShowQuitMessage"));
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    auto *title = new QLabel(RVAppStrings::text("Your backups continue in the background."), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *text = new QLabel(RVAppStrings::text("Quitting Ravlo Backup does not stop Ravlo Background Service: it keeps "
                                               "watching your files and backing them up. Open Ravlo Backup again to see "
                                               "your backup plans or to restore files."),
                            this);
    text->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(RVAppStrings::text("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RVQuitRavloPanelController::closeWindow);
    auto *texts = new QVBoxLayout;
    texts->addWidget(title);
    texts->addWidget(text);
    texts->addWidget(m_dontShow);
    auto *row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    resize(420, 160);
}
