/*
 * Builds the form for folder, versions and encryption, with a progress row below it, and switches
 * between editing and checking. The view holds no logic of its own: it connects no signals, and
 * its owner fills and reads the widgets through the accessors. The editable rows sit together in
 * one container widget, so a single call can block them while the progress row stays live.
 */
#include "RVVolumeSettingsView.h"

#include "uikit/RVDeviceSettingsProtocol.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

RVVolumeSettingsView::RVVolumeSettingsView(const RVStringsTable &strings, const QString &explanation,
                                           const QString &folderLabel, bool withFolderButton, bool withPlanOptions,
                                           QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("RVVolumeSettingsView"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(explanation, this);
    intro->setWordWrap(true);
    intro->setTextFormat(Qt::PlainText);
    layout->addWidget(intro);

    auto *folderRow = new QHBoxLayout;
    m_destinationFolder = new QLineEdit(this);
    m_destinationFolder->setObjectName(QStringLiteral("destinationFolder"));
    // Read-only, so a path gets here from code and not by typing.
    m_destinationFolder->setReadOnly(true);
    m_destinationFolder->setPlaceholderText(strings.text(QStringLiteral("No folder selected")));
    m_destinationFolder->setMinimumWidth(320);
    folderRow->addWidget(m_destinationFolder, 1);
    if (withFolderButton) {
        m_choose = new QPushButton(strings.text(QStringLiteral("Choose...")), this);
        m_choose->setObjectName(QStringLiteral("chooseFolder"));
        folderRow->addWidget(m_choose);
    }
    m_form = new QWidget(this);
    auto *form = new QFormLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    // The row's widgets were made with the view as parent; adding them to the layout of m_form
    // makes them its children, and that is why disabling m_form reaches them.
    form->addRow(folderLabel, folderRow);

    auto *versionsRow = new QHBoxLayout;
    m_keepUpVersions = new QCheckBox(strings.text(QStringLiteral("Keep older versions of each file:")), this);
    m_keepUpVersions->setObjectName(QStringLiteral("keepUpVersions"));
    m_numberOfVersions = new QSpinBox(this);
    m_numberOfVersions->setObjectName(QStringLiteral("numberOfVersions"));
    // The spin box clamps to this range, so a count of 0, which a controller may start with, would
    // show as 1.
    m_numberOfVersions->setRange(1, RVMaximumAllowedVersions);
    // Matches the check box, which starts unchecked. Nothing here links the two, so whoever ticks
    // the box must also enable the count.
    m_numberOfVersions->setEnabled(false);
    versionsRow->addWidget(m_keepUpVersions);
    versionsRow->addWidget(m_numberOfVersions);
    versionsRow->addStretch();
    form->addRow(QString(), versionsRow);

    m_isSecure = new QCheckBox(strings.text(QStringLiteral("Encrypt the backup")), this);
    m_isSecure->setObjectName(QStringLiteral("isSecure"));
    form->addRow(QString(), m_isSecure);
    if (!withPlanOptions) {
        // Rows count from 0 in the order added: 0 folder, 1 versions, 2 encryption. A row inserted
        // earlier shifts these numbers. The widgets are hidden but still exist, so their accessors
        // never return null.
        form->setRowVisible(1, false);
        form->setRowVisible(2, false);
    }
    layout->addWidget(m_form);

    m_checking = new QWidget(this);
    m_checking->setObjectName(QStringLiteral("checkingDestination"));
    auto *checkingRow = new QHBoxLayout(m_checking);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    auto *busy = new QProgressBar(m_checking);
    busy->setRange(0, 0); // no end known: the bar just moves
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    checkingRow->addWidget(busy);
    checkingRow->addWidget(new QLabel(strings.text(QStringLiteral("Checking the destination...")), m_checking));
    checkingRow->addStretch();
    // Hidden explicitly, so that showing the view does not bring the progress row up with it.
    m_checking->hide();
    layout->addWidget(m_checking);
    layout->addStretch();
}

void RVVolumeSettingsView::setChecking(bool checking)
{
    // Qt keeps a child's own disabled state apart from its parent's: a version count that was
    // disabled before the check is still disabled after it.
    m_form->setEnabled(!checking);
    m_checking->setVisible(checking);
}
